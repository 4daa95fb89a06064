/*
 * Builds the new-table dialog on the shared field grid and the UpDown spinner that drives its
 * size. The spinner writes its position as text into the read-only count edit, and that edit's
 * textChanged signal runs leFieldCountChange, which resizes the grid and fills the defaults of the
 * last row. FormCreate writes the header row and the first field once, at construction. Rows()
 * later reads the field rows as they stand.
 */
#include "dialogs/new_table.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>

#include "dialogs/dialog_panel.h"
#include "dialogs/grid_rows.h"

UpDown::UpDown(QWidget* parent, QLineEdit* associate, int minimum, int maximum)
    : QWidget(parent), associate_(associate), minimum_(minimum), maximum_(maximum), position_(minimum) {
    btUp = new QToolButton(this);
    btUp->setObjectName(QStringLiteral("btUp"));
    btUp->setArrowType(Qt::UpArrow);
    btUp->setAutoRepeat(true);
    // Clicking an arrow leaves the focus where it was, so the edit's arrow keys keep stepping.
    btUp->setFocusPolicy(Qt::NoFocus);
    btDown = new QToolButton(this);
    btDown->setObjectName(QStringLiteral("btDown"));
    btDown->setArrowType(Qt::DownArrow);
    btDown->setAutoRepeat(true);
    btDown->setFocusPolicy(Qt::NoFocus);
    connect(btUp, &QToolButton::clicked, this, &UpDown::StepUp);
    connect(btDown, &QToolButton::clicked, this, &UpDown::StepDown);
    associate_->installEventFilter(this);
    associate_->setText(QString::number(position_));
}

void UpDown::SetPosition(int position) {
    // One step at a time, as the buttons go: every count between runs the edit's change handler, so each row
    // passed gets its defaults.
    position = std::clamp(position, minimum_, maximum_);
    // For example, SetPosition(4) from 1 writes "2", "3" and "4" in turn, so rows 2, 3 and 4 each
    // get their defaults.
    while (position_ != position) {
        position_ += position > position_ ? 1 : -1;
        associate_->setText(QString::number(position_));
    }
}

bool UpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == associate_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // Returning true consumes the key, so the edit never sees it and its cursor does not
            // move.
            key == Qt::Key_Up ? StepUp() : StepDown();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

TfmNewTable::TfmNewTable(QWidget* parent) : FieldGridDialog(parent, nullptr, 3, 0) {
    setObjectName(QStringLiteral("fmNewTable"));
    setWindowTitle(QStringLiteral("Neue Tabelle erstellen"));
    setFixedSize(335, 403);

    Panel1 = NewRaisedPanel(this);
    Panel1->setGeometry(24, 16, 289, 321);

    leFieldCount = new QLineEdit(Panel1);
    leFieldCount->setObjectName(QStringLiteral("leFieldCount"));
    leFieldCount->setReadOnly(true);
    leFieldCount->setGeometry(64, 32, 65, 21);
    lFieldCount = new QLabel(QStringLiteral("Anzahl Felder:"), Panel1);
    lFieldCount->setObjectName(QStringLiteral("lFieldCount"));
    lFieldCount->setGeometry(64, 14, 200, 16);
    lFieldCount->setBuddy(leFieldCount);
    // The constructor writes "1" into the edit before the textChanged connection below exists, so
    // that first text fills no row; FormCreate writes row 1 instead.
    udFieldCount = new UpDown(Panel1, leFieldCount, 1, 1000);
    udFieldCount->setObjectName(QStringLiteral("udFieldCount"));
    udFieldCount->setGeometry(129, 32, 16, 21);
    udFieldCount->btUp->setGeometry(0, 0, 16, 10);
    udFieldCount->btDown->setGeometry(0, 10, 16, 11);

    sgFields->setParent(Panel1);
    sgFields->show();  // a widget given a new parent is hidden until shown again
    sgFields->setGeometry(32, 72, 225, 225);

    BitBtn1->setGeometry(24, 360, 65, 25);
    bbCancel->setGeometry(216, 360, 99, 25);

    connect(leFieldCount, &QLineEdit::textChanged, this, &TfmNewTable::leFieldCountChange);
    FormCreate();
}

void TfmNewTable::FormCreate() {
    SetGridCell(sgFields, 0, 0, QStringLiteral("Name"));
    SetGridCell(sgFields, 1, 0, QStringLiteral("Data type"));
    SetGridCell(sgFields, 2, 0, QStringLiteral("Size"));
    SetGridCell(sgFields, 0, 1, QStringLiteral("Field1"));
    SetGridCell(sgFields, 1, 1, QStringLiteral("String"));
    SetGridCell(sgFields, 2, 1, QStringLiteral("32"));
}

void TfmNewTable::showEvent(QShowEvent* event) {
    FieldGridDialog::showEvent(event);
    // A spontaneous show, such as restoring from minimised, keeps the place the window already
    // had.
    if (event->spontaneous()) return;
    // The frame is shifted by the gap between the two centres, and pos() is added to it. A centre
    // 100 pixels left of the screen's centre moves the dialog 100 pixels right.
    if (QScreen* shown = screen())
        move(shown->availableGeometry().center() - frameGeometry().center() + pos());
}

void TfmNewTable::leFieldCountChange() {
    const int count = leFieldCount->text().toInt();
    // A count below 1 leaves the grid as it is.
    if (count < 1) return;
    SetRowCount(count + 1);
    SetGridCell(sgFields, 0, count, QStringLiteral("Field") + QString::number(count));
    SetGridCell(sgFields, 1, count, QStringLiteral("String"));
    SetGridCell(sgFields, 2, count, QStringLiteral("32"));
}

std::vector<zds::FieldRow> TfmNewTable::Rows() const {
    std::vector<zds::FieldRow> rows;
    // Row 0 is the header, so the fields start at row 1 and come out in grid order.
    for (int row = 1; row < sgFields->rowCount(); ++row)
        rows.push_back({GridCell(sgFields, 0, row).toStdString(), GridCell(sgFields, 1, row).toStdString(),
                        GridCell(sgFields, 2, row).toStdString()});
    return rows;
}
