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

// The import reads the cell store directly: two passes over millions of cells.
struct SheetTableAccess {
    static void Build(CsvSheet& sheet, Table& table, bool consume);
};

void SheetTableAccess::Build(CsvSheet& sheet, Table& table, bool consume) {
    table.Close();
    table.GetFieldDefs().Clear();
    table.ClearIndexDefs();
    table.SetIndexName("");

    const int cols = sheet.ColCount();
    const std::size_t rows = static_cast<std::size_t>(sheet.RowCount());
    auto cell = [&](const CsvSheet::Span& span, int c) -> std::string_view {
        if (static_cast<std::uint64_t>(c) >= span.count) return {};
        return sheet.RefText(sheet.cells_[static_cast<std::size_t>(span.first) + static_cast<std::size_t>(c)]);
    };

    // Widths in characters; row 0 holds the names and does not count.
    std::vector<std::size_t> longest(static_cast<std::size_t>(cols), 0);
    for (std::size_t r = 1; r < rows; ++r) {
        const CsvSheet::Span span = sheet.RowSpan(r);
        const int n = static_cast<int>(std::min<std::uint64_t>(span.count, static_cast<std::uint64_t>(cols)));
        for (int c = 0; c < n; ++c) {
            std::size_t& l = longest[static_cast<std::size_t>(c)];
            std::string_view t = cell(span, c);
            if (t.size() > l) l = std::max(l, text::Utf8Length(t));  // characters never outnumber bytes
        }
    }
    for (int c = 0; c < cols; ++c) {
        const std::size_t width = std::min<std::size_t>(longest[static_cast<std::size_t>(c)] + 16, INT_MAX);
        std::string name(sheet.Cell(c, 0));
        if (name.empty()) name = "Field" + std::to_string(c + 1);
        FieldDef& def = table.GetFieldDefs().AddFieldDef();
        def.SetName(std::move(name));
        def.SetDataType(ftString);
        def.SetSize(static_cast<int>(width));
    }
    table.CreateDataSet();
    table.Open();

    const std::size_t records = rows > 1 ? rows - 1 : 0;
    TableFiller filler(table, records);
    std::string repaired;
    for (std::size_t rec = 0; rec < records; ++rec) {
        const CsvSheet::Span span = sheet.RowSpan(rec + 1);
        for (int c = 0; c < cols; ++c) {
            std::string_view t = cell(span, c);
            // The readers always give UTF-8; a text set by a caller may not be: read its bytes as ANSI.
            if (!sheet.validUtf8_ && !text::IsValidUtf8(t)) {
                repaired = text::Cp1252ToUtf8(t);
                t = repaired;
            }
            filler.SetString(c, rec, t);
        }
        if (consume && (rec & 4095) == 4095) sheet.ReleaseRowsBefore(static_cast<int>(rec + 2));
    }
    filler.Finish();
    if (records > 0) table.Last();
}

void BuildImportTable(const CsvSheet& sheet, Table& table) {
    // Nothing is released without `consume`: the sheet is only read.
    SheetTableAccess::Build(const_cast<CsvSheet&>(sheet), table, false);
}

void BuildImportTable(CsvSheet&& sheet, Table& table) {
    try {
        SheetTableAccess::Build(sheet, table, true);
    } catch (...) {
        sheet.Clear();
        throw;
    }
    sheet.Clear();
}

}  // namespace zds
