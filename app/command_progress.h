// The progress of a long command in the main window. The core reports through a zds::ProgressFn; once
// the command has run for a moment (about 300 ms), a progress bar with a Cancel button appears in the
// window's status line, and from then on every report lets the window repaint. Meanwhile the window
// takes no other input: a click, a key or the close box could start a second command in the middle of
// the first. Cancel (or Esc) makes the next report answer stop, and the core ends with zds::Cancelled.
// While a modal window is open over the main window (the CSV import's settings window), the main window
// takes no clicks at all, so the progress then comes in a small modal window of its own over that one.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

#include "text/progress.h"

class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QWidget;

class CommandProgress : public QObject {
    Q_OBJECT
  public:
    // `text` names the work ("Saving ..."); nothing shows before `delayMs` have passed.
    CommandProgress(QMainWindow& window, const QString& text, int delayMs = 300);
    ~CommandProgress() override;
    CommandProgress(const CommandProgress&) = delete;
    CommandProgress& operator=(const CommandProgress&) = delete;

    // The callback for the core; valid while this object lives.
    zds::ProgressFn Fn();
    bool Shown() const { return panel_ != nullptr; }
    bool CancelRequested() const { return cancel_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool Step(std::uint64_t done, std::uint64_t total);
    void Show();

    QMainWindow& window_;
    QString text_;
    int delayMs_;
    QElapsedTimer started_;
    QElapsedTimer lastEvents_;
    bool cancel_ = false;
    QWidget* panel_ = nullptr;      // in the status line, or in window_ below, while shown
    QWidget* ownWindow_ = nullptr;  // the progress window over a modal window; owns panel_
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QList<QPointer<QWidget>> greyed_;  // the bars this made out of use while shown
    QPointer<QWidget> focus_;          // the widget with the focus when shown
};
