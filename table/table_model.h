#pragma once
// The typed in-memory table: field definitions, field objects in column order, records of nullable
// typed values held column by column, a cursor with edit states, one-field sort indexes, per-field
// text hooks, and change events for the views bound to it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/error.h"
#include "text/progress.h"

namespace zds {

// Field type codes. Only String, Integer, Boolean and Float fields are ever created; Smallint and
// AutoInc are handled like Integer; Unknown is the reader's kind of a null token, never a field's type.
enum FieldType : int {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftBoolean = 5,
    ftFloat = 6,
    ftAutoInc = 14,
};
constexpr bool IsIntegerType(FieldType t) {
    return t == ftSmallint || t == ftInteger || t == ftAutoInc;
}

enum DataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// The largest String size, in characters.
inline constexpr int kMaxStringSize = 2147483647;

class FieldDefs;
class Table;
namespace table_detail {
template <class Text>
struct BasicCellValue;
using CellValue = BasicCellValue<std::string_view>;
struct Column;
}  // namespace table_detail

// One entry of the field definitions.
class FieldDef {
  public:
    const std::string& Name() const { return name_; }
    // Throws "Doppelter Name '<name>' in TFieldDefs" when another definition has the name (letter case
    // ignored).
    void SetName(std::string name);
    FieldType DataType() const { return dataType_; }
    // Also resets Size to the type's default: 20 for String, 0 otherwise.
    void SetDataType(FieldType type);
    // String fields: the largest value length in characters (code points).
    int Size() const { return size_; }
    void SetSize(int size) { size_ = size; }

  private:
    friend class FieldDefs;
    friend class Table;  // Swap re-points the owner
    explicit FieldDef(FieldDefs* owner) : owner_(owner) {}
    FieldDefs* owner_;
    std::string name_;
    FieldType dataType_ = ftUnknown;
    int size_ = 0;
};

class FieldDefs {
  public:
    void Clear() {
        defs_.clear();
        folded_.clear();
    }
    // Appends a definition with an empty name, type ftUnknown and size 0.
    FieldDef& AddFieldDef();
    int Count() const { return static_cast<int>(defs_.size()); }
    FieldDef& Items(int i) { return *defs_.at(static_cast<std::size_t>(i)); }
    const FieldDef& Items(int i) const { return *defs_.at(static_cast<std::size_t>(i)); }
    // Position of the definition with that name, letter case ignored; -1 when none.
    int IndexOf(std::string_view name) const;

  private:
    friend class FieldDef;
    friend class Table;  // Swap moves the definitions between tables
    std::vector<std::unique_ptr<FieldDef>> defs_;
    // How many definitions carry each name, letter case folded: naming a definition is checked in
    // constant time, so a file or an import with very many columns is not quadratic to define.
    std::unordered_map<std::string, int> folded_;
};

struct IndexDef {
    std::string Name;
    std::string Fields;  // one field name
    bool Descending = false;
};
enum IndexOption : unsigned { ixDescending = 1u };

// A field object: exists while the table is active, in column order. Values are read and written
// through the table's active record: the cursor's record, or the row a DisplayRow scope names.
class Field {
  public:
    using GetTextHook = std::function<void(Field& sender, std::string& text, bool displayText)>;
    using SetTextHook = std::function<void(Field& sender, std::string_view text)>;

    const std::string& FieldName() const { return name_; }
    const std::string& DisplayName() const { return name_; }
    FieldType DataType() const { return type_; }
    int Size() const { return size_; }
    Table& DataSet() const { return *table_; }

    // Position among the fields (column order). Setting it moves the field; the definitions keep their order.
    int Index() const;
    void SetIndex(int index);

    // Column width in characters: String its size, Boolean 6, others 10 when the field is created.
    int DisplayWidth() const { return displayWidth_; }
    void SetDisplayWidth(int chars) { displayWidth_ = chars; }

    bool IsNull() const;
    void Clear();

    // Reads: String the text; Integer decimal digits; Float the general number text; Boolean "Wahr"/"Falsch";
    // null the empty text.
    std::string AsString() const;
    // Stores a String value: ends at the first NUL, cut to Size characters, trailing spaces dropped.
    // On other types the text is converted (Integer/Float number text, Boolean "true"/"Wahr" etc.).
    void SetAsString(std::string_view text);
    std::int32_t AsInteger() const;  // null reads 0
    void SetAsInteger(std::int32_t value);
    double AsFloat() const;  // null reads 0
    void SetAsFloat(double value);
    bool AsBoolean() const;  // null reads false
    void SetAsBoolean(bool value);

    // The display or edit text: from OnGetText when set, else AsString.
    std::string Text(bool displayText) const;
    // A confirmed cell text: to OnSetText when set, else SetAsString.
    void SetText(std::string_view text);

    GetTextHook OnGetText;
    SetTextHook OnSetText;

