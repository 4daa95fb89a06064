/*
 * Holds a table in memory: field definitions, the fields that read and write a record's cells, and
 * the table with its cursor, edit buffer, presented order and change events. CreateDataSet turns
 * the FieldDefs into columns in Impl. Fields then read through ReadCell and write through
 * WriteCell into the per-column edit buffer, and Post copies only the dirty cells into the
 * columns. When an index is set, Post moves the record to its sorted place. Every change is
 * announced to the listeners. TableFiller bulk-fills a table that was just created and is still
 * empty, and Finish then builds the natural order and applies the index; TableCellView exposes the
 * columns directly for fast reads.
 */
#include "table/table_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "table/column_store.h"
#include "table/sort_index.h"
#include "text/collation.h"
#include "text/encoding.h"
#include "text/number_text.h"
#include "text/progress.h"

namespace zds {

namespace {

// Names are compared with letter case ignored by full Unicode case folding (text/collation).
bool SameText(std::string_view a, std::string_view b) {
    return text::SameTextIgnoringCase(a, b);
}

std::string Quoted(std::string_view s) {
    return "'" + std::string(s) + "'";
}

// The types CreateDataSet accepts for a field definition; any other type stops the creation before
// anything changes.
bool IsKnownFieldType(FieldType t) {
    return t == ftString || t == ftBoolean || t == ftFloat || IsIntegerType(t);
}

}  // namespace

using table_detail::CellValue;
using table_detail::Column;
using table_detail::FloatKey;
using table_detail::StoredStringText;
using table_detail::StringKey;
using BufCell = Table::BufCell;

// =============================================================================================

// A pending value of the record being edited or inserted; dirty once written.
struct Table::BufCell : table_detail::BasicCellValue<std::string> {
    // Set by WriteCell and cleared by Post, Edit and ResetBuffer; Post stores only dirty cells, so
    // on an inserted record an untouched column keeps whatever its storage holds for that record.
    bool dirty = false;

    // Lends the cell's parts as a CellValue, which is the form Column::Store and the readers of
    // the edit buffer take.
    CellValue View() const { return {type, null, b, i, f, s}; }
    void Set(const CellValue& v) {
        type = v.type;
        null = v.null;
        b = v.b;
        i = v.i;
        f = v.f;
        // The text is assigned into the cell's own string, so the buffer keeps its value after the
        // source value is gone.
        s.assign(v.s);
    }
};

// The table's storage and order, kept behind Table so that Swap can exchange all of it, including
// the listeners, with one pointer swap.
struct Table::Impl {
    bool created = false;
    std::vector<Column> cols;
    std::size_t recs = 0;  // physical records; deleted ones stay until the table is created again
    // Each entry is a physical record number; deleted records are dropped from here and from
    // `sorted` but stay in the columns.
    std::vector<std::uint32_t> natural;  // insertion order
    std::vector<std::uint32_t> sorted;   // presented order while an index is active
    // The column's position in `cols`, set by ApplyIndex or CreateDataSet; -1 means no index, so
    // Order() is `natural`.
    int sortCol = -1;                    // >= 0: `sorted` is the presented order
    bool sortDesc = false;
    // One cell per column, sized in CreateDataSet; it holds the values of the single record being
    // edited or inserted.
    std::vector<BufCell> buf;
    // Not owned; AddListener keeps each pointer at most once, and Emit calls them in this order.
    std::vector<TableListener*> listeners;

    // Rows seen by the user are positions in this vector: row r shows record Order()[r].
    std::vector<std::uint32_t>& Order() { return sortCol >= 0 ? sorted : natural; }
    const std::vector<std::uint32_t>& Order() const { return sortCol >= 0 ? sorted : natural; }

    // A linear search with case ignored; for columns "Name" and "Ort", both "ORT" and "ort" give
    // 1, and an unknown name gives -1.
    int ColumnOf(std::string_view name) const {
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (SameText(cols[i].name, name)) return static_cast<int>(i);
        }
        return -1;
    }

    void PushRecord() {
        // The limit keeps every record number and the count within uint32 with room to spare; the
        // throw comes before any column changes.
        if (recs >= std::numeric_limits<std::uint32_t>::max() - 1) throw Error("Zu viele Datensätze");
        ++recs;
        for (Column& c : cols) c.Resize(recs);
    }
    // Only RemovePending calls this, and only for the pending record, which is always the last
    // physical one, so no other record's cells are lost.
    void PopRecord() {
        --recs;
        for (Column& c : cols) c.Resize(recs);
    }

    // Ascending comparison of two records by the key column: null first.
    int CompareAsc(std::uint32_t a, std::uint32_t b) const {
        const Column& c = cols[static_cast<std::size_t>(sortCol)];
        const bool na = c.IsNull(a);
        const bool nb = c.IsNull(b);
        // Two nulls are equal; a null against a value gives -1 or 1, so in ascending order nulls
        // come first.
        if (na || nb) return na == nb ? 0 : na ? -1 : 1;
        switch (c.type) {
            case ftString:
                return text::CompareTexts(c.Str(a), c.Str(b));
            case ftFloat: {
                const auto ka = FloatKey(c.Float(a));
                const auto kb = FloatKey(c.Float(b));
                return ka < kb ? -1 : ka > kb ? 1 : 0;
            }
            case ftBoolean:
                // false sorts before true: false against true gives 0 - 1 = -1.
                return int(c.Bool(a)) - int(c.Bool(b));
            default:
                // Every other type that passes IsKnownFieldType is an integer type and is compared
                // through Int.
                return c.Int(a) < c.Int(b) ? -1 : c.Int(a) > c.Int(b) ? 1 : 0;
        }
    }
    int ComparePresented(std::uint32_t a, std::uint32_t b) const {
        // Negating the result also moves nulls to the end in descending order.
        return sortDesc ? -CompareAsc(a, b) : CompareAsc(a, b);
    }

    // The natural order sorted by column `col` (see SortRecords).
    std::vector<std::uint32_t> BuildSorted(int col, bool desc, const ProgressFn& progress) const {
        // Sorts the natural order, so the result is built from the records still in the table, in
        // their insertion order, with deleted records excluded.
        return table_detail::SortRecords(cols[static_cast<std::size_t>(col)], natural, desc, progress);
    }

