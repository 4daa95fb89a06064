#include "csv/sheet_table.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <string>

#include "table/table_budget.h"
#include "table/table_structure.h"
#include "text/encoding.h"
#include "text/number_text.h"

namespace zds {

// The import reads the cell store directly: two passes over millions of cells.
struct SheetTableAccess {
    static void Fill(Table& table, bool firstRowHeaders, CsvSheet& sheet);
    static void Build(CsvSheet& sheet, Table& table, bool consume, const ProgressFn& progress);
};

void SheetTableAccess::Fill(Table& table, bool firstRowHeaders, CsvSheet& sheet) {
    // First before reading: it posts a pending edit or drops an untouched inserted record, which can
    // change the record count, and the cell view does not see a pending edit.
    table.First();
    const TableCellView view(table);
    const int fields = view.FieldCount();
    const int records = view.RecordCount();
    std::vector<FieldType> types(static_cast<std::size_t>(fields));
    for (int f = 0; f < fields; ++f) types[static_cast<std::size_t>(f)] = view.DataType(f);

    // The rows are appended to a new cell store as the table gives them; the sheet's settings stay.
    CsvSheet fresh;
    const std::size_t rows = static_cast<std::size_t>(records) + (firstRowHeaders ? 1 : 0);
    fresh.rows_.reserve(rows);
    fresh.cells_.reserve(rows * static_cast<std::size_t>(fields));
    if (firstRowHeaders) {
        const std::uint64_t first = fresh.cells_.size();
        for (int f = 0; f < fields; ++f) {
            // Values are UTF-8 by the table's own rule; names are checked.
            const std::string& name = table.Fields(f).FieldName();
            fresh.validUtf8_ = fresh.validUtf8_ && text::IsValidUtf8(name);
            fresh.cells_.push_back(fresh.ArenaRef(name));
        }
        fresh.EndRow(first);
    }
    // The texts AsString gives: "Wahr"/"Falsch", the general number text, decimal digits, and the
    // empty text for null (a null String cell reads empty anyway). Each text is appended to the arena
    // where it is made, so no cell text is built twice.
    std::string& arena = fresh.arena_;
    auto added = [&](std::size_t offset) { return fresh.MakeRef(offset, arena.size() - offset, true); };
    for (int r = 0; r < records; ++r) {
        if (r == 1024) {
            // Project the texts' room from the first records, a quarter more: room reserved and
            // never written costs address space only, while a growing arena is copied whole.
            const double perRecord = static_cast<double>(arena.size()) / 1024.0;
            arena.reserve(static_cast<std::size_t>(1.25 * perRecord * static_cast<double>(records)) + 4096);
        }
        const std::uint64_t first = fresh.cells_.size();
        for (int f = 0; f < fields; ++f) {
            const FieldType type = types[static_cast<std::size_t>(f)];
            if (type == ftString) {
                fresh.cells_.push_back(fresh.ArenaRef(view.StringAt(r, f)));
                continue;
            }
            if (view.IsNullAt(r, f)) {
                fresh.cells_.push_back(0);
                continue;
            }
            const std::size_t offset = arena.size();
            switch (type) {
                case ftFloat:
                    text::AppendFloatText(arena, view.FloatAt(r, f));
                    break;
                case ftBoolean:
                    arena.append(text::BooleanText(view.BooleanAt(r, f)));
                    break;
                case ftInteger:
                case ftSmallint:
                case ftAutoInc: {
                    char digits[16];
                    const auto end = std::to_chars(digits, digits + sizeof digits, view.IntegerAt(r, f)).ptr;
                    arena.append(digits, end);
                    break;
                }
                default:
                    arena.append(table.AsStringAt(r, f));
                    break;
            }
            fresh.cells_.push_back(added(offset));
        }
        fresh.EndRow(first);
    }
    fresh.colCount_ = std::max(fields, 1);
    sheet.SwapContent(fresh);
    if (records > 0) table.Last();
}

void SheetTableAccess::Build(CsvSheet& sheet, Table& table, bool consume, const ProgressFn& progressFn) {
    // Every record gets a slot in every column, however short its line: a file of a few hundred KB
    // can make a table of gigabytes. Refused before anything is defined or stored, with the table as
    // it was. The sheet's text (delimiters and all) bounds the texts the records will hold.
    CheckTableBudget(TableShape::Strings(
        sheet.RowCount() > 1 ? static_cast<std::uint64_t>(sheet.RowCount()) - 1 : 0,
        static_cast<std::uint64_t>(sheet.ColCount()), sheet.text_.size() + sheet.arena_.size()));
    table.Close();
    table.GetFieldDefs().Clear();
    table.ClearIndexDefs();
    table.SetIndexName("");

    const int cols = sheet.ColCount();
    const std::size_t rows = static_cast<std::size_t>(sheet.RowCount());
    auto cell = [&](const CsvSheet::Span& span, int c) -> std::string_view {
        if (static_cast<std::uint64_t>(c) >= span.count) return {};
        return sheet.RefText(
            sheet.cells_[static_cast<std::size_t>(span.first) + static_cast<std::size_t>(c)]);
    };

    // Widths in characters; row 0 holds the names and does not count. A sheet as read noted them.
    std::vector<std::size_t> longest(static_cast<std::size_t>(cols), 0);
    if (sheet.widthsKnown_) {
        for (std::size_t c = 0; c < longest.size() && c < sheet.widths_.size(); ++c)
            longest[c] = sheet.widths_[c];
    }
    for (std::size_t r = sheet.widthsKnown_ ? rows : 1; r < rows; ++r) {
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
        AddField(table.GetFieldDefs(), std::move(name), ftString, static_cast<int>(width));
    }
    table.CreateDataSet();
    table.Open();

    const std::size_t records = rows > 1 ? rows - 1 : 0;
    try {
        Progress progress(progressFn, records, 4096);
        progress.Report(0);
        TableFiller filler(table, records);
        std::string repaired;
        // The readers always give UTF-8; a text set by a caller may not be: its bytes are read as ANSI.
        const bool checkUtf8 = !sheet.validUtf8_;
        for (std::size_t rec = 0; rec < records; ++rec) {
            const CsvSheet::Span span = sheet.RowSpan(rec + 1);
            const int given =
                static_cast<int>(std::min<std::uint64_t>(span.count, static_cast<std::uint64_t>(cols)));
            const CsvSheet::CellRef* row = sheet.cells_.data() + span.first;
            for (int c = 0; c < given; ++c) {
                std::string_view t = sheet.RefText(row[c]);
                if (checkUtf8 && !text::IsValidUtf8(t)) {
                    repaired = text::Cp1252ToUtf8(t);
                    t = repaired;
                }
                if (sheet.noNul_)
                    filler.SetStringWithoutNul(c, rec, t);
                else
                    filler.SetString(c, rec, t);
            }
            // Slots a short line never gave are empty texts, not null.
            for (int c = given; c < cols; ++c) filler.SetString(c, rec, {});
            if ((rec & 4095) == 4095) {
                if (consume) sheet.ReleaseRowsBefore(static_cast<int>(rec + 2));
                progress.Step(rec + 1);
            }
        }
        progress.Report(records);  // the last chance to stop
        filler.Finish();
    } catch (const Cancelled&) {
        // The filler has dropped what it stored; the definitions go too.
        table.Close();
        table.GetFieldDefs().Clear();
        throw;
    }
    if (records > 0) table.Last();
}

void FillExportSheet(Table& table, bool firstRowHeaders, CsvSheet& sheet) {
    SheetTableAccess::Fill(table, firstRowHeaders, sheet);
}

void BuildImportTable(const CsvSheet& sheet, Table& table, const ProgressFn& progress) {
    // Nothing is released without `consume`: the sheet is only read.
    SheetTableAccess::Build(const_cast<CsvSheet&>(sheet), table, false, progress);
}

void BuildImportTable(CsvSheet&& sheet, Table& table, const ProgressFn& progress) {
    try {
        SheetTableAccess::Build(sheet, table, true, progress);
    } catch (...) {
        sheet.Clear();
        throw;
    }
    sheet.Clear();
}

}  // namespace zds
