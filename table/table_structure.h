#pragma once
// A table's structure as the new-table dialog and the structure editor show it: fields defined from rows
// of texts (name, type text, size text), and the structure change that rebuilds a table in a changed
// structure, carrying its records column by column and converting the values whose type changed.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "table/table_model.h"
#include "text/progress.h"

namespace zds {

// The size cell of a row whose type has no size.
inline constexpr std::string_view kNoSizeText = "-----";
// A new String row's size.
inline constexpr std::string_view kDefaultSizeText = "32";

// The dialogs' name of a field type: "String", "Integer" (Smallint and AutoInc too), "Number", "Boolean".
std::string_view TypeText(FieldType type);

// A size cell read as a decimal whole number: an optional sign and digits, nothing else, within the 32-bit
// range. Anything else throws "'<text>' ist kein gültiger Integerwert".
int SizeFromText(std::string_view text);

// Appends one field definition: the name taken as it is, the type, and for a String its size (any other
// type has none, and `size` is not read). Every field a table is given is defined here, whether from a
// dialog's row, a loaded file or an imported sheet. The definitions refuse a name they already hold (letter
// case ignored); CreateDataSet refuses an empty name and a negative size.
void AddField(FieldDefs& defs, std::string name, FieldType type, int size = 0);

// Appends one field definition from a row's texts. The type text compares exactly: "String" (with the size
// text read by SizeFromText), "Integer", "Number" (Float), "Boolean"; any other text defines a String of the
// table's default size, 20, and its size text is not read. The name is taken as it is; the definitions refuse
// a name they already hold (letter case ignored), CreateDataSet an empty name and a negative size.
void AddFieldFromTexts(FieldDefs& defs, std::string_view name, std::string_view typeText,
                       std::string_view sizeText);

// A row of the new-table dialog's grid, exactly as it stands there.
struct FieldRow {
    std::string name;
    std::string typeText;
    std::string sizeText;
};

// Defines the table's fields row by row and creates it (active, no records, no index). The table must be
// closed and without definitions. A refusal ends at its row and leaves the table closed.
void CreateTableFromRows(const std::vector<FieldRow>& rows, Table& table);

// A row of the structure editor's grid: the field's present name (empty for an inserted row), its new name,
// type text and size text.
struct StructureRow {
    std::string oldName;
    std::string newName;
    std::string typeText;
    std::string sizeText;
};

// The editor's rows for an active table: one per field in column order, both names the field's, the size for
// a String and kNoSizeText for the other types.
std::vector<StructureRow> StructureRowsOf(const Table& table);

// Values of one field that will not arrive unchanged in a structure change, by kind.
struct FieldLoss {
    enum Kind {
        Dropped,     // non-null values of a field no row keeps
        Cut,         // texts longer than the new String size
        NotNumber,   // texts that are no number and become 0
        Rounded,     // numbers that become the nearest whole number
        OutOfRange,  // numbers beyond the 32-bit range that become 0
        NotBoolean,  // texts other than the false words and "true" that become true
    };
    std::string field;  // the new name; the old one for Dropped
    Kind kind = Dropped;
    std::size_t count = 0;
    int size = 0;                       // Cut: the new size
    std::vector<std::string> examples;  // the first few values as the user knows them
};

struct LossReport {
    std::vector<FieldLoss> losses;  // in row order; a dropped field after them
    bool Empty() const { return losses.empty(); }
    // One line per field: "Price: 3 texts are not numbers and become 0, e.g. 'n/a'", kinds of one field
    // joined by "; ".
    std::vector<std::string> Lines() const;
};

// The structure change, from the source's fields and records and the editor's rows:
// - Row r defines field r of the target by AddFieldFromTexts.
// - A source field is carried into the field of the first row whose old name equals its name exactly
//   (letter case counts); a field without such a row is dropped; a field whose row links to no source
//   field starts null in every record.
// - Records are carried in the order the source presents them (its sort order, when one is active), which
//   becomes the target's natural order. The target has as many records as the source when at least one field
//   is kept, and none otherwise.
// - A null value stays null; the others are converted by the target's type (see the .cpp).
// The source must be active with no pending edit (post it first).

// Defines the target's fields from the rows and creates it. Throws at the first row refused; the target
// (closed, without definitions, named as the table whose messages the user should see) is then left closed.
void CreateStructureFromRows(const std::vector<StructureRow>& rows, Table& target);
// Counts what the change would lose, without changing anything.
LossReport CheckStructureChange(const Table& source, const std::vector<StructureRow>& rows,
                                const ProgressFn& progress = {});
// Carries the records into a target that CreateStructureFromRows has just created from the same rows.
// Cancelling through the progress leaves the target empty.
void CarryRecords(const Table& source, const std::vector<StructureRow>& rows, Table& target,
                  const ProgressFn& progress = {});
// Both steps.
void ChangeStructure(const Table& source, const std::vector<StructureRow>& rows, Table& target,
                     const ProgressFn& progress = {});

}  // namespace zds