    // Where record `rec` (not in `sorted`) belongs: after the records with smaller keys, among equal
    // keys by its natural position.
    std::size_t SortedPlace(std::uint32_t rec) const {
        // Needs `sorted` in presented order without `rec`; lo..hi is the run of records whose keys
        // equal rec's.
        auto less = [this](std::uint32_t x, std::uint32_t y) { return ComparePresented(x, y) < 0; };
        const auto lo = std::lower_bound(sorted.begin(), sorted.end(), rec, less);
        const auto hi = std::upper_bound(lo, sorted.end(), rec, less);
        // With no equal keys, or when rec is last in natural order (an appended record), it goes
        // after the whole run and no ranks are needed.
        if (lo == hi || natural.back() == rec) return static_cast<std::size_t>(hi - sorted.begin());
        // Maps each physical record to its position in natural order; this is only built when a
        // tie needs breaking, and entries for deleted records stay 0 and are never looked up.
        std::vector<std::uint32_t> rank(recs, 0);
        for (std::size_t i = 0; i < natural.size(); ++i) rank[natural[i]] = static_cast<std::uint32_t>(i);
        // Takes the equal run to be in natural order; in a run of records 5 and 2 at natural
        // positions 0 and 3, a rec at position 1 lands between them.
        const auto at = std::partition_point(lo, hi, [&](std::uint32_t x) { return rank[x] < rank[rec]; });
        return static_cast<std::size_t>(at - sorted.begin());
    }
};

// =============================================================================================
// Field definitions

void FieldDef::SetName(std::string name) {
    // The owner counts folded names, so a clash is found regardless of case. Renaming "Name" to
    // "NAME" is allowed: the key equals the current one, and 1 - 1 holder leaves none. The
    // duplicate check throws before any count or name changes.
    std::string key = text::CaseFolded(name);
    std::string current = text::CaseFolded(name_);
    auto& counts = owner_->folded_;
    const auto found = counts.find(key);
    const int holders = found == counts.end() ? 0 : found->second;
    if (holders - (key == current ? 1 : 0) > 0) throw Error("Doppelter Name '" + name + "' in TFieldDefs");
    // Releases the old name's count, and removes the entry at zero so the map holds only names in
    // use.
    if (const auto old = counts.find(current); old != counts.end() && --old->second == 0) counts.erase(old);
    ++counts[std::move(key)];
    // The name is kept as given, with its case; only the count uses the folded form.
    name_ = std::move(name);
}

// Every type change resets the size (20 for strings, 0 otherwise), so a size must be set after the
// type, as Finish does.
void FieldDef::SetDataType(FieldType type) {
    dataType_ = type;
    size_ = type == ftString ? 20 : 0;
}

// A new definition has an empty name, so it is counted under the empty folded key; that lets a
// later SetName find and release it.
FieldDef& FieldDefs::AddFieldDef() {
    defs_.push_back(std::unique_ptr<FieldDef>(new FieldDef(this)));
    ++folded_[std::string()];
    return *defs_.back();
}

int FieldDefs::IndexOf(std::string_view name) const {
    for (std::size_t i = 0; i < defs_.size(); ++i) {
        if (SameText(defs_[i]->name_, name)) return static_cast<int>(i);
    }
    return -1;
}

// =============================================================================================
// Fields

Field::Field(Table* table, int column, std::string name, FieldType type, int size)
    : table_(table), column_(column), name_(std::move(name)), type_(type), size_(size) {
    // The width in characters: the size for strings, 6 for booleans, 10 for the numeric types.
    displayWidth_ = type == ftString ? size : type == ftBoolean ? 6 : 10;
}

// A linear search by pointer through the table's current field list; gives -1 when the field is
// not in it.
int Field::Index() const {
    for (std::size_t i = 0; i < table_->fields_.size(); ++i) {
        if (table_->fields_[i].get() == this) return static_cast<int>(i);
    }
    return -1;
}

// The target is clamped, so with 3 fields an index of 7 moves the field to 2. Only the field order
// changes: column_ stays, so the field still reads the same column.
void Field::SetIndex(int index) {
    auto& fields = table_->fields_;
    const int from = Index();
    const int to = std::clamp(index, 0, static_cast<int>(fields.size()) - 1);
    if (from < 0 || from == to) return;
    auto moved = std::move(fields[static_cast<std::size_t>(from)]);
    fields.erase(fields.begin() + from);
    fields.insert(fields.begin() + to, std::move(moved));
    table_->Emit(TableEvent::FieldsMoved, from, to);
}

bool Field::IsNull() const {
    // Reads the DisplayRow override when one is active, else the cursor's row; on the row being
    // edited this is the buffer's value.
    return table_->ReadCell(table_->ReadRow(), column_).null;
}

void Field::Clear() {
    // Writes a null of the field's own type into the buffer; like every setter, it throws unless
    // the table is in edit or insert mode.
    table_->WriteCell(column_, CellValue{.type = type_});
}

std::string Field::AsString() const {
    return table_detail::TextOf(table_->ReadCell(table_->ReadRow(), column_));
}

// Converts the text to the field's type. For non-string fields an empty text means null, while a
// string field stores an empty text as a non-null value.
void Field::SetAsString(std::string_view text) {
    switch (type_) {
        case ftString: {
            // Valid UTF-8 goes straight to storage; other bytes are first repaired into valid
            // UTF-8, so stored String values are always valid UTF-8.
            if (text::IsValidUtf8(text))
                return table_->WriteCell(
                    column_, {.type = ftString, .null = false, .s = StoredStringText(text, size_)});
            const std::string repaired = text::RepairUtf8(text);
            return table_->WriteCell(
                column_, {.type = ftString, .null = false, .s = StoredStringText(repaired, size_)});
        }
        case ftFloat: {
            if (text.empty()) return Clear();
            const auto v = text::ParseFloat(text);
            if (!v) throw Error(Quoted(text) + " ist kein gültiger Gleitkommawert");
            return SetAsFloat(*v);
        }
        case ftBoolean: {
            if (text.empty()) return Clear();
            if (const auto v = text::ParseBooleanWord(text)) return SetAsBoolean(*v);
            throw Error(Quoted(text) + " ist kein gültiger boolescher Wert");
        }
        default: {
            if (text.empty()) return Clear();
            const auto v = text::ParseInt32(text);
            if (!v) throw Error(Quoted(text) + " ist kein gültiger Integerwert");
            return SetAsInteger(*v);
        }
    }
}

