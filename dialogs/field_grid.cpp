/*
 * Shares the field grid the structure dialogs build on: row 0 holds captions, columns before the
 * name column are fixed, and a type list and a size list float over the current cell. Moving the
 * current cell runs sgFieldsSelectCell, which shows, places and presets the list the column calls
 * for, or hides them and turns editing off where no size applies. Picking an item writes it into
 * the cell, and a type choice resets the size; focus entering one list hides the other.
 */
#include "dialogs/field_grid.h"

#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include "dialogs/grid_rows.h"
#include "table/table_structure.h"

namespace {

// Every grid row keeps this height, and a list placed over a cell takes the cell's height.
constexpr int kRowHeight = 18;
// The width a list has until it is first placed over a cell.
constexpr int kListWidth = 73;

// Lists start hidden; only the selection handling shows them.
QComboBox* NewList(QWidget* parent, const char* name, const QStringList& items) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->addItems(items);
    list->resize(kListWidth, list->sizeHint().height());
    list->hide();
    return list;
}

QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
QString NoSizeText() {
    return Latin1(zds::kNoSizeText);
}
QString DefaultSizeText() {
    return Latin1(zds::kDefaultSizeText);
}

}  // namespace

// The cell rectangle is in viewport coordinates while the list belongs to the dialog and the grid
// may sit on another parent, so both corners go through global coordinates. The far corner is
// top-left plus the size, covering the whole cell; raise keeps the list above the grid.
void PlaceListOverCell(QComboBox* list, const QTableWidget* grid, const QRect& cellRect) {
    QWidget* parent = list->parentWidget();
    const QPoint topLeft = parent->mapFromGlobal(grid->viewport()->mapToGlobal(cellRect.topLeft()));
    const QPoint bottomRight = parent->mapFromGlobal(
        grid->viewport()->mapToGlobal(cellRect.topLeft() + QPoint(cellRect.width(), cellRect.height())));
    list->setGeometry(topLeft.x(), topLeft.y(), bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y());
    list->raise();
}

FieldGridDialog::FieldGridDialog(QWidget* parent, QWidget* gridParent, int columns, int nameColumn)
    : QDialog(parent), nameColumn_(nameColumn) {
    // Without a grid parent the grid sits on the dialog itself.
    sgFields = new QTableWidget(gridParent ? gridParent : this);
    sgFields->setObjectName(QStringLiteral("sgFields"));
    sgFields->setColumnCount(columns);
    // The header row and a fixed column are rows and columns of the grid itself, as the dialogs count them.
    sgFields->horizontalHeader()->hide();
    sgFields->verticalHeader()->hide();
    sgFields->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    sgFields->verticalHeader()->setDefaultSectionSize(kRowHeight);
    sgFields->verticalHeader()->setMinimumSectionSize(kRowHeight);
    sgFields->horizontalHeader()->setDefaultSectionSize(64);
    sgFields->setSelectionMode(QAbstractItemView::ContiguousSelection);
    sgFields->setTabKeyNavigation(true);
    sgFields->setWordWrap(false);
    // The caption row plus one field row.
    SetRowCount(2);
    SetCellEditing(true);
    connect(sgFields, &QTableWidget::currentCellChanged, this, [this](int row, int column, int, int) {
        // No current cell gives -1 for both; the handler takes the column first.
        if (row >= 0 && column >= 0) sgFieldsSelectCell(column, row);
    });

    cbTypes = NewList(this, "cbTypes",
                      {QStringLiteral("String"), QStringLiteral("Number"), QStringLiteral("Boolean")});
    QStringList sizes;
    // Size choices: 0 and the powers of two up to 4096.
    for (int size : {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096})
        sizes << QString::number(size);
    cbSize = NewList(this, "cbSize", sizes);
    // activated fires only when the user picks an item, not when sgFieldsSelectCell sets the
    // index, so presetting a list writes nothing back to the grid.
    connect(cbTypes, &QComboBox::activated, this, &FieldGridDialog::cbTypesChange);
    connect(cbSize, &QComboBox::activated, this, &FieldGridDialog::cbSizeChange);
    cbTypes->installEventFilter(this);
    cbSize->installEventFilter(this);

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    bbCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    bbCancel->setObjectName(QStringLiteral("bbCancel"));
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool FieldGridDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        if (watched == cbTypes) cbTypesEnter();
        if (watched == cbSize) cbSizeEnter();
    }
    // The event is passed on, not consumed.
    return QDialog::eventFilter(watched, event);
}

