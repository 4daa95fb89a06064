/*
 * Builds the structure editor on the shared field grid: four columns with column 0 fixed for the
 * old name, and four unfocusable tool buttons that move, insert and delete field rows. Fill writes
 * rows below the caption row and Rows reads them back in the same column order. Each button works
 * on the grid's current row, never on row 0, and deleting keeps at least one field row.
 */
#include "dialogs/edit_table.h"

#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QToolButton>

#include "dialogs/grid_rows.h"

namespace {

// Grid texts are held as UTF-8 strings; Rows converts back with toStdString, which also gives
// UTF-8.
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The row buttons' glyphs: an arrow up or down, or an arrow to the right with a plus or a minus sign.
enum class Glyph { Up, Down, Insert, Delete };

// Insert and Delete share the navy arrow and differ only in the sign: green bars crossing for
// plus, a red bar alone for minus.
QIcon GlyphIcon(Glyph glyph) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 128));
    switch (glyph) {
        case Glyph::Up:
            p.drawPolygon(QPolygonF({{8, 2}, {14, 9}, {10, 9}, {10, 14}, {6, 14}, {6, 9}, {2, 9}}));
            break;
        case Glyph::Down:
            p.drawPolygon(QPolygonF({{8, 14}, {14, 7}, {10, 7}, {10, 2}, {6, 2}, {6, 7}, {2, 7}}));
            break;
        case Glyph::Insert:
        case Glyph::Delete:
            p.drawPolygon(QPolygonF({{15, 11}, {10, 6}, {10, 9}, {1, 9}, {1, 13}, {10, 13}, {10, 16}}));
            p.setBrush(glyph == Glyph::Insert ? QColor(0, 128, 0) : QColor(160, 0, 0));
            p.drawRect(1, 2, 7, 2);
            if (glyph == Glyph::Insert) p.drawRect(3, 0, 3, 7);
            break;
    }
    return QIcon(pixmap);
}

// All four buttons sit at x 16, left of the grid; the constructor sets their tops 32 pixels apart.
QToolButton* NewRowButton(QWidget* parent, const char* name, Glyph glyph, const QString& hint, int top) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(GlyphIcon(glyph));
    button->setToolTip(hint);
    button->setAutoRaise(true);
    // The grid keeps the keyboard focus, and with it the current cell, while the buttons are clicked.
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(16, top, 23, 22);
    return button;
}

}  // namespace

// Name column 1 makes column 0 fixed in every row; the base creates the grid with a caption row
// and one field row, the two lists and the OK and Cancel buttons.
TfmEditTable::TfmEditTable(QWidget* parent) : FieldGridDialog(parent, nullptr, 4, 1) {
    setObjectName(QStringLiteral("fmEditTable"));
    setWindowTitle(QStringLiteral("Tabelle umstrukturieren"));
    setFixedSize(463, 321);

    sgFields->setGeometry(48, 24, 401, 241);
    sgFields->horizontalHeader()->setDefaultSectionSize(92);
    sbRowUp = NewRowButton(this, "sbRowUp", Glyph::Up, QStringLiteral("Zeile nach oben"), 88);
    sbRowInsert = NewRowButton(this, "sbRowInsert", Glyph::Insert, QStringLiteral("Einfügen"), 120);
    sbRowDelete = NewRowButton(this, "sbRowDelete", Glyph::Delete, QStringLiteral("Löschen"), 152);
    sbRowDown = NewRowButton(this, "sbRowDown", Glyph::Down, QStringLiteral("Zeile nach unten"), 184);
    connect(sbRowUp, &QToolButton::clicked, this, &TfmEditTable::sbRowUpClick);
    connect(sbRowDown, &QToolButton::clicked, this, &TfmEditTable::sbRowDownClick);
    connect(sbRowInsert, &QToolButton::clicked, this, &TfmEditTable::sbRowInsertClick);
    connect(sbRowDelete, &QToolButton::clicked, this, &TfmEditTable::sbRowDeleteClick);

    BitBtn1->setGeometry(48, 280, 65, 25);
    bbCancel->setGeometry(350, 280, 99, 25);
    FormCreate();
}