// Reads through the same row choice as IsNull, and converts the cell with table_detail::IntegerOf
// whatever its type.
std::int32_t Field::AsInteger() const {
    return table_detail::IntegerOf(table_->ReadCell(table_->ReadRow(), column_));
}

// Converts and stores an integer. Strings get its text, floats its value and booleans
// nonzero-as-true; integer fields store it directly, with only ftSmallint checked for range.
void Field::SetAsInteger(std::int32_t value) {
    switch (type_) {
        case ftString:
            return SetAsString(text::IntegerText(value));
        case ftFloat:
            return SetAsFloat(value);
        case ftBoolean:
            return SetAsBoolean(value != 0);
        default: {
            // Only smallint has a narrower range; the other integer types take any int32.
            if (type_ == ftSmallint && (value < -32768 || value > 32767)) {
                throw Error(std::to_string(value) + " ist kein gültiger Wert für das Feld '" + name_ +
                            "'. Der erlaubte Bereich ist -32768 bis 32767");
            }
            table_->WriteCell(column_, {.type = type_, .null = false, .i = value});
        }
    }
}

double Field::AsFloat() const {
    return table_detail::FloatOf(table_->ReadCell(table_->ReadRow(), column_));
}

// Rejects infinity and NaN for every field type, including string and boolean fields, before
// converting as SetAsInteger does.
void Field::SetAsFloat(double value) {
    // A value without a number text (infinity, NaN) would make the saved file unreadable.
    if (!std::isfinite(value)) {
        throw Error(Quoted(std::isnan(value) ? "NAN"
                           : value > 0       ? "INF"
                                             : "-INF") +
                    " ist kein gültiger Gleitkommawert");
    }
    switch (type_) {
        case ftFloat:
            return table_->WriteCell(column_, {.type = ftFloat, .null = false, .f = value});
        case ftString:
            return SetAsString(text::FloatText(value));
        case ftBoolean:
            return SetAsBoolean(value != 0);
        default: {
            // nearbyint follows the current rounding mode; with the default mode 2.5 gives 2 and
            // 3.5 gives 4. The range check comes before the cast because converting an
            // out-of-range double to int32 is undefined, so 3e9 throws instead.
            const double r = std::nearbyint(value);
            if (r < -2147483648.0 || r > 2147483647.0) {
                throw Error(text::FloatText(value) + " ist kein gültiger Wert für das Feld '" + name_ +
                            "'. Der erlaubte Bereich ist -2147483648 bis 2147483647");
            }
            // Goes through SetAsInteger so a smallint field also gets its narrower range check.
            return SetAsInteger(static_cast<std::int32_t>(r));
        }
    }
}

bool Field::AsBoolean() const {
    return table_detail::BooleanOf(table_->ReadCell(table_->ReadRow(), column_));
}

void Field::SetAsBoolean(bool value) {
    switch (type_) {
        case ftBoolean:
            return table_->WriteCell(column_, {.type = ftBoolean, .null = false, .b = value});
        case ftString:
            // A string field receives the words "true" and "false"; the other types go through the
            // numeric setters as 1 or 0.
            return SetAsString(value ? "true" : "false");
        case ftFloat:
            return SetAsFloat(value ? 1 : 0);
        default:
            return SetAsInteger(value ? 1 : 0);
    }
}

// An OnGetText handler fully replaces AsString. The handler takes a non-const Field, hence the
// const_cast on this const method.
std::string Field::Text(bool displayText) const {
    if (OnGetText) {
        std::string text;
        OnGetText(const_cast<Field&>(*this), text, displayText);
        return text;
    }
    return AsString();
}

// An OnSetText handler fully replaces the parsing; the handler has to store the value itself, for
// example through SetAsString.
void Field::SetText(std::string_view text) {
    if (OnSetText) {
        OnSetText(*this, text);
        return;
    }
    SetAsString(text);
}

// =============================================================================================
// Table

Table::Table(std::string name) : name_(std::move(name)), impl_(std::make_unique<Impl>()) {}

Table::~Table() = default;

// Builds the error, prefixed with the table's name, but does not throw it; callers write `throw
// Fail(...)`.
Error Table::Fail(std::string_view message) const {
    return Error(name_ + ": " + std::string(message));
}

void Table::CheckActive() const {
    if (state_ == dsInactive) throw Fail("Operation bei geschlossener Datenmenge nicht möglich");
}

// For CursorMoved the two numbers are the new row and the old row; for RowsInserted and
// RowsRemoved they are the row and the count.
void Table::Emit(TableEvent::Kind kind, int row, int count) {
    if (impl_->listeners.empty()) return;
    const TableEvent event{kind, row, count};
    // Iterates over a copy so a listener that removes itself, or another listener, does not
    // disturb the loop.
    const auto listeners = impl_->listeners;  // a listener may remove itself
    for (TableListener* l : listeners) l->TableChanged(event);
}

void Table::SetState(DataSetState state) {
    if (state_ == state) return;
    state_ = state;
    Emit(TableEvent::StateChanged);
}

// Sends no event; each caller emits Reset or sets the cursor itself afterwards.
void Table::ResetCursor(DataSetState state) {
    state_ = state;
    cursor_ = -1;
    displayRow_ = -1;
    eof_ = bof_ = true;
    modified_ = false;
}

// Emits only on a real change, passing the new row and then the old one.
void Table::SetCursor(int row) {
    if (cursor_ == row) return;
    const int old = cursor_;
    cursor_ = row;
    Emit(TableEvent::CursorMoved, row, old);
}

