#pragma once
// DataGridModel: the item model of the data grid. It answers rowCount and data straight from the bound
// table, one cell at a time (a DisplayRow scope and the field's display or edit text), and turns the
// table's change events into the model's signals. It never walks all records.
#include <QAbstractTableModel>
#include <QPointer>

#include "widgets/data_source.h"

class DataGridModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    // True for a null cell (Qt::UserRole + 1).
    static constexpr int NullRole = Qt::UserRole + 1;

    explicit DataGridModel(QObject* parent = nullptr);

    void SetDataSource(DataSource* source);
    DataSource* Source() const { return source_; }
    // The bound table while it is active, else nullptr.
    zds::Table* ActiveTable() const;
    zds::Field* FieldAt(int column) const;

    // Hands a confirmed cell text to the field: moves the cursor to the row if needed, starts editing
    // through the data source and calls Field::SetText. A refusal of the table or the field propagates;
    // an index outside the table does nothing.
    void CommitText(const QModelIndex& index, const QString& text);

    // True while the model is following a table event: the view's own index shuffles then are
    // echoes of the table's change, not the user's moves.
    bool InEvent() const { return inEvent_ > 0; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  signals:
    // After the model has followed a table event (the grid moves its current cell then).
    void tableEventHandled(const zds::TableEvent& event);
    // After the model was reset (new binding, table opened, closed or rebuilt).
    void modelRebuilt();

  private:
    // While a structural change is announced, the view still counts rows and columns the old way; the
    // table already has the new ones. These map an old row or column to the table's, -1 for one that is
    // gone.
    struct Pending {
        enum Kind { None, RowsIn, RowsOut, RowMove, ColumnMove } kind = None;
        int at = 0;
        int count = 0;  // RowsIn/RowsOut: how many; moves: the destination
    };

    void OnTableChanged(const zds::TableEvent& event);
    void OnDataSetChanged();
    void Rebuild();
    void RefreshIndicator();
    int TableRow(int row) const;
    int TableColumn(int column) const;
    int ActualRows() const;
    int ActualColumns() const;

    QPointer<DataSource> source_;
    int rows_ = 0;
    int columns_ = 0;
    Pending pending_;
    int inEvent_ = 0;
    int indicatorRow_ = -1;  // the row whose indicator was last shown
};
