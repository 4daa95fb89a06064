#pragma once
// DataGrid: the data-aware table view. One column per field in field order, titled with the field
// name; a record indicator at the left; in-place editing through the fields' text hooks; the current
// row follows the table's cursor and moves it. The item model reads the table row by row on demand and
// never asks for every record's text, so a million records cost no more than the visible ones.
#include <QAbstractItemDelegate>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QTableView>

#include "widgets/data_source.h"

class Prompts;
class DataGridModel;
class DataGridDelegate;
class QToolButton;

class DataGrid : public QTableView {
    Q_OBJECT
  public:
    explicit DataGrid(QWidget* parent = nullptr);
    ~DataGrid() override;

    // Binds the grid to a data source; nullptr unbinds (no columns). Column widths start from the
    // fields' display widths; ellipsis buttons are cleared (they belong to the fields of one binding).
    // The failures of edits and moves (Prompts::Failure) and the delete question go to prompts.
    void SetDataSource(DataSource* source, Prompts* prompts = nullptr);
    DataSource* GetDataSource() const;
    DataGridModel* GridModel() const { return model_; }

    // Columns shown: the bound table's field count, 0 when unbound or the table is closed.
    int FieldCount() const;
    // The field of the current column; nullptr when there is none.
    zds::Field* SelectedField() const;
    int SelectedIndex() const { return selectedColumn_; }

    // String columns get an ellipsis button at the right of the current cell; pressing it emits
    // editButtonClicked. The flag sticks to the field, so it moves with a dragged column, and is
    // dropped when the table is rebuilt (its fields are new then).
    void SetEllipsisButton(int column, bool on);
    bool HasEllipsisButton(int column) const;

    // Column widths in pixels. A width is kept as a whole number of characters in the field's
    // DisplayWidth: "0" digits of the grid font plus 4 px, never narrower than the title text plus 4 px.
    int ColumnPixelWidth(int column) const;
    // Stores the nearest whole number of characters, then the title minimum applies.
    void SetColumnPixelWidth(int column, int px);
    // Inside width: without the border and without a visible vertical scroll bar (the record
    // indicator column is inside).
    int ClientWidth() const;
    // The width a column has when the table is bound: its field's default display width in characters (a
    // String field its size, a Boolean 6, any other 10), never narrower than its title.
    int DefaultColumnPixelWidth(int column) const;
    // The record indicator column at the left.
    int IndicatorWidth() const;
    // One character of a column width: the "0" digit of the grid font.
    int DigitWidth() const;
    // The field shown in a column; nullptr outside the columns.
    zds::Field* FieldAt(int column) const;

    // Hands a text typed in the open cell editor to the field (Field::SetText) and closes the editor.
    // True when there was nothing pending or the text was taken; false when the field refused it: the
    // editor then stays open with the typed text.
    bool CommitEditor();
    // The open cell editor, nullptr when none (for tests and the text dialog).
    QWidget* CellEditor() const { return editor_; }

  signals:
    // The ellipsis button of a String cell was pressed (a text still pending in the editor has been
    // handed to the field first).
    void editButtonClicked();
    // ClientWidth changed: the grid was resized, or its vertical scroll bar came or went.
    void clientWidthChanged();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void updateGeometries() override;
    void changeEvent(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    // Both would ask every record's text; the grid's sizes come from the fields and the font.
    int sizeHintForRow(int row) const override;
    int sizeHintForColumn(int column) const override;

  public:
    // Type-ahead search would read every record's text: typing edits the cell instead.
    void keyboardSearch(const QString& search) override;

  protected slots:
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

  private:
    friend class DataGridDelegate;

    zds::Table* BoundTable() const;
    // Runs a table operation that may fail; a failure is shown through the prompts. True when it went
    // through.
    template <class Body>
    bool Guard(const Body& body);
    // Keys of the grid and its cell editor; true when handled.
    bool HandleGridKey(QKeyEvent* event, bool fromEditor);
    void CtrlZero();
    void DeleteRecord();
    void MoveToColumn(int column);
    void MoveToRow(int row, int column = -1);
    void AppendRecord();
    void InsertRecord();
    void StartEditing();
    void EditorOpened(QWidget* editor, const QModelIndex& index);
    void DropEditor();
    void SyncToCursor(int column = -1);
    void StepColumn(bool back);
    void FinishPending(zds::Table& table);
    void ApplyFontMetrics();
    void ApplyColumnWidths();
    void KeepNaturalOrder();
    int TitleMinimum(int column) const;
    int PixelsForCharacters(qint64 chars, int column) const;
    void NoteClientWidth();
    void PlaceEllipsis();
    void EllipsisClicked();
    void OnTableEvent(const zds::TableEvent& event);
    void OnFocusChanged(QWidget* old, QWidget* now);
    void OnSectionMoved(int logical, int oldVisual, int newVisual);
    void OnSectionResized(int logical, int oldSize, int newSize);
    void OnRebuilt();
    void OnUpdateRecord(bool* accepted);
    bool FocusWithin() const;
    int CurrentColumn() const;
    int EllipsisWidth() const;

    DataGridModel* model_;
    Prompts* prompts_ = nullptr;
    DataGridDelegate* delegate_;
    QToolButton* ellipsis_;
    QPointer<QWidget> editor_;
    QPersistentModelIndex editorIndex_;
    QSet<const zds::Field*> ellipsisFields_;
    int selectedColumn_ = -1;
    bool syncing_ = false;       // the view follows the table: no MoveTo back
    int guardDepth_ = 0;         // a guarded call (and perhaps its error box or question) is running:
                                 // the editor's focus loss then neither commits nor closes it
    bool refused_ = false;       // the editor holds a text the field refused: keep it open
    bool fixingHeader_ = false;  // restoring the header's order or a snapped width
    int lastClientWidth_ = -1;   // as last announced by clientWidthChanged
};