  private:
    friend class Table;
    friend class TableCellView;
    Field(Table* table, int column, std::string name, FieldType type, int size);
    Table* table_;
    int column_;  // storage column = position of the definition
    std::string name_;
    FieldType type_;
    int size_;
    int displayWidth_;
};

// What changed in a table; rows are positions in the presented order.
struct TableEvent {
    enum Kind {
        Reset,         // opened, closed, created, refilled: everything may have changed
        RowsInserted,  // row, count
        RowsRemoved,   // row, count
        RowChanged,    // row: values of one record (posted, cancelled, or the edit buffer changed)
        RowMoved,      // row = from, count = to (a posted record moved to its place in the sort order)
        OrderChanged,  // the presented order changed (index activated or removed)
        StateChanged,  // State() changed
        CursorMoved,   // row = new cursor row, count = old cursor row
        FieldsMoved,   // row = from, count = to (a field changed its Index)
    };
    Kind kind;
    int row = -1;
    int count = 0;
};

class TableListener {
  public:
    virtual ~TableListener() = default;
    virtual void TableChanged(const TableEvent& event) = 0;
};

class Table {
  public:
    // The name begins every message the table raises ("cdsZDS1: ...").
    explicit Table(std::string name);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::string& Name() const { return name_; }

    // Structure.
    FieldDefs& GetFieldDefs() { return fieldDefs_; }
    const FieldDefs& GetFieldDefs() const { return fieldDefs_; }
    // Discards all records and builds an empty active table from the definitions. Only on an inactive table.
    void CreateDataSet();

    // Indexes.
    void ClearIndexDefs();
    const std::vector<IndexDef>& IndexDefs() const { return indexDefs_; }
    const std::string& IndexName() const { return indexName_; }
    // Empty: insertion order. Otherwise the named index becomes active (the presented order changes).
    // Texts sort by the root collation (then by code point), numbers by value, false before true; nulls
    // come first ascending and last descending; equal values keep their natural order either way.
    // `progress` counts records; when it says stop, Cancelled is thrown and nothing has changed.
    void SetIndexName(std::string_view name, const ProgressFn& progress = {});
    void AddIndex(std::string_view name, std::string_view fields, unsigned options = 0);
    void DeleteIndex(std::string_view name);

    // Activity.
    void Open();
    void Close();
    bool Active() const { return state_ != dsInactive; }
    void SetActive(bool active) { active ? Open() : Close(); }
    DataSetState State() const { return state_; }

    // Fields in column order (only while active).
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    Field& Fields(int i) { return *fields_.at(static_cast<std::size_t>(i)); }
    const Field& Fields(int i) const { return *fields_.at(static_cast<std::size_t>(i)); }
    // Letter case ignored; throws "<name>: Das Feld '<field>' wurde nicht gefunden".
    Field& FieldByName(std::string_view name);
    Field* FindField(std::string_view name);

    // Cursor, in the presented order.
    void First();
    void Next();
    void Prior();
    void Last();
    void MoveTo(int row);  // like First/Next: posts a changed pending record, abandons an unchanged one
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    int RecordCount() const;               // a pending inserted record counts
    int RecNo() const { return cursor_; }  // 0-based; -1 when empty

    // Editing.
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    bool Modified() const { return modified_; }

    // Reading any row without moving the cursor (the grid, the writer, the export). The row of the
    // cursor reads the pending edit when there is one. `row` is a position in the presented order,
    // `field` a position among Fields (column order); both are checked. StringAt gives the text of a
    // String cell (empty for a null cell and for other types; valid until the next change of the
    // table); AsStringAt gives what the field's AsString would give for that row, for any type.
    bool IsNullAt(int row, int field) const;
    std::string_view StringAt(int row, int field) const;
    std::string AsStringAt(int row, int field) const;
    std::int32_t IntegerAt(int row, int field) const;
    double FloatAt(int row, int field) const;
    bool BooleanAt(int row, int field) const;

    // While a DisplayRow lives, the fields read row `row` (read only) instead of the cursor's record.
    class DisplayRow {
      public:
        DisplayRow(Table& table, int row);
        ~DisplayRow();
        DisplayRow(const DisplayRow&) = delete;
        DisplayRow& operator=(const DisplayRow&) = delete;

      private:
        Table& table_;
        int saved_;
    };

    // Exchanges everything but the names and the listeners: definitions, indexes, fields (their hooks
    // included), records, state and cursor. Both tables' listeners get a Reset. Lets a command build a
    // table aside and make it the document only when it is complete.
    void Swap(Table& other);

    void AddListener(TableListener* listener);
    void RemoveListener(TableListener* listener);

    struct BufCell;  // a value of the record being edited (internal)

  private:
    friend class Field;
    friend class TableFiller;
    friend class TableCellView;
    struct Impl;

