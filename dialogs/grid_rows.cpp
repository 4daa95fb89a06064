#include "dialogs/grid_rows.h"

#include <QTableWidget>

QString GridCell(const QTableWidget* grid, int column, int row) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

void SetGridCell(QTableWidget* grid, int column, int row, const QString& text) {
    if (QTableWidgetItem* item = grid->item(row, column)) {
        item->setText(text);
        return;
    }
    grid->setItem(row, column, new QTableWidgetItem(text));
}

// The texts move, not the items: an item's flags and look belong to its place (a fixed column stays
// fixed), as the cells of a string grid do.
void GridInsertRow(QTableWidget* grid, int index) {
    const int last = grid->rowCount();
    grid->setRowCount(last + 1);
    // The new last row's cells are made like those above them (a fixed column's cell stays fixed).
    if (last > 0)
        for (int column = 0; column < grid->columnCount(); ++column)
            if (const QTableWidgetItem* above = grid->item(last - 1, column))
                grid->setItem(last, column, above->clone());
    for (int row = last; row > index; --row)
        for (int column = 0; column < grid->columnCount(); ++column)
            SetGridCell(grid, column, row, GridCell(grid, column, row - 1));
    for (int column = 0; column < grid->columnCount(); ++column) SetGridCell(grid, column, index, QString());
}

void GridDeleteRow(QTableWidget* grid, int index) {
    const int last = grid->rowCount() - 1;
    for (int row = index; row < last; ++row)
        for (int column = 0; column < grid->columnCount(); ++column)
            SetGridCell(grid, column, row, GridCell(grid, column, row + 1));
    grid->setRowCount(last);
}

void GridSwapRows(QTableWidget* grid, int a, int b) {
    for (int column = 0; column < grid->columnCount(); ++column) {
        const QString text = GridCell(grid, column, a);
        SetGridCell(grid, column, a, GridCell(grid, column, b));
        SetGridCell(grid, column, b, text);
    }
}
