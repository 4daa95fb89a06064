/*
 * Puts tool buttons in a row that move a bound table's cursor, insert, delete, post and cancel
 * records. The constructor builds one button for each shown NavigateBtn kind, with a glyph drawn
 * in code, and files it in buttons_ by its kind. UpdateButtons recomputes every enabled state from
 * the table whenever the data source signals a change. A click runs Act, which first hands a
 * pending grid text to the record through DataSource::UpdateRecord, asks before a delete, calls
 * the table and reports a thrown error through Prompts.
 */
#include "widgets/db_navigator.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "widgets/prompts.h"

namespace {

// Object names of the buttons, in NavigateBtn order.
const char* const kButtonNames[DBNavigator::kButtonKinds] = {
    "nbFirst",  "nbPrior", "nbNext", "nbLast",   "nbInsert",
    "nbDelete", "nbEdit",  "nbPost", "nbCancel", "nbRefresh",
};

// nbEdit and nbRefresh get no button, so their slots in buttons_ are never assigned by the
// constructor.
bool Shown(DBNavigator::NavigateBtn kind) {
    return kind != DBNavigator::nbEdit && kind != DBNavigator::nbRefresh;
}

// The glyphs are drawn rather than loaded, so they look the same on every platform and need no files.
QPixmap GlyphImage(DBNavigator::NavigateBtn kind, const QColor& ink) {
    // Each glyph is drawn on a transparent 16 by 16 pixmap.
    const int s = 16;
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // Each triangle is 5 px wide and runs from y 3 to y 13 with its tip at y 8. Example:
    // triangle(7, true) has the corners (12,3), (7,8) and (12,13).
    auto triangle = [&](qreal x, bool left) {
        QPainterPath path;
        if (left) {
            path.moveTo(x + 5, 3);
            path.lineTo(x, 8);
            path.lineTo(x + 5, 13);
        } else {
            path.moveTo(x, 3);
            path.lineTo(x + 5, 8);
            path.lineTo(x, 13);
        }
        path.closeSubpath();
        p.drawPath(path);
    };
    switch (kind) {
        case DBNavigator::nbFirst:
            // Bar at x 4..6, then a left triangle from x 7 to 12.
            p.drawRect(QRectF(4, 3, 2, 10));
            triangle(7, true);
            break;
        case DBNavigator::nbPrior:
            triangle(5, true);
            break;
        case DBNavigator::nbNext:
            triangle(6, false);
            break;
        case DBNavigator::nbLast:
            // The mirror of nbFirst: a right triangle from x 4 to 9, then a bar at x 10..12.
            triangle(4, false);
            p.drawRect(QRectF(10, 3, 2, 10));
            break;
        case DBNavigator::nbInsert:
            p.drawRect(QRectF(3, 7, 10, 2));
            p.drawRect(QRectF(7, 3, 2, 10));
            break;
        case DBNavigator::nbDelete:
            p.drawRect(QRectF(3, 7, 10, 2));
            break;
        case DBNavigator::nbPost: {
            // The check mark and the cross are stroked with a 2 px pen, not filled.
            QPen pen(ink, 2);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(6.5, 12), QPointF(13, 4)}));
            break;
        }
        case DBNavigator::nbCancel: {
            QPen pen(ink, 2);
            p.setPen(pen);
            p.drawLine(QPointF(4, 4), QPointF(12, 12));
            p.drawLine(QPointF(12, 4), QPointF(4, 12));
            break;
        }
        // Kinds without a glyph get the empty transparent pixmap.
        default:
            break;
    }
    p.end();
    return pm;
}

// Dark blue while the button can act, pale grey while it cannot: the two states are told apart at a glance.
QIcon Glyph(DBNavigator::NavigateBtn kind) {
    QIcon icon;
    // The Active mode gets the same pixmap as Normal, so hovering does not change the glyph.
    const QPixmap normal = GlyphImage(kind, QColor(0x1F, 0x3F, 0x8F));
    icon.addPixmap(normal, QIcon::Normal);
    icon.addPixmap(normal, QIcon::Active);
    icon.addPixmap(GlyphImage(kind, QColor(0xBC, 0xBC, 0xBC)), QIcon::Disabled);
    return icon;
}

}  // namespace

