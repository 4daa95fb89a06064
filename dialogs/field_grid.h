// What the new-table dialog and the structure editor share: a grid of field rows (name, data type, size),
// the two drop-down lists laid over the selected type or size cell and written back into it, and the
// switching of cell editing by column.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

class QComboBox;
class QPushButton;
class QTableWidget;

// Lays `list` exactly over a cell of `grid`: the cell's rectangle (in the grid viewport's coordinates) goes
// through screen coordinates into those of the list's parent, and the list is brought to the front of its
// siblings. A list keeps its own least height, so it may stand out below a low row.
void PlaceListOverCell(QComboBox* list, const QTableWidget* grid, const QRect& cellRect);

// The base of TfmNewTable and TfmEditTable. Row 0 of sgFields is the header; rows 1 ... N are the fields.
// The name, data type and size columns are nameColumn, nameColumn + 1 and nameColumn + 2; the columns before
// nameColumn are fixed (shown, never selected or edited).
class FieldGridDialog : public QDialog {
    Q_OBJECT
  public:
    QTableWidget* sgFields = nullptr;
    QComboBox* cbTypes = nullptr;  // "String", "Number", "Boolean"
    QComboBox* cbSize = nullptr;   // "0", "1", "2", "4", ..., "4096"
    QPushButton* BitBtn1 = nullptr;
    QPushButton* bbCancel = nullptr;

    int NameColumn() const { return nameColumn_; }
    int TypeColumn() const { return nameColumn_ + 1; }
    int SizeColumn() const { return nameColumn_ + 2; }
    // Whether typing into the selected cell is on (a grid option the cell selection switches).
    bool CellEditing() const;

  public slots:
    // Runs for the cell the selection moves to: shows, places and fills the list of its column and switches
    // editing. Never refuses the move.
    void sgFieldsSelectCell(int ACol, int ARow);
    // A picked type: written into the current row, with the size "32" for "String" and "-----" otherwise.
    void cbTypesChange();
    // A picked size: written into the current row's size cell when its type is "String", else "-----".
    void cbSizeChange();
    void cbTypesEnter();
    void cbSizeEnter();

  protected:
    // Builds sgFields with `columns` columns (the first `nameColumn` fixed) and one header row, and the two
    // hidden lists on the dialog. The subclass places them.
    FieldGridDialog(QWidget* parent, QWidget* gridParent, int columns, int nameColumn);
    bool eventFilter(QObject* watched, QEvent* event) override;

    void PlaceTypesCombo(const QRect& cellRect);
    void PlaceSizeCombo(const QRect& cellRect);
    // Sets the row count; rows from the old count on get cells of their column's kind (fixed or editable).
    void SetRowCount(int rows);
    void SetCellEditing(bool on);

  private:
    int nameColumn_;
};