// Replaces every Field with a new one per column, in column order. Pointers to the old fields,
// their handlers and any field order set with SetIndex are all gone.
void Table::MakeFields() {
    fields_.clear();
    for (std::size_t i = 0; i < impl_->cols.size(); ++i) {
        const Column& c = impl_->cols[i];
        fields_.push_back(
            std::unique_ptr<Field>(new Field(this, static_cast<int>(i), c.name, c.type, c.size)));
    }
}

// Checks every definition and the index before touching the table, so a throw leaves it as it was.
// On success the table is active and empty, every earlier record is dropped, and the cursor is at
// -1.
void Table::CreateDataSet() {
    if (Active()) throw Fail("Operation bei geöffneter Datenmenge nicht möglich");
    if (fieldDefs_.Count() == 0)
        throw Fail("Es wurden keine Felder definiert.  Datenmenge kann nicht erzeugt werden");
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        const FieldDef& d = fieldDefs_.Items(i);
        if (d.Name().empty()) throw Fail("Feld " + std::to_string(i + 1) + " hat keinen Namen");
        if (!IsKnownFieldType(d.DataType()))
            throw Fail("Feld '" + d.Name() + "' hat einen ungültigen Datentyp");
        if (d.DataType() == ftString && d.Size() < 0) {
            throw Fail("Ungültige Größe " + std::to_string(d.Size()) + " für das Feld '" + d.Name() + "'");
        }
    }
    std::vector<Column> cols(static_cast<std::size_t>(fieldDefs_.Count()));
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        const FieldDef& d = fieldDefs_.Items(i);
        Column& c = cols[static_cast<std::size_t>(i)];
        c.name = d.Name();
        c.type = d.DataType();
        c.size = d.DataType() == ftString ? d.Size() : 0;
    }
    int sortCol = -1;
    bool sortDesc = false;
    if (!indexName_.empty()) {
        const IndexDef* def = FindIndexDef(indexName_);
        if (!def) throw Fail("Index '" + indexName_ + "' nicht gefunden");
        // ColumnOf is an Impl member, so a scratch Impl holding a copy of the new columns resolves
        // the index field without changing the live table.
        Impl probe;
        probe.cols = cols;
        sortCol = probe.ColumnOf(def->Fields);
        if (sortCol < 0) throw Fail("Das Feld '" + def->Fields + "' wurde nicht gefunden");
        sortDesc = def->Descending;
    }
    Impl& m = *impl_;
    m.cols = std::move(cols);
    m.created = true;
    m.recs = 0;
    m.natural.clear();
    m.natural.shrink_to_fit();
    m.sorted.clear();
    m.sorted.shrink_to_fit();
    m.sortCol = sortCol;
    m.sortDesc = sortDesc;
    // The buffer gets one cell per column.
    m.buf.assign(m.cols.size(), BufCell{});
    MakeFields();
    ResetCursor(dsBrowse);
    Emit(TableEvent::Reset);
}

const IndexDef* Table::FindIndexDef(std::string_view name) const {
    for (const IndexDef& d : indexDefs_) {
        if (SameText(d.Name, name)) return &d;
    }
    return nullptr;
}

// Makes the presented order follow indexName_, keeping the cursor on its record. When the sort is
// stopped (Cancelled) or fails, the order is as it was.
void Table::ApplyIndex(const ProgressFn& progress) {
    Impl& m = *impl_;
    if (!m.created) return;
    const int oldCursor = cursor_;
    // When there is no cursor the 0 is only a placeholder; it is never looked up, because
    // oldCursor < 0.
    const std::uint32_t rec = cursor_ >= 0 ? m.Order()[static_cast<std::size_t>(cursor_)] : 0;
    int col = -1;
    bool desc = false;
    if (!indexName_.empty()) {
        const IndexDef* def = FindIndexDef(indexName_);
        if (!def) throw Fail("Index '" + indexName_ + "' nicht gefunden");
        col = m.ColumnOf(def->Fields);
        if (col < 0) throw Fail("Das Feld '" + def->Fields + "' wurde nicht gefunden");
        desc = def->Descending;
    }
    std::vector<std::uint32_t> sorted;
    if (col >= 0) sorted = m.BuildSorted(col, desc, progress);
    m.sortCol = col;
    m.sortDesc = desc;
    m.sorted = std::move(sorted);
    if (!Active()) return;
    if (oldCursor >= 0) {
        const auto& order = m.Order();
        // A linear search in the new order for the record that was under the cursor.
        cursor_ = static_cast<int>(std::find(order.begin(), order.end(), rec) - order.begin());
    }
    Emit(TableEvent::OrderChanged);
    if (cursor_ != oldCursor) Emit(TableEvent::CursorMoved, cursor_, oldCursor);
}

void Table::ClearIndexDefs() {
    // A pending edit is posted or given up first, because the presented order may change under it.
    if (Active()) CheckBrowseMode();
    indexDefs_.clear();
    if (!indexName_.empty()) {
        indexName_.clear();
        ApplyIndex();
    }
}

// The index field is checked against the columns only when the table was created; otherwise
// ApplyIndex returns at once and the check waits until CreateDataSet.
void Table::SetIndexName(std::string_view name, const ProgressFn& progress) {
    if (Active()) CheckBrowseMode();
    if (name.empty()) {
        if (indexName_.empty()) return;
        indexName_.clear();
        ApplyIndex();
        return;
    }
    const IndexDef* def = FindIndexDef(name);
    if (!def) throw Fail("Index '" + std::string(name) + "' nicht gefunden");
    if (impl_->created && impl_->ColumnOf(def->Fields) < 0) {
        throw Fail("Das Feld '" + def->Fields + "' wurde nicht gefunden");
    }
    std::string previous = std::exchange(indexName_, std::string(name));
    try {
        ApplyIndex(progress);
    } catch (...) {
        // ApplyIndex changes nothing before it succeeds, so restoring the name is enough to keep
        // name and order in step.
        indexName_ = std::move(previous);  // the order has not changed
        throw;
    }
}

