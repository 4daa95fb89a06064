#include "csv/sheet_table.h"

#include <algorithm>
#include <climits>
#include <string>

#include "text/encoding.h"
#include "text/number_text.h"

namespace zds {

void FillExportSheet(Table& table, bool firstRowHeaders, CsvSheet& sheet) {
    // First before sizing: it posts a pending edit or drops an untouched inserted record, which can
    // change the record count.
    table.First();
    const int fields = table.FieldCount();
    const int records = table.RecordCount();
    const int headerRows = firstRowHeaders ? 1 : 0;
    sheet.Clear();
    sheet.SetColCount(fields);
    sheet.SetRowCount(records + headerRows);
    if (firstRowHeaders)
        for (int f = 0; f < fields; ++f) sheet.SetCell(f, 0, table.Fields(f).FieldName());

    std::vector<FieldType> types(static_cast<std::size_t>(fields));
    for (int f = 0; f < fields; ++f) types[static_cast<std::size_t>(f)] = table.Fields(f).DataType();
    std::string number;
    // The direct row readers give the texts AsString gives, without moving the cursor per record.
    for (int r = 0; r < records; ++r) {
        const int row = r + headerRows;
        for (int f = 0; f < fields; ++f) {
            if (table.IsNullAt(r, f)) continue;  // null: the empty text, which a new cell already has
            switch (types[static_cast<std::size_t>(f)]) {
                case ftString: sheet.SetCell(f, row, table.StringAt(r, f)); break;
                case ftFloat:
                    number.clear();
                    text::AppendFloatText(number, table.FloatAt(r, f));
                    sheet.SetCell(f, row, number);
                    break;
                case ftBoolean: sheet.SetCell(f, row, table.BooleanAt(r, f) ? "Wahr" : "Falsch"); break;
                case ftInteger:
                case ftSmallint:
                case ftAutoInc: sheet.SetCell(f, row, text::IntegerText(table.IntegerAt(r, f))); break;
                default: sheet.SetCell(f, row, table.AsStringAt(r, f)); break;
            }
        }
    }
    if (records > 0) table.Last();
}

void BuildImportTable(const CsvSheet& sheet, Table& table) {
    table.Close();
    table.GetFieldDefs().Clear();
    table.ClearIndexDefs();
    table.SetIndexName("");

    const int cols = sheet.ColCount();
    const int rows = sheet.RowCount();
    for (int c = 0; c < cols; ++c) {
        // Row 0 holds the names and does not count towards the width.
        std::size_t longest = 0;
        for (int r = 1; r < rows; ++r) longest = std::max(longest, text::Utf8Length(sheet.Cell(c, r)));
        const std::size_t width = std::min<std::size_t>(longest + 16, INT_MAX);
        std::string name(sheet.Cell(c, 0));
        if (name.empty()) name = "Field" + std::to_string(c + 1);
        FieldDef& def = table.GetFieldDefs().AddFieldDef();
        def.SetName(std::move(name));
        def.SetDataType(ftString);
        def.SetSize(static_cast<int>(width));
    }
    table.CreateDataSet();
    table.Open();

    const std::size_t records = rows > 1 ? static_cast<std::size_t>(rows - 1) : 0;
    TableFiller filler(table, records);
    std::string repaired;
    for (std::size_t rec = 0; rec < records; ++rec) {
        const int r = static_cast<int>(rec) + 1;
        for (int c = 0; c < cols; ++c) {
            std::string_view cell = sheet.Cell(c, r);
            // The readers always give UTF-8; a text set by a caller may not be: read its bytes as ANSI.
            if (!text::IsValidUtf8(cell)) {
                repaired = text::Cp1252ToUtf8(cell);
                cell = repaired;
            }
            filler.SetString(c, rec, cell);
        }
    }
    filler.Finish();
    if (records > 0) table.Last();
}

}  // namespace zds
