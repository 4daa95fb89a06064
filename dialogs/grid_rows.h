// Row procedures and cell access for the string grids of the dialogs (QTableWidget used as a grid of plain
// texts). Rows and columns count from 0 and include the fixed ones (the header row, a fixed column): cell
// (column, row) is the grid's item at that row and column.
#pragma once

#include <QString>

class QTableWidget;

// The text of a cell; empty for a cell that holds no item.
QString GridCell(const QTableWidget* grid, int column, int row);
// Sets the text of a cell, making its item when there is none. The item's flags stay as they were (a new
// item is editable).
void SetGridCell(QTableWidget* grid, int column, int row, const QString& text);

// None of the three checks its indices; the callers guarantee them. A row's texts are its cells in all
// columns, fixed ones included; the items' flags stay with their places.

// Inserts an empty row at `index`: the rows from there on move down by one.
void GridInsertRow(QTableWidget* grid, int index);
// Removes the row at `index`: the rows below move up by one.
void GridDeleteRow(QTableWidget* grid, int index);
// Exchanges the texts of rows a and b.
void GridSwapRows(QTableWidget* grid, int a, int b);