// Adding under an existing name replaces that definition and, when it is the active index,
// reorders at once; a new name only records the definition.
void Table::AddIndex(std::string_view name, std::string_view fields, unsigned options) {
    if (Active()) CheckBrowseMode();
    if (name.empty()) throw Fail("Ein Index braucht einen Namen");
    if (impl_->created && impl_->ColumnOf(fields) < 0) {
        throw Fail("Das Feld '" + std::string(fields) + "' wurde nicht gefunden");
    }
    IndexDef def{std::string(name), std::string(fields), (options & ixDescending) != 0};
    for (IndexDef& d : indexDefs_) {
        if (SameText(d.Name, name)) {  // a new definition replaces the old one of that name
            d = std::move(def);
            if (SameText(indexName_, name)) ApplyIndex();
            return;
        }
    }
    indexDefs_.push_back(std::move(def));
}

void Table::DeleteIndex(std::string_view name) {
    if (Active()) CheckBrowseMode();
    if (name.empty()) return;  // "no index" has nothing to remove
    const auto it = std::find_if(indexDefs_.begin(), indexDefs_.end(),
                                 [&](const IndexDef& d) { return SameText(d.Name, name); });
    if (it == indexDefs_.end()) throw Fail("Index '" + std::string(name) + "' nicht gefunden");
    const bool active = SameText(indexName_, name);
    indexDefs_.erase(it);
    if (active) {
        indexName_.clear();
        ApplyIndex();
    }
}

// The columns outlive Close, so Open shows the same records again, in new Field objects.
// ResetCursor runs first so that Active() is true and the cursor is -1 while ApplyIndex rebuilds
// the order.
void Table::Open() {
    if (Active()) return;
    if (!impl_->created) throw Fail("Die Datenmenge wurde noch nicht erzeugt");
    MakeFields();
    ResetCursor(dsBrowse);
    ApplyIndex();
    const int count = RecordCount();
    cursor_ = count > 0 ? 0 : -1;
    eof_ = count == 0;
    bof_ = true;
    Emit(TableEvent::Reset);
}

void Table::Close() {
    if (!Active()) return;
    // A pending insert leaves the table; a pending edit is simply dropped, since ResetCursor
    // clears modified_ and the buffer is not stored.
    if (state_ == dsInsert) RemovePending();
    fields_.clear();
    ResetCursor(dsInactive);
    Emit(TableEvent::Reset);
}

Field* Table::FindField(std::string_view name) {
    for (auto& f : fields_) {
        if (SameText(f->FieldName(), name)) return f.get();
    }
    return nullptr;
}

Field& Table::FieldByName(std::string_view name) {
    if (Field* f = FindField(name)) return *f;
    throw Fail("Das Feld '" + std::string(name) + "' wurde nicht gefunden");
}

// Counts the presented order, so deleted records are not included, and an inactive table counts 0.
int Table::RecordCount() const {
    return Active() ? static_cast<int>(impl_->Order().size()) : 0;
}

// ---------------------------------------------------------------------------------------------
// Cursor

// Takes the pending record out of the table (an insert given up): it is always the last physical
// record. Returns its row.
int Table::RemovePending() {
    Impl& m = *impl_;
    const int row = cursor_;
    const std::uint32_t rec = static_cast<std::uint32_t>(m.recs - 1);
    auto& order = m.Order();
    order.erase(order.begin() + row);
    // With an index the record sits at the cursor's row in `sorted`, and somewhere else in
    // `natural`, so it must be removed from both.
    if (m.sortCol >= 0) m.natural.erase(std::find(m.natural.begin(), m.natural.end(), rec));
    m.PopRecord();
    modified_ = false;
    return row;
}

// The implicit post: stores a changed pending record, gives up an unchanged one. Returns the row of
// an inserted record that was given up (it has left the table), else -1.
int Table::CheckBrowseMode() {
    if (state_ != dsEdit && state_ != dsInsert) return -1;
    if (modified_) {
        Post();
        return -1;
    }
    const bool inserting = state_ == dsInsert;
    const int row = cursor_;
    Cancel();
    return inserting ? row : -1;
}

void Table::First() {
    CheckActive();
    // Any pending record is posted or given up first, so the count is taken after it has settled.
    CheckBrowseMode();
    const int count = RecordCount();
    SetCursor(count > 0 ? 0 : -1);
    bof_ = true;
    eof_ = count == 0;
}

void Table::Last() {
    CheckActive();
    CheckBrowseMode();
    const int count = RecordCount();
    SetCursor(count - 1);
    eof_ = true;
    bof_ = count == 0;
}

void Table::Next() {
    CheckActive();
    const int removed = CheckBrowseMode();
    const int count = RecordCount();
    bof_ = count == 0;
    if (removed >= 0) {
        // The record below the given-up one has moved up into its row.
        eof_ = removed >= count;
        // For example, if row 4 is given up and 4 records remain, eof becomes true and the cursor
        // goes to row 3.
        SetCursor(std::min(removed, count - 1));
        return;
    }
    if (cursor_ + 1 < count) {
        SetCursor(cursor_ + 1);
        eof_ = false;
    } else {
        eof_ = true;
    }
}

void Table::Prior() {
    CheckActive();
    const int removed = CheckBrowseMode();
    const int count = RecordCount();
    eof_ = count == 0;
    if (removed >= 0) {
        bof_ = removed == 0;
        // The cursor goes to the row above the given-up record, or to row 0 when that record was
        // first.
        SetCursor(count == 0 ? -1 : std::max(0, removed - 1));
        return;
    }
    if (cursor_ > 0) {
        SetCursor(cursor_ - 1);
        bof_ = false;
    } else {
        bof_ = true;
    }
}