void FieldGridDialog::SetRowCount(int rows) {
    const int old = sgFields->rowCount();
    sgFields->setRowCount(rows);
    const QBrush fixedBackground = palette().button();
    const QBrush fixedText = palette().buttonText();
    // Only rows beyond the old count get new items; kept rows keep their items and flags.
    for (int row = old; row < rows; ++row) {
        for (int column = 0; column < sgFields->columnCount(); ++column) {
            auto* item = new QTableWidgetItem;
            // With name column 1, say, all of row 0 and column 0 of each row are fixed.
            if (row == 0 || column < nameColumn_) {
                // Fixed: never current, never edited; the text keeps its colour though the cell is disabled.
                item->setFlags(Qt::NoItemFlags);
                item->setBackground(fixedBackground);
                item->setForeground(fixedText);
            }
            sgFields->setItem(row, column, item);
        }
    }
}

bool FieldGridDialog::CellEditing() const {
    return sgFields->editTriggers() != QAbstractItemView::NoEditTriggers;
}

void FieldGridDialog::SetCellEditing(bool on) {
    // AnyKeyPressed lets typing start an edit in the current cell.
    sgFields->setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                                       QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                                 : QAbstractItemView::NoEditTriggers);
}

void FieldGridDialog::PlaceTypesCombo(const QRect& cellRect) {
    PlaceListOverCell(cbTypes, sgFields, cellRect);
}

void FieldGridDialog::PlaceSizeCombo(const QRect& cellRect) {
    PlaceListOverCell(cbSize, sgFields, cellRect);
}

void FieldGridDialog::sgFieldsSelectCell(int ACol, int ARow) {
    const QRect cellRect = sgFields->visualRect(sgFields->model()->index(ARow, ACol));
    if (ACol == NameColumn()) {
        cbTypes->hide();
        cbSize->hide();
        SetCellEditing(true);
    } else if (ACol == TypeColumn()) {
        SetCellEditing(true);
        // Row 0 is the caption row, so no list appears there.
        if (ARow >= 1) {
            cbTypes->show();
            // A text the list does not hold ("Integer", a typed one) selects "String"; the cell keeps its
            // text.
            const int item =
                cbTypes->findText(GridCell(sgFields, ACol, ARow), Qt::MatchExactly | Qt::MatchCaseSensitive);
            cbTypes->setCurrentIndex(item < 0 ? 0 : item);
            PlaceTypesCombo(cellRect);
        }
    } else if (ACol == SizeColumn() && ARow >= 1) {
        PlaceSizeCombo(cellRect);
        // The compare is exact: a typed "string" in lower case counts as not String.
        if (GridCell(sgFields, TypeColumn(), ARow) != QLatin1String("String")) {
            cbSize->hide();
            SetCellEditing(false);
            // A non-String field has no size: the cell shows the no-size text and can't be edited.
            SetGridCell(sgFields, ACol, ARow, NoSizeText());
        } else {
            cbSize->show();
            SetCellEditing(true);
            const QString defaultSize = DefaultSizeText();
            // A row just made String by typing still holds the no-size text, so it gets the
            // default size.
            if (GridCell(sgFields, ACol, ARow) == NoSizeText()) {
                cbSize->setCurrentIndex(cbSize->findText(defaultSize));
                SetGridCell(sgFields, ACol, ARow, defaultSize);
            } else {
                // A size the list does not hold (typed) leaves no item selected.
                cbSize->setCurrentIndex(cbSize->findText(GridCell(sgFields, ACol, ARow), Qt::MatchExactly));
            }
        }
    }
}

void FieldGridDialog::cbTypesChange() {
    cbSize->hide();
    const int row = sgFields->currentRow();
    if (row < 1) return;
    const QString type = cbTypes->currentText();
    SetGridCell(sgFields, TypeColumn(), row, type);
    // String gets the default size, every other type the no-size text.
    SetGridCell(sgFields, SizeColumn(), row,
                type == QLatin1String("String") ? DefaultSizeText() : NoSizeText());
}

void FieldGridDialog::cbSizeChange() {
    cbTypes->hide();
    const int row = sgFields->currentRow();
    if (row < 1) return;
    // A size is taken only for a String row; any other keeps the no-size text.
    if (GridCell(sgFields, TypeColumn(), row) == QLatin1String("String"))
        SetGridCell(sgFields, SizeColumn(), row, cbSize->currentText());
    else
        SetGridCell(sgFields, SizeColumn(), row, NoSizeText());
}

// Focus entering either list hides the other, so only one floats over the grid.
void FieldGridDialog::cbTypesEnter() {
    cbSize->hide();
}

void FieldGridDialog::cbSizeEnter() {
    cbTypes->hide();
}