DBNavigator::DBNavigator(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int k = 0; k < kButtonKinds; ++k) {
        const auto kind = static_cast<NavigateBtn>(k);
        if (!Shown(kind)) continue;
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(kButtonNames[k]));
        button->setIcon(Glyph(kind));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // The buttons never take the focus: a cell editor of the grid keeps its text and its focus.
        button->setFocusPolicy(Qt::NoFocus);
        // Each button starts disabled; SetDataSource enables them through UpdateButtons.
        button->setEnabled(false);
        connect(button, &QToolButton::clicked, this, [this, kind] { Act(kind); });
        layout->addWidget(button);
        // Stored by kind, not by layout position, so Button(kind) and UpdateButtons index them
        // directly.
        buttons_[static_cast<std::size_t>(k)] = button;
    }
}

void DBNavigator::SetDataSource(DataSource* source, Prompts* prompts) {
    // Stored before the early return, so a call with the same source still replaces the prompts.
    prompts_ = prompts;
    if (source_ == source) return;
    // Drops every connection of the previous source to this navigator.
    if (source_) disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source_) {
        connect(source_, &DataSource::dataSetChanged, this, &DBNavigator::UpdateButtons);
        connect(source_, &DataSource::tableChanged, this, &DBNavigator::UpdateButtons);
        connect(source_, &QObject::destroyed, this, &DBNavigator::UpdateButtons);
    }
    UpdateButtons();
}

QAbstractButton* DBNavigator::Button(NavigateBtn kind) const {
    if (kind < 0 || kind >= kButtonKinds) return nullptr;
    return buttons_[static_cast<std::size_t>(kind)];
}

void DBNavigator::SetHints(const QStringList& hints) {
    hints_ = hints;
    for (int k = 0; k < kButtonKinds; ++k) {
        if (QAbstractButton* button = buttons_[static_cast<std::size_t>(k)])
            button->setToolTip(k < hints.size() ? hints.at(k) : QString());
    }
}

void DBNavigator::BtnClick(NavigateBtn kind) {
    QAbstractButton* button = Button(kind);
    // Goes through click(), so Act runs as for a mouse click, and a disabled button does nothing.
    if (button && button->isEnabled()) button->click();
}

void DBNavigator::UpdateButtons() {
    zds::Table* table = source_ ? source_->DataSet() : nullptr;
    const bool active = table && table->Active();
    const int count = active ? table->RecordCount() : 0;
    const int row = active ? table->RecNo() : -1;
    const bool editing = active && (table->State() == zds::dsEdit || table->State() == zds::dsInsert);
    // Example: with count=5 and row=0, First and Prior are off while Next and Last are on; with
    // row=4 it is the reverse; with count=0 all four are off.
    const bool notFirst = count > 0 && row > 0;
    const bool notLast = count > 0 && row < count - 1;
    // In NavigateBtn order: First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh.
    // Edit and Refresh are never enabled.
    const bool enabled[kButtonKinds] = {notFirst,  notFirst, notLast, notLast, active,
                                        count > 0, false,    editing, editing, false};
    for (int k = 0; k < kButtonKinds; ++k) {
        if (QAbstractButton* button = buttons_[static_cast<std::size_t>(k)]) button->setEnabled(enabled[k]);
    }
}

void DBNavigator::Act(NavigateBtn kind) {
    zds::Table* table = source_ ? source_->DataSet() : nullptr;
    if (!table || !table->Active()) return;
    // A text still typed in a bound grid's cell editor belongs to the record: hand it over first,
    // except for cancel, which throws it away with the rest of the edit. A refused text stops here.
    if (kind != nbCancel && kind != nbDelete && !source_->UpdateRecord()) return;
    // Without prompts there is no question to answer, so a delete never runs.
    if (kind == nbDelete && !(prompts_ && prompts_->ConfirmDelete())) return;
    try {
        switch (kind) {
            case nbFirst:
                table->First();
                break;
            case nbPrior:
                table->Prior();
                break;
            case nbNext:
                table->Next();
                break;
            case nbLast:
                table->Last();
                break;
            case nbInsert:
                table->Insert();
                break;
            case nbDelete:
                table->Delete();
                break;
            case nbPost:
                table->Post();
                break;
            case nbCancel:
                table->Cancel();
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        if (prompts_)
            prompts_->Failure(QString::fromUtf8(e.what()));
        else
            qWarning("%s", e.what());
    }
    // An error may leave the table where it was without an event; the states must still be right.
    UpdateButtons();
}