// `row` is given in the order before the pending record is settled, so it is shifted to keep
// naming the same record. For example, when Post moves a record from row 2 to row 5, a requested
// row 4 becomes 3 and row 6 stays 6; when it moves from 5 to 2, row 3 becomes 4.
void Table::MoveTo(int row) {
    CheckActive();
    if (row == cursor_) return;
    if (state_ == dsEdit || state_ == dsInsert) {
        const int from = cursor_;
        if (modified_) {
            Post();  // may move the record to its sorted place
            const int to = cursor_;
            if (row > from) --row;
            if (row >= to && to != from) ++row;
            // If the record stayed, the first decrement was wrong for rows after it, so it is
            // reversed: with from = to = 2, row 4 goes to 3 and back to 4.
            if (from == to && row >= from) ++row;  // undo the shift when the record stayed
        } else {
            const int removed = CheckBrowseMode();
            // Giving up an unchanged insert removes its row, so the rows below it move up by one.
            if (removed >= 0 && row > removed) --row;
        }
    }
    const int count = RecordCount();
    // Out-of-range targets are clamped; MoveTo sets eof and bof only when the table is empty.
    SetCursor(count == 0 ? -1 : std::clamp(row, 0, count - 1));
    eof_ = bof_ = count == 0;
}

// ---------------------------------------------------------------------------------------------
// Editing

void Table::ResetBuffer() {
    for (BufCell& c : impl_->buf) {
        c.null = true;
        c.dirty = false;
        c.s.clear();
    }
}

// The record is added physically and at the end of both orders. RowsInserted is sent before the
// state change, so listeners already see the larger count when they hear of dsInsert.
void Table::Append() {
    CheckActive();
    CheckBrowseMode();
    Impl& m = *impl_;
    m.PushRecord();
    const auto rec = static_cast<std::uint32_t>(m.recs - 1);
    m.natural.push_back(rec);
    if (m.sortCol >= 0) m.sorted.push_back(rec);
    ResetBuffer();
    modified_ = false;
    const int row = RecordCount() - 1;
    Emit(TableEvent::RowsInserted, row, 1);
    eof_ = bof_ = false;
    SetState(dsInsert);
    SetCursor(row);
}

// The new record takes the cursor's row, or row 0 on an empty table. With an index this place in
// `sorted` is temporary; Post moves the record to its sorted place.
void Table::Insert() {
    CheckActive();
    CheckBrowseMode();
    Impl& m = *impl_;
    const int row = std::max(cursor_, 0);
    // Read before PushRecord, so it names the record that was at the cursor.
    const std::uint32_t atRec = cursor_ >= 0 ? m.Order()[static_cast<std::size_t>(cursor_)] : 0;
    m.PushRecord();
    const auto rec = static_cast<std::uint32_t>(m.recs - 1);
    if (m.sortCol >= 0) {
        // In insertion order the new record goes before the record at the cursor.
        const auto at = cursor_ >= 0 ? std::find(m.natural.begin(), m.natural.end(), atRec) : m.natural.end();
        m.natural.insert(at, rec);
        m.sorted.insert(m.sorted.begin() + row, rec);
    } else {
        m.natural.insert(m.natural.begin() + row, rec);
    }
    ResetBuffer();
    modified_ = false;
    Emit(TableEvent::RowsInserted, row, 1);
    eof_ = bof_ = false;
    // The new record takes the cursor's row; only on an empty table does the cursor's row change.
    const int oldCursor = cursor_;
    cursor_ = row;
    SetState(dsInsert);
    if (oldCursor != row) Emit(TableEvent::CursorMoved, row, oldCursor);
}

// Copies the stored values into the buffer, all clean, so reads show the stored record until a
// field is written. On an empty table Edit starts an insert instead.
void Table::Edit() {
    CheckActive();
    if (state_ == dsEdit || state_ == dsInsert) return;
    if (RecordCount() == 0) {
        Insert();
        return;
    }
    Impl& m = *impl_;
    const std::uint32_t rec = m.Order()[static_cast<std::size_t>(cursor_)];
    for (std::size_t i = 0; i < m.cols.size(); ++i) {
        m.buf[i].Set(m.cols[i].Value(rec));
        m.buf[i].dirty = false;
    }
    modified_ = false;
    SetState(dsEdit);
}

// Stores the dirty cells and returns to browse mode. With an index, an insert or a changed key
// column moves the record to its sorted place. Events come in the order RowMoved, RowChanged,
// CursorMoved.
void Table::Post() {
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert)
        throw Fail("Datenmenge weder im Editier- noch im Einfügemodus");
    Impl& m = *impl_;
    const int from = cursor_;
    const std::uint32_t rec = m.Order()[static_cast<std::size_t>(from)];
    const bool inserted = state_ == dsInsert;
    const bool keyChanged = m.sortCol >= 0 && (inserted || m.buf[static_cast<std::size_t>(m.sortCol)].dirty);
    for (std::size_t i = 0; i < m.cols.size(); ++i) {
        BufCell& b = m.buf[i];
        if (!b.dirty) continue;
        m.cols[i].Store(rec, b.View());
        b.dirty = false;
    }
    modified_ = false;
    int to = from;
    if (keyChanged) {
        // The record must be out of `sorted` before SortedPlace searches it, or the binary search
        // would meet the record itself.
        m.sorted.erase(m.sorted.begin() + from);
        to = static_cast<int>(m.SortedPlace(rec));
        m.sorted.insert(m.sorted.begin() + to, rec);
    }
    cursor_ = to;
    SetState(dsBrowse);
    if (to != from) Emit(TableEvent::RowMoved, from, to);
    Emit(TableEvent::RowChanged, to);
    if (to != from) Emit(TableEvent::CursorMoved, to, from);
}

// Cancelling an edit drops the buffer and keeps the cursor. Cancelling an insert removes the
// record; the cursor then stays on the same row, now showing the next record, or moves up when the
// removed record was last.
void Table::Cancel() {
    CheckActive();
    if (state_ == dsEdit) {
        ResetBuffer();
        modified_ = false;
        SetState(dsBrowse);
        Emit(TableEvent::RowChanged, cursor_);
        return;
    }
    if (state_ != dsInsert) return;
    const int row = RemovePending();
    const int oldCursor = cursor_;
    const int count = RecordCount();
    cursor_ = count == 0 ? -1 : std::min(row, count - 1);
    eof_ = bof_ = count == 0;
    Emit(TableEvent::RowsRemoved, row, 1);
    SetState(dsBrowse);
    if (cursor_ != oldCursor) Emit(TableEvent::CursorMoved, cursor_, oldCursor);
}

