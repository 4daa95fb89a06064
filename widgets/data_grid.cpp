// Placeholder body so the library links while the grid is being built.
#include "widgets/data_grid.h"

#include <QToolButton>

DataGrid::DataGrid(QWidget* parent) : QTableView(parent), model_(nullptr), delegate_(nullptr), ellipsis_(nullptr) {}
DataGrid::~DataGrid() = default;
void DataGrid::SetDataSource(DataSource*) {}
DataSource* DataGrid::GetDataSource() const { return nullptr; }
int DataGrid::FieldCount() const { return 0; }
zds::Field* DataGrid::SelectedField() const { return nullptr; }
void DataGrid::SetEllipsisButton(int, bool) {}
bool DataGrid::HasEllipsisButton(int) const { return false; }
int DataGrid::ColumnPixelWidth(int column) const { return columnWidth(column); }
void DataGrid::SetColumnPixelWidth(int column, int px) { setColumnWidth(column, px); }
int DataGrid::ClientWidth() const { return contentsRect().width(); }
bool DataGrid::CommitEditor() { return true; }
void DataGrid::keyPressEvent(QKeyEvent* event) { QTableView::keyPressEvent(event); }
void DataGrid::mousePressEvent(QMouseEvent* event) { QTableView::mousePressEvent(event); }
void DataGrid::resizeEvent(QResizeEvent* event) { QTableView::resizeEvent(event); }
void DataGrid::scrollContentsBy(int dx, int dy) { QTableView::scrollContentsBy(dx, dy); }
bool DataGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) { return QTableView::edit(index, trigger, event); }
void DataGrid::currentChanged(const QModelIndex& c, const QModelIndex& p) { QTableView::currentChanged(c, p); }
void DataGrid::dataChanged(const QModelIndex& a, const QModelIndex& b, const QList<int>& r) { QTableView::dataChanged(a, b, r); }
bool DataGrid::focusNextPrevChild(bool next) { return QTableView::focusNextPrevChild(next); }
void DataGrid::updateGeometries() { QTableView::updateGeometries(); }
void DataGrid::commitData(QWidget* editor) { QTableView::commitData(editor); }
void DataGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) { QTableView::closeEditor(editor, hint); }