    Error Fail(std::string_view message) const;  // "<name>: <message>"
    void CheckActive() const;
    void Emit(TableEvent::Kind kind, int row = -1, int count = 0);
    void SetState(DataSetState state);
    void SetCursor(int row);
    // No record current, no edit, both ends reached, in the given state; announces nothing.
    void ResetCursor(DataSetState state);
    void MakeFields();
    const IndexDef* FindIndexDef(std::string_view name) const;
    void ApplyIndex(const ProgressFn& progress = {});
    int RemovePending();
    int CheckBrowseMode();
    void ResetBuffer();
    int ReadRow() const;
    int CheckedRow(int row) const;
    int ColumnAt(int field) const;
    table_detail::CellValue ReadCell(int row, int column) const;
    // Puts a value into the edit buffer (the record must be in edit or insert mode) and announces it.
    void WriteCell(int column, const table_detail::CellValue& value);

    std::string name_;
    FieldDefs fieldDefs_;
    std::vector<IndexDef> indexDefs_;
    std::string indexName_;
    std::vector<std::unique_ptr<Field>> fields_;
    DataSetState state_ = dsInactive;
    int cursor_ = -1;
    int displayRow_ = -1;  // -1: fields read the cursor's record
    bool eof_ = true;
    bool bof_ = true;
    bool modified_ = false;
    std::unique_ptr<Impl> impl_;  // storage, order, indexes, edit buffer, listeners
};

// The loaders' fast path: fills a table that CreateDataSet has just made (active, browsing, no records)
// cell by cell without the cursor, the edit buffer or events. Columns are positions of the field
// definitions; every cell starts null. Values follow the fields' storing rules (String: ends at a NUL,
// cut to Size characters, trailing spaces dropped). Finish makes the records the table's (cursor on
// the first, one Reset event); a filler dropped without Finish leaves the table empty.
class TableFiller {
  public:
    TableFiller(Table& table, std::size_t records);
    ~TableFiller();
    TableFiller(const TableFiller&) = delete;
    TableFiller& operator=(const TableFiller&) = delete;

    int ColumnCount() const;
    FieldType ColumnType(int column) const;
    // For a loader that learns the record count and the column types as it reads: Resize grows or
    // shrinks the records (new ones null); SetColumnType retypes a column that holds nothing but
    // nulls; SetColumnSize gives a String column the size its definition and field get at Finish
    // (the values stored so far must fit it).
    void Resize(std::size_t records);
    void SetColumnType(int column, FieldType type);
    void SetColumnSize(int column, int size);
    // Each setter takes the value of the column's own type; text must be valid UTF-8, a Float finite.
    void SetString(int column, std::size_t record, std::string_view utf8);
    // The same for a text the caller knows to hold no NUL (a delimited file's text ends at its first
    // NUL): skips looking for one, which is a noticeable part of building a large import.
    void SetStringWithoutNul(int column, std::size_t record, std::string_view utf8);
    void SetFloat(int column, std::size_t record, double value);
    void SetInteger(int column, std::size_t record, std::int32_t value);
    void SetBoolean(int column, std::size_t record, bool value);
    void Finish();

  private:
    Table& table_;
    std::size_t records_;
    bool finished_ = false;
    bool reshaped_ = false;
};

// Reads the cells of an active table in its presented order without the cursor and without checks:
// the fast path of bulk readers (the file writer, the export). Rows and fields are positions as for
// Table::IsNullAt; each typed read is for fields of that type. A pending edit is not seen (post it
// first). A null cell reads as the empty text, 0 or false. Valid until the table changes.
class TableCellView {
  public:
    explicit TableCellView(const Table& table);
    int RecordCount() const { return rows_; }
    int FieldCount() const { return static_cast<int>(cols_.size()); }
    FieldType DataType(int field) const { return Col(field).type; }
    bool IsNullAt(int row, int field) const {
        const std::uint32_t rec = order_[row];
        return (Col(field).nulls[rec >> 6] >> (rec & 63)) & 1u;
    }
    std::string_view StringAt(int row, int field) const;
    // A column that holds no value other than 0 or false keeps no values (a null pointer).
    double FloatAt(int row, int field) const {
        const double* v = Col(field).floats;
        return v ? v[order_[row]] : 0;
    }
    std::int32_t IntegerAt(int row, int field) const {
        const std::int32_t* v = Col(field).ints;
        return v ? v[order_[row]] : 0;
    }
    bool BooleanAt(int row, int field) const {
        const std::uint8_t* v = Col(field).bools;
        return v && v[order_[row]] != 0;
    }

  private:
    struct Cells {  // one field's storage
        FieldType type;
        const std::uint64_t* nulls;  // bit per record, set: null
        const double* floats;        // null when the column keeps no values
        const std::int32_t* ints;
        const std::uint8_t* bools;
        const table_detail::Column* column;
    };
    const Cells& Col(int field) const { return cols_[static_cast<std::size_t>(field)]; }
    std::vector<Cells> cols_;
    const std::uint32_t* order_ = nullptr;
    int rows_ = 0;
};

}  // namespace zds