// The record leaves the presented and natural orders only; its cells stay in the columns, and recs
// is unchanged.
void Table::Delete() {
    CheckActive();
    if (state_ == dsInsert) {  // deleting a record that was never stored is giving it up
        Cancel();
        return;
    }
    if (RecordCount() == 0) throw Fail("Löschen nicht möglich: Die Datenmenge ist leer");
    if (state_ == dsEdit) {
        ResetBuffer();
        modified_ = false;
        SetState(dsBrowse);
    }
    Impl& m = *impl_;
    const int row = cursor_;
    auto& order = m.Order();
    const std::uint32_t rec = order[static_cast<std::size_t>(row)];
    order.erase(order.begin() + row);
    if (m.sortCol >= 0) m.natural.erase(std::find(m.natural.begin(), m.natural.end(), rec));
    const int count = RecordCount();
    cursor_ = count == 0 ? -1 : std::min(row, count - 1);
    eof_ = bof_ = count == 0;
    Emit(TableEvent::RowsRemoved, row, 1);
    if (cursor_ != row) Emit(TableEvent::CursorMoved, cursor_, row);
}

// ---------------------------------------------------------------------------------------------
// Cell access

int Table::ReadRow() const {
    // A row set through DisplayRow wins over the cursor; this is how Field getters read rows other
    // than the current one.
    return displayRow_ >= 0 ? displayRow_ : cursor_;
}

// A row's cell: the edit buffer's value on the row being edited or inserted, else the stored one.
// Throws for rows outside.
CellValue Table::ReadCell(int row, int col) const {
    CheckActive();
    // With no cursor and no display row there is nothing to read, and an empty CellValue is
    // returned as the null value.
    if (row < 0 && displayRow_ < 0) return {};  // empty table
    const Impl& m = *impl_;
    const auto at = static_cast<std::size_t>(col);
    if (row == cursor_ && (state_ == dsEdit || state_ == dsInsert)) return m.buf[at].View();
    if (row < 0 || static_cast<std::size_t>(row) >= m.Order().size()) {
        throw Fail("Datensatz " + std::to_string(row) + " nicht gefunden");
    }
    return m.cols[at].Value(m.Order()[static_cast<std::size_t>(row)]);
}

// Every write marks the cell dirty and sends RowChanged, even when the value is unchanged.
void Table::WriteCell(int col, const CellValue& value) {
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert)
        throw Fail("Datenmenge weder im Editier- noch im Einfügemodus");
    BufCell& b = impl_->buf[static_cast<std::size_t>(col)];
    b.Set(value);
    b.dirty = true;
    modified_ = true;
    Emit(TableEvent::RowChanged, cursor_);
}

// Translates a field position, which may have been changed by Field::SetIndex, into the column it
// reads.
int Table::ColumnAt(int field) const {
    CheckActive();
    if (field < 0 || static_cast<std::size_t>(field) >= fields_.size()) {
        throw Fail("Feld " + std::to_string(field) + " nicht gefunden");
    }
    return fields_[static_cast<std::size_t>(field)]->column_;
}

bool Table::IsNullAt(int row, int field) const {
    return ReadCell(CheckedRow(row), ColumnAt(field)).null;
}
std::string_view Table::StringAt(int row, int field) const {
    return ReadCell(CheckedRow(row), ColumnAt(field)).s;
}
std::string Table::AsStringAt(int row, int field) const {
    return table_detail::TextOf(ReadCell(CheckedRow(row), ColumnAt(field)));
}
std::int32_t Table::IntegerAt(int row, int field) const {
    return table_detail::IntegerOf(ReadCell(CheckedRow(row), ColumnAt(field)));
}
double Table::FloatAt(int row, int field) const {
    return table_detail::FloatOf(ReadCell(CheckedRow(row), ColumnAt(field)));
}
bool Table::BooleanAt(int row, int field) const {
    return table_detail::BooleanOf(ReadCell(CheckedRow(row), ColumnAt(field)));
}

// Unlike ReadCell, this also rejects rows past the count, and the check comes before any
// display-row or buffer handling.
int Table::CheckedRow(int row) const {
    CheckActive();
    if (row < 0 || row >= RecordCount()) throw Fail("Datensatz " + std::to_string(row) + " nicht gefunden");
    return row;
}

// Scoped override of the row the Field getters read; the previous value is saved so overrides nest
// and are undone in reverse order.
Table::DisplayRow::DisplayRow(Table& table, int row) : table_(table), saved_(table.displayRow_) {
    table.displayRow_ = row;
}

Table::DisplayRow::~DisplayRow() {
    table_.displayRow_ = saved_;
}

// ---------------------------------------------------------------------------------------------

void Table::Swap(Table& other) {
    if (this == &other) return;
    std::swap(fieldDefs_.defs_, other.fieldDefs_.defs_);
    std::swap(fieldDefs_.folded_, other.fieldDefs_.folded_);
    for (auto& d : fieldDefs_.defs_) d->owner_ = &fieldDefs_;
    for (auto& d : other.fieldDefs_.defs_) d->owner_ = &other.fieldDefs_;
    std::swap(indexDefs_, other.indexDefs_);
    std::swap(indexName_, other.indexName_);
    std::swap(fields_, other.fields_);
    for (auto& f : fields_) f->table_ = this;
    for (auto& f : other.fields_) f->table_ = &other;
    std::swap(state_, other.state_);
    std::swap(cursor_, other.cursor_);
    std::swap(displayRow_, other.displayRow_);
    std::swap(eof_, other.eof_);
    std::swap(bof_, other.bof_);
    std::swap(modified_, other.modified_);
    std::swap(impl_, other.impl_);
    // Listeners live in Impl, so swapping impl_ would carry them along; swapping them back keeps
    // each table's own listeners.
    std::swap(impl_->listeners, other.impl_->listeners);
    Emit(TableEvent::Reset);
    other.Emit(TableEvent::Reset);
}

