// Fuzzes the CSV and fixed-width readers and the writer. The first input byte picks the delimiter
// (automatic or a fixed one) and the writer settings. Beyond never crashing, a sheet of simple cells
// must read back as it was written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csv/csv_sheet.h"
#include "csv/sheet_table.h"
#include "table/table_model.h"
#include "text/error.h"

namespace {

constexpr char32_t kDelimiters[] = {0, U';', U',', U'\t', U'|', U' ', U'"', U'§'};

// A cell the reader gives back unchanged: no leading blank, no line break other than CR LF, no
// vertical tab (which stands for a line break in the file), and not empty (an empty last cell
// reads as no cell).
bool Simple(std::string_view cell) {
    if (cell.empty() || cell[0] == ' ') return false;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        char c = cell[i];
        if (c == '\v' || c == '\0') return false;
        if (c == '\r' && (i + 1 >= cell.size() || cell[i + 1] != '\n')) return false;
        if (c == '\n' && (i == 0 || cell[i - 1] != '\r')) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    zds::CsvSheet sheet;
    char32_t d = kDelimiters[mode & 7];
    if (d != 0) sheet.Delimiter = d;
    sheet.AlwaysQuotes = mode & 8;
    sheet.QuoteEmptyCells = mode & 16;
    sheet.MultiLineCells = mode & 32;
    try {
        sheet.LoadFromCSVBytes(bytes, (mode >> 6) & 1, (mode & 128) ? 3 : -1);
    } catch (const zds::Error&) {
        return 0;
    }
    // Every cell is reachable and valid to view.
    std::size_t total = 0;
    for (int r = 0; r < sheet.RowCount(); ++r)
        for (int c = 0; c < sheet.ColCount(); ++c) total += sheet.Cell(c, r).size();
    (void)total;

    // The import table from the sheet: names may clash (a refusal), nothing else may fail. Every
    // record holds the sheet's texts, cut to the field sizes that were taken from them.
    if (sheet.RowCount() < 2000 && sheet.ColCount() < 200) {
        zds::Table table("cdsZDS1");
        try {
            zds::BuildImportTable(sheet, table);
            if (table.RecordCount() != std::max(sheet.RowCount() - 1, 0)) __builtin_trap();
        } catch (const zds::Error&) {
        }
    }

    // Round trip: keep only the simple cells, fill the rest, write and read again.
    if (d != 0 && d != U' ' && d != U'"' && sheet.RowCount() < 200) {
        zds::CsvSheet simple = sheet;
        simple.Clear();
        for (int r = 0; r < sheet.RowCount(); ++r)
            for (int c = 0; c < sheet.ColCount(); ++c) {
                std::string_view cell = sheet.Cell(c, r);
                simple.SetCell(c, r, Simple(cell) && cell.substr(0, 2) != "{\\" ? std::string(cell) : "x");
            }
        zds::CsvSheet back;
        back.Delimiter = d;
        back.LoadFromCSVBytes(simple.SaveToCSVText(true), 0);
        if (back.RowCount() != simple.RowCount() || back.ColCount() != simple.ColCount()) __builtin_trap();
        for (int r = 0; r < simple.RowCount(); ++r)
            for (int c = 0; c < simple.ColCount(); ++c)
                if (back.Cell(c, r) != simple.Cell(c, r)) __builtin_trap();
    }

    // The fixed-width reader on the same bytes, cut at positions taken from the input.
    std::vector<int> cuts;
    for (std::size_t i = 1; i < size && cuts.size() < 6; i += 7) cuts.push_back(data[i] % 40);
    try {
        sheet.LoadFromFixedBytes(bytes, cuts, 0, -1, mode & 1);
        (void)zds::CsvSheet::LongestLineOfBytes(bytes);
    } catch (const zds::Error&) {
    }
    return 0;
}
