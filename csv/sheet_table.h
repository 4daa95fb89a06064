#pragma once
// Conversions between a table and a CsvSheet: the sheet of the CSV export and the table of the CSV import.
#include "csv/csv_sheet.h"
#include "table/table_model.h"
#include "text/progress.h"

namespace zds {

// Fills the export sheet from an active table: ColCount = field count, RowCount = records (+1 with
// headers); the header row holds the field names in column order; every record of the presented
// order gives one row of AsString texts ("Wahr"/"Falsch", the general number text, empty for null).
// First posts a pending edit; the cursor ends on the last record. The sheet's settings stay.
void FillExportSheet(Table& table, bool firstRowHeaders, CsvSheet& sheet);

// Builds the import table from a read sheet: closes the table, clears its fields, indexes and index
// name, defines one String field per sheet column (named by row 0, "Field<c+1>" where that is empty;
// size = the longest text of rows 1.. in characters + 16), creates and opens it and stores one
// record per row from row 1 on (empty cells as empty texts, not null); the cursor ends on the last
// record. Failures (duplicate names, say) propagate; the table is then closed or partly built, so
// callers build into a table aside. `progress` hears of the records filled (total: the records) and may
// stop the building: Cancelled is thrown and the table is left closed, without fields.
void BuildImportTable(const CsvSheet& sheet, Table& table, const ProgressFn& progress = {});
// The same, consuming the sheet: the memory of the rows already stored goes back as the records are
// filled, so a large import holds the file's text about once, not twice. The sheet ends empty, also
// after a failure or a Cancel.
void BuildImportTable(CsvSheet&& sheet, Table& table, const ProgressFn& progress = {});

}  // namespace zds
