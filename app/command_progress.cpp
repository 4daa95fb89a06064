#include "app/command_progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// How often the window gets to handle its events while shown (ms): often enough to repaint and to see
// Cancel at once, rarely enough to cost the work nothing.
constexpr qint64 kEventsEveryMs = 40;

bool IsInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
    }
}

}  // namespace

CommandProgress::CommandProgress(QMainWindow& window, const QString& text, int delayMs)
    : window_(window), text_(text), delayMs_(delayMs) {
    started_.start();
}

CommandProgress::~CommandProgress() {
    if (!panel_) return;
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    for (const QPointer<QWidget>& bar : greyed_)
        if (bar) bar->setEnabled(true);
    if (focus_ && focus_->isEnabled() && focus_->isVisible()) focus_->setFocus();
    if (ownWindow_) {
        delete ownWindow_;
        return;
    }
    window_.statusBar()->removeWidget(panel_);
    delete panel_;
}

zds::ProgressFn CommandProgress::Fn() {
    return [this](std::uint64_t done, std::uint64_t total) { return Step(done, total); };
}

void CommandProgress::Show() {
    QWidget* modal = QApplication::activeModalWidget();
    const bool blocked = modal && modal != &window_ && !modal->isAncestorOf(&window_);
    if (blocked) {
        // The newest modal window takes the input; the one below and the main window wait.
        ownWindow_ = new QWidget(modal, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        ownWindow_->setObjectName(QStringLiteral("ProgressWindow"));
        ownWindow_->setWindowTitle(window_.windowTitle());
        ownWindow_->setWindowModality(Qt::ApplicationModal);
        auto* frame = new QVBoxLayout(ownWindow_);
        frame->setContentsMargins(6, 6, 6, 6);
        panel_ = new QWidget(ownWindow_);
        frame->addWidget(panel_);
    } else {
        panel_ = new QWidget(window_.statusBar());
    }
    panel_->setObjectName(QStringLiteral("ProgressPanel"));
    auto* row = new QHBoxLayout(panel_);
    row->setContentsMargins(4, 0, 4, 0);
    label_ = new QLabel(text_, panel_);
    label_->setObjectName(QStringLiteral("lProgress"));
    bar_ = new QProgressBar(panel_);
    bar_->setObjectName(QStringLiteral("pbProgress"));
    bar_->setTextVisible(true);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), panel_);
    cancelButton_->setObjectName(QStringLiteral("btProgressCancel"));
    cancelButton_->setFocusPolicy(Qt::NoFocus);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel_ = true; });
    row->addWidget(label_);
    row->addWidget(bar_, 1);
    row->addWidget(cancelButton_);
    if (ownWindow_) {
        // As wide as the window it covers, over that window's lower edge.
        ownWindow_->resize(std::max(modal->width(), 300), ownWindow_->sizeHint().height());
        ownWindow_->move(modal->mapToGlobal(QPoint(0, modal->height() - ownWindow_->height())));
        ownWindow_->show();
    } else {
        window_.statusBar()->addWidget(panel_, 1);
        panel_->show();
    }
    // The menu and the tool bar look as they are meanwhile: out of use (the filter below holds their input
    // back). The widget with the focus gets it back afterwards.
    focus_ = QApplication::focusWidget();
    for (QWidget* bar : {window_.menuWidget(), window_.findChild<QWidget*>(QStringLiteral("SpeedBar"))}) {
        if (!bar || !bar->isEnabled()) continue;
        bar->setEnabled(false);
        greyed_.append(bar);
    }
    qApp->installEventFilter(this);
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

bool CommandProgress::Step(std::uint64_t done, std::uint64_t total) {
    if (cancel_) return false;
    if (!panel_) {
        if (started_.elapsed() < delayMs_) return true;
        Show();
        lastEvents_.invalidate();
    }
    if (total > 0) {
        // The bar counts in thousandths: a byte count does not fit its int range.
        bar_->setRange(0, 1000);
        bar_->setValue(static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total));
    } else {
        bar_->setRange(0, 0);  // size unknown: a busy bar
    }
    if (!lastEvents_.isValid() || lastEvents_.elapsed() >= kEventsEveryMs) {
        QApplication::processEvents(QEventLoop::AllEvents);
        lastEvents_.start();
    }
    return !cancel_;
}

bool CommandProgress::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Close && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
        // The window stays while its command runs.
        event->ignore();
        return true;
    }
    // Shortcuts reach their actions without passing a widget.
    if (type == QEvent::Shortcut || type == QEvent::ShortcutOverride) return true;
    if (!IsInput(type)) return false;
    // The platform window hands its input on to the widget under the mouse or with the focus; the
    // widget is where it is stopped.
    if (!watched->isWidgetType()) return false;
    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        cancel_ = true;
        return true;
    }
    const bool toCancel = watched == cancelButton_ && type != QEvent::KeyPress && type != QEvent::KeyRelease;
    return !toCancel;
}
