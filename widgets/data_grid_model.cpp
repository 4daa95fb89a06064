/*
 * Keeps its own row and column counts (rows_, columns_), apart from the table's, so that each
 * structural change of the table can be announced through the matching begin/end calls even though
 * the table has already changed when its event arrives. While such an announcement runs, pending_
 * lets TableRow and TableColumn map the view's old numbering to the table's. OnTableChanged turns
 * every table event into insert, remove, move or dataChanged signals, or into a full Rebuild when
 * the event does not match the table. After every event, RefreshIndicator repaints only the
 * vertical header sections whose record mark changed. Edits go back through CommitText, which
 * moves the cursor, starts editing through the data source and calls Field::SetText.
 */
#include "widgets/data_grid_model.h"

#include <algorithm>

DataGridModel::DataGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void DataGridModel::SetDataSource(DataSource* source) {
    // Drops every connection of the previous source to this model, so events of the old binding no
    // longer reach it.
    if (source_) disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source_) {
        connect(source_, &DataSource::tableChanged, this, &DataGridModel::OnTableChanged);
        connect(source_, &DataSource::dataSetChanged, this, &DataGridModel::OnDataSetChanged);
        // A source being destroyed is handled like a new data set: the model rebuilds.
        connect(source_, &QObject::destroyed, this, &DataGridModel::OnDataSetChanged);
    }
    // Rebuilds even when the same source is set again, so the counts are read afresh from the
    // table.
    Rebuild();
}

zds::Table* DataGridModel::ActiveTable() const {
    zds::Table* table = source_ ? source_->DataSet() : nullptr;
    return table && table->Active() ? table : nullptr;
}

zds::Field* DataGridModel::FieldAt(int column) const {
    zds::Table* table = ActiveTable();
    if (!table || column < 0 || column >= table->FieldCount()) return nullptr;
    return &table->Fields(column);
}

int DataGridModel::ActualRows() const {
    zds::Table* table = ActiveTable();
    return table ? table->RecordCount() : 0;
}

int DataGridModel::ActualColumns() const {
    zds::Table* table = ActiveTable();
    return table ? table->FieldCount() : 0;
}

// Example for RowsIn with at=2, count=3: old row 1 stays 1 and old row 2 becomes 5. For RowsOut
// with at=2, count=3: rows 2..4 give -1 and row 5 becomes 2. For RowMove with from=1, to=4: row 1
// becomes 4 and rows 2..4 become 1..3.
int DataGridModel::TableRow(int row) const {
    switch (pending_.kind) {
        case Pending::RowsIn:
            return row < pending_.at ? row : row + pending_.count;
        case Pending::RowsOut:
            if (row < pending_.at) return row;
            return row < pending_.at + pending_.count ? -1 : row - pending_.count;
        case Pending::RowMove: {
            const int from = pending_.at, to = pending_.count;
            if (row == from) return to;
            if (from < to && row > from && row <= to) return row - 1;
            if (from > to && row >= to && row < from) return row + 1;
            return row;
        }
        default:
            return row;
    }
}

// Follows the same rule as the RowMove case of TableRow. With from=3, to=0: column 3 becomes 0 and
// columns 0..2 become 1..3.
int DataGridModel::TableColumn(int column) const {
    if (pending_.kind != Pending::ColumnMove) return column;
    const int from = pending_.at, to = pending_.count;
    if (column == from) return to;
    if (from < to && column > from && column <= to) return column - 1;
    if (from > to && column >= to && column < from) return column + 1;
    return column;
}

int DataGridModel::rowCount(const QModelIndex& parent) const {
    // Returns the announced count, not the table's, so the view never sees a row count that no
    // insert or remove signal told it about.
    return parent.isValid() ? 0 : rows_;
}

int DataGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