void TfmEditTable::FormCreate() {
    SetGridCell(sgFields, 0, 0, QStringLiteral("Alter Feldname"));
    SetGridCell(sgFields, 1, 0, QStringLiteral("Neuer Feldname"));
    SetGridCell(sgFields, 2, 0, QStringLiteral("Datentyp"));
    SetGridCell(sgFields, 3, 0, QStringLiteral("Länge"));
}

void TfmEditTable::Fill(const std::vector<zds::StructureRow>& rows) {
    // The current cell is left alone (the selection handling must not run for a row being rewritten); only
    // rows that no longer exist move it, which Qt does when the count shrinks.
    SetRowCount(static_cast<int>(rows.size()) + 1);
    // Field i goes to grid row i + 1, below the captions FormCreate wrote.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        SetGridCell(sgFields, 0, row, FromUtf8(rows[i].oldName));
        SetGridCell(sgFields, 1, row, FromUtf8(rows[i].newName));
        SetGridCell(sgFields, 2, row, FromUtf8(rows[i].typeText));
        SetGridCell(sgFields, 3, row, FromUtf8(rows[i].sizeText));
    }
}

void TfmEditTable::showEvent(QShowEvent* event) {
    FieldGridDialog::showEvent(event);
    // Only a show the program asks for moves the current cell; a spontaneous one, such as the
    // window system restoring the window, leaves it where the user put it.
    if (!event->spontaneous()) FormShow();
}

void TfmEditTable::FormShow() {
    const int fieldRows = sgFields->rowCount() - 1;
    // With no current cell (row -1) or the caption row current, the clamp picks field row 1;
    // setting the cell runs the base's selection handling, which hides both lists.
    if (fieldRows < 1 || sgFields->currentColumn() == NameColumn()) return;
    const int row = std::clamp(sgFields->currentRow(), 1, fieldRows);
    sgFields->setCurrentCell(row, NameColumn());
}

std::vector<zds::StructureRow> TfmEditTable::Rows() const {
    std::vector<zds::StructureRow> rows;
    // Read in grid order, so moves made with the buttons give the new field order.
    for (int row = 1; row < sgFields->rowCount(); ++row)
        rows.push_back({GridCell(sgFields, 0, row).toStdString(), GridCell(sgFields, 1, row).toStdString(),
                        GridCell(sgFields, 2, row).toStdString(), GridCell(sgFields, 3, row).toStdString()});
    return rows;
}

void TfmEditTable::sbRowUpClick() {
    const int row = sgFields->currentRow();
    // The caption row and the first field row can't move up; -1 means no current cell.
    if (row <= 1) return;
    GridSwapRows(sgFields, row, row - 1);
    // The current cell follows the moved row, so repeated clicks keep moving the same field.
    sgFields->setCurrentCell(row - 1, sgFields->currentColumn());
}

void TfmEditTable::sbRowDownClick() {
    const int row = sgFields->currentRow();
    // The last grid row can't move down, and no current cell or the caption row does nothing.
    if (row < 1 || row >= sgFields->rowCount() - 1) return;
    GridSwapRows(sgFields, row, row + 1);
    sgFields->setCurrentCell(row + 1, sgFields->currentColumn());
}

void TfmEditTable::sbRowInsertClick() {
    const int row = sgFields->currentRow();
    // The new row goes in at the current row, pushing that one down.
    if (row < 1) return;
    GridInsertRow(sgFields, row);
    // The count includes the new row: with three fields the new one is named Feld4.
    const int fieldRows = sgFields->rowCount() - 1;
    // An empty old name: no present field stands behind this row.
    SetGridCell(sgFields, 0, row, QString());
    SetGridCell(sgFields, 1, row, QStringLiteral("Feld") + QString::number(fieldRows));
    SetGridCell(sgFields, 2, row, QStringLiteral("String"));
    SetGridCell(sgFields, 3, row, QStringLiteral("32"));
}

void TfmEditTable::sbRowDeleteClick() {
    const int row = sgFields->currentRow();
    // The last field row is never deleted, so the structure keeps at least one field.
    if (row < 1 || sgFields->rowCount() - 1 <= 1) return;
    GridDeleteRow(sgFields, row);
}