// Adding a listener twice has no effect; the table does not own it, and it must be removed before
// it is destroyed.
void Table::AddListener(TableListener* listener) {
    auto& l = impl_->listeners;
    if (std::find(l.begin(), l.end(), listener) == l.end()) l.push_back(listener);
}

void Table::RemoveListener(TableListener* listener) {
    auto& l = impl_->listeners;
    l.erase(std::remove(l.begin(), l.end(), listener), l.end());
}

// =============================================================================================
// TableFiller

TableFiller::TableFiller(Table& table, std::size_t records) : table_(table), records_(records) {
    Table::Impl& m = *table.impl_;
    if (table.state_ != dsBrowse || !m.created || m.recs != 0) {
        throw table.Fail("Operation nur bei einer leeren, neu erzeugten Datenmenge möglich");
    }
    if (records >= std::numeric_limits<std::uint32_t>::max() - 1) throw table.Fail("Zu viele Datensätze");
    for (Column& c : m.cols) c.Resize(records);
}

// Without Finish, for example when loading throws, the columns are emptied and the table is left
// created and empty.
TableFiller::~TableFiller() {
    if (finished_) return;
    Table::Impl& m = *table_.impl_;
    for (Column& c : m.cols) c.Clear();
    m.recs = 0;
}

int TableFiller::ColumnCount() const {
    return static_cast<int>(table_.impl_->cols.size());
}

FieldType TableFiller::ColumnType(int column) const {
    return table_.impl_->cols.at(static_cast<std::size_t>(column)).type;
}

// Writes straight into the column at a physical record number and marks the cell non-null,
// bypassing the buffer, the events and the order.
void TableFiller::SetString(int column, std::size_t record, std::string_view utf8) {
    Column& c = table_.impl_->cols[static_cast<std::size_t>(column)];
    c.SetStr(record, StoredStringText(utf8, c.size));
    c.SetNull(record, false);
}

void TableFiller::SetStringWithoutNul(int column, std::size_t record, std::string_view utf8) {
    Column& c = table_.impl_->cols[static_cast<std::size_t>(column)];
    c.SetStr(record, StoredStringText(utf8, c.size, false));
    c.SetNull(record, false);
}

void TableFiller::SetFloat(int column, std::size_t record, double value) {
    Column& c = table_.impl_->cols[static_cast<std::size_t>(column)];
    c.SetFloat(record, value);
    c.SetNull(record, false);
}

void TableFiller::SetInteger(int column, std::size_t record, std::int32_t value) {
    Column& c = table_.impl_->cols[static_cast<std::size_t>(column)];
    c.SetInt(record, value);
    c.SetNull(record, false);
}

void TableFiller::SetBoolean(int column, std::size_t record, bool value) {
    Column& c = table_.impl_->cols[static_cast<std::size_t>(column)];
    c.SetBool(record, value);
    c.SetNull(record, false);
}

// Changes the number of records Finish will publish; the same limit applies as for PushRecord.
void TableFiller::Resize(std::size_t records) {
    if (records >= std::numeric_limits<std::uint32_t>::max() - 1) throw table_.Fail("Zu viele Datensätze");
    for (Column& c : table_.impl_->cols) c.Resize(records);
    records_ = records;
}

// Drops all the column's storage and gives it the new type, with the largest string size for text.
// reshaped_ makes Finish bring the field definitions and the fields in line with the column.
void TableFiller::SetColumnType(int column, FieldType type) {
    Column& c = table_.impl_->cols.at(static_cast<std::size_t>(column));
    if (c.type == type) return;
    c.floats.Clear();
    c.ints.Clear();
    c.bools.Clear();
    c.refs.Clear();
    c.text.Clear();
    c.type = type;
    c.size = type == ftString ? kMaxStringSize : 0;
    c.Resize(records_);  // the null bits stay set: the column held only nulls
    reshaped_ = true;
}

// Only marks the change; the definitions follow in Finish.
void TableFiller::SetColumnSize(int column, int size) {
    Column& c = table_.impl_->cols.at(static_cast<std::size_t>(column));
    if (c.size == size) return;
    c.size = size;
    reshaped_ = true;
}

// Publishes the filled records in physical order as the natural order, then applies the index. The
// cursor is set to -1 first so that ApplyIndex does not look up a record, and the cursor goes to
// row 0 afterwards.
void TableFiller::Finish() {
    Table& t = table_;
    Table::Impl& m = *t.impl_;
    for (Column& c : m.cols) c.Trim();
    if (reshaped_) {
        // The definitions and fields follow the columns' settled types and sizes.
        for (std::size_t i = 0; i < m.cols.size(); ++i) {
            // SetDataType resets the size, so the string size is set after it.
            FieldDef& d = t.fieldDefs_.Items(static_cast<int>(i));
            d.SetDataType(m.cols[i].type);
            if (m.cols[i].type == ftString) d.SetSize(m.cols[i].size);
        }
        t.MakeFields();
    }
    m.recs = records_;
    m.natural.resize(records_);
    std::iota(m.natural.begin(), m.natural.end(), std::uint32_t{0});
    // Set before ApplyIndex, so the destructor keeps the records even if applying the index
    // throws.
    finished_ = true;
    t.cursor_ = -1;
    t.ApplyIndex();
    t.cursor_ = records_ > 0 ? 0 : -1;
    t.eof_ = records_ == 0;
    t.bof_ = true;
    t.Emit(TableEvent::Reset);
}

// =============================================================================================
// TableCellView

TableCellView::TableCellView(const Table& table) {
    table.CheckActive();
    const Table::Impl& m = *table.impl_;
    for (const auto& f : table.fields_) {
        const Column& c = m.cols[static_cast<std::size_t>(f->column_)];
        cols_.push_back({c.type, c.nulls.data(), c.floats.Data(), c.ints.Data(), c.bools.Data(), &c});
    }
    order_ = m.Order().data();
    rows_ = static_cast<int>(m.Order().size());
}

// `row` is a presented row, mapped through the order to the physical record.
std::string_view TableCellView::StringAt(int row, int field) const {
    return Col(field).column->Str(order_[row]);
}

}  // namespace zds