QVariant DataGridModel::data(const QModelIndex& index, int role) const {
    zds::Table* table = ActiveTable();
    if (!table || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const int row = TableRow(index.row());
    const int column = TableColumn(index.column());
    // A row of -1 (one that is gone during a pending removal) or a row beyond the table yields an
    // empty value rather than a read.
    if (row < 0 || row >= table->RecordCount() || column < 0 || column >= table->FieldCount()) return {};
    zds::Field& field = table->Fields(column);
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
        case NullRole:
            // A get-text hook is the main window's code: whatever it throws must not cross the paint.
            try {
                zds::Table::DisplayRow scope(*table, row);
                if (role == NullRole) return field.IsNull();
                // Field::Text is passed true for the display text and false for the edit text.
                return QString::fromStdString(field.Text(role == Qt::DisplayRole));
            } catch (...) {
                // A failing hook shows an empty, non-null cell instead of stopping the paint.
                return role == NullRole ? QVariant(false) : QVariant(QString());
            }
        case Qt::TextAlignmentRole:
            // Float and integer fields are right-aligned; every other type is left-aligned.
            if (field.DataType() == zds::ftFloat || zds::IsIntegerType(field.DataType()))
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        default:
            return {};
    }
}

QVariant DataGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    zds::Table* table = ActiveTable();
    if (!table) return {};
    if (orientation == Qt::Horizontal) {
        const int column = TableColumn(section);
        if (role != Qt::DisplayRole || column < 0 || column >= table->FieldCount()) return {};
        return QString::fromStdString(table->Fields(column).DisplayName());
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    if (role != Qt::DisplayRole) return {};
    // The record indicator: the current record, and whether it is being edited or inserted.
    if (pending_.kind != Pending::None || section != table->RecNo()) return QString();
    switch (table->State()) {
        case zds::dsEdit:
            return QStringLiteral("I");
        case zds::dsInsert:
            return QStringLiteral("*");
        default:
            return QString(QChar(0x25B6));
    }
}

Qt::ItemFlags DataGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Every valid cell reports itself editable; whether a text is accepted is decided later by the
    // table and the field in CommitText.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool DataGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole) return false;
    // The item model's contract answers a refusal with false; the grid itself commits through CommitText
    // and reports the refusal.
    try {
        // Only std::exception is turned into false; any other exception passes through.
        CommitText(index, value.toString());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void DataGridModel::CommitText(const QModelIndex& index, const QString& text) {
    zds::Table* table = ActiveTable();
    if (!table || !checkIndex(index, CheckIndexOption::IndexIsValid) || index.row() >= table->RecordCount())
        return;
    zds::Field* field = FieldAt(index.column());
    if (!field) return;
    // The cursor is moved only when it is on another record, so Field::SetText writes into the
    // record of the edited row.
    if (table->RecNo() != index.row()) table->MoveTo(index.row());
    // This may do nothing, when AutoEdit is off or a record is already being edited or inserted;
    // SetText then meets the table in whatever state it is.
    source_->Edit();
    field->SetText(text.toStdString());
}

void DataGridModel::Rebuild() {
    // Counting up, rather than setting a flag, keeps InEvent true when Rebuild runs inside
    // OnTableChanged, which has already raised the counter.
    ++inEvent_;
    beginResetModel();
    pending_ = {};
    rows_ = ActualRows();
    columns_ = ActualColumns();
    // After a reset no section holds an old mark that would need clearing.
    indicatorRow_ = -1;
    endResetModel();
    --inEvent_;
    // Emitted after the counter drops, so the grid's reaction is not taken for an echo of the
    // reset.
    emit modelRebuilt();
}

void DataGridModel::RefreshIndicator() {
    // Only the rows that gain or lose the mark: a range over all rows would make the header walk a
    // million sections on every cursor move.
    zds::Table* table = ActiveTable();
    const int row = table ? table->RecNo() : -1;
    // Example: when the cursor moves from record 7 to 8, sections 7 and 8 are refreshed. When it
    // stays on 7, as on a state change, only section 7 is refreshed, which updates its edit or
    // insert symbol.
    if (indicatorRow_ >= 0 && indicatorRow_ < rows_ && indicatorRow_ != row)
        emit headerDataChanged(Qt::Vertical, indicatorRow_, indicatorRow_);
    if (row >= 0 && row < rows_) emit headerDataChanged(Qt::Vertical, row, row);
    indicatorRow_ = row;
}

void DataGridModel::OnDataSetChanged() {
    Rebuild();
}

void DataGridModel::OnTableChanged(const zds::TableEvent& event) {
    ++inEvent_;
    bool rebuilt = false;
    auto rebuild = [&] {
        Rebuild();
        rebuilt = true;
    };
    // Taken from the count before the event. The branches below use it only when the column count
    // has not changed.
    const int lastColumn = columns_ - 1;
    switch (event.kind) {
        case zds::TableEvent::Reset:
            rebuild();
            break;
        case zds::TableEvent::OrderChanged:
            // Same records, new order: only the texts of the rows change.
            if (rows_ != ActualRows() || columns_ != ActualColumns())
                rebuild();
            else if (rows_ > 0 && columns_ > 0) {
                emit dataChanged(index(0, 0), index(rows_ - 1, lastColumn));
            }
            break;
        case zds::TableEvent::RowsInserted: {
            const int at = event.row, count = event.count;
            // The event is followed only if it is consistent with the table. Example: rows_=10,
            // at=10, count=2 passes only when the table now holds 12 records; anything else
            // rebuilds.
            if (count <= 0 || at < 0 || at > rows_ || rows_ + count != ActualRows()) {
                rebuild();
                break;
            }
            // The mapping is needed only while beginInsertRows lets the view read the old layout.
            // It is cleared before endInsertRows because rows_ then equals the table's count.
            pending_ = {Pending::RowsIn, at, count};
            beginInsertRows(QModelIndex(), at, at + count - 1);
            rows_ += count;
            pending_ = {};
            endInsertRows();
            break;
        }
        case zds::TableEvent::RowsRemoved: {
            const int at = event.row, count = event.count;
            if (count <= 0 || at < 0 || at + count > rows_ || rows_ - count != ActualRows()) {
                rebuild();
                break;
            }
            pending_ = {Pending::RowsOut, at, count};
            beginRemoveRows(QModelIndex(), at, at + count - 1);
            rows_ -= count;
            pending_ = {};
            endRemoveRows();
            break;
        }
        case zds::TableEvent::RowMoved: {
            const int from = event.row, to = event.count;
            if (from < 0 || from >= rows_ || to < 0 || to >= rows_) {
                rebuild();
                break;
            }
            if (from != to) {
                pending_ = {Pending::RowMove, from, to};
                const bool moving =
                    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
                pending_ = {};
                if (moving) endMoveRows();
            }
            // The row now at the destination is repainted even when from equals to, so an event
            // that leaves the row in place still refreshes its texts.
            if (columns_ > 0) emit dataChanged(index(to, 0), index(to, lastColumn));
            break;
        }
        case zds::TableEvent::RowChanged:
            if (event.row >= 0 && event.row < rows_) {
                if (columns_ > 0) emit dataChanged(index(event.row, 0), index(event.row, lastColumn));
            }
            break;
        case zds::TableEvent::StateChanged:
        case zds::TableEvent::CursorMoved:
            break;  // the indicator is refreshed below for every event
        case zds::TableEvent::FieldsMoved: {
            const int from = event.row, to = event.count;
            // A column count that already differs from the table's cannot be followed by a single
            // move.
            if (from < 0 || from >= columns_ || to < 0 || to >= columns_ || columns_ != ActualColumns()) {
                rebuild();
                break;
            }
            if (from != to) {
                pending_ = {Pending::ColumnMove, from, to};
                const bool moving =
                    beginMoveColumns(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
                pending_ = {};
                if (moving) endMoveColumns();
                // Every section between the two positions now stands for another field, so all
                // their titles are asked again.
                emit headerDataChanged(Qt::Horizontal, std::min(from, to), std::max(from, to));
            }
            break;
        }
    }
    // The table is the truth: whatever the event said, the counts must match it.
    if (!rebuilt && (rows_ != ActualRows() || columns_ != ActualColumns())) rebuild();
    // Runs for every event, including CursorMoved and StateChanged, which change nothing else
    // here.
    RefreshIndicator();
    --inEvent_;
    // Emitted after the counter drops, so the grid's moves in answer to this signal count as its
    // own.
    emit tableEventHandled(event);
}
