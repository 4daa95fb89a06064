// Fuzzes the CSV and fixed-width readers and the writer. The first input byte picks the delimiter
// (automatic or a fixed one) and the writer settings. Beyond never crashing, a sheet of simple cells
// must read back as it was written, and the import straight into a table file must write what the
// import table would.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv_settings.h"
#include "csv/csv_sheet.h"
#include "csv/csv_to_table_file.h"
#include "csv/sheet_table.h"
#include "table/table_file.h"
#include "table/table_model.h"
#include "text/encoding.h"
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

// The refusals a reader may raise on arbitrary bytes: an empty file, or a byte-order mark of UTF-8
// ahead of bytes that are not.
bool ReadRefusal(const zds::Error& e) {
    const std::string_view message = e.what();
    return message == "File is empty" || message == zds::kNoUnicodeMappingMessage;
}

// The name the import gives column c: its text in row 0, "Field<c+1>" where that is empty.
std::string ColumnName(const zds::CsvSheet& sheet, int c) {
    const std::string_view name = sheet.Cell(c, 0);
    return name.empty() ? "Field" + std::to_string(c + 1) : std::string(name);
}

// The import's one refusal: two column names that are the same text, letter case ignored. It must
// name a column after the first, and names of plain ASCII that differ in more than ASCII letter case
// can never clash.
bool DuplicateNameRefusal(const zds::CsvSheet& sheet, std::string_view message) {
    constexpr std::string_view head = "Doppelter Name '";
    constexpr std::string_view tail = "' in TFieldDefs";
    if (message.size() < head.size() + tail.size() || message.substr(0, head.size()) != head ||
        message.substr(message.size() - tail.size()) != tail)
        return false;
    const std::string_view named = message.substr(head.size(), message.size() - head.size() - tail.size());
    std::vector<std::string> lowered;
    bool namedLater = false;
    bool ascii = true;
    for (int c = 0; c < sheet.ColCount(); ++c) {
        std::string name = ColumnName(sheet, c);
        if (c > 0 && name == named) namedLater = true;
        for (char& ch : name) {
            if (static_cast<unsigned char>(ch) >= 0x80) ascii = false;
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        lowered.push_back(std::move(name));
    }
    if (!namedLater) return false;
    if (!ascii) return true;
    std::sort(lowered.begin(), lowered.end());
    return std::adjacent_find(lowered.begin(), lowered.end()) != lowered.end();
}

// What a String field of `size` characters keeps of a text: up to the first NUL, at most `size`
// characters, without trailing spaces.
std::string Stored(std::string_view text, int size) {
    text = text.substr(0, text.find('\0'));
    std::size_t end = 0;
    for (int chars = 0; end < text.size() && chars < size; ++chars) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    text = text.substr(0, end);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

// The import straight into a table file, read in pieces of `piece` bytes, must write the very text the
// table's way writes (the whole sheet, the import table, the table writer), or fail with its message.
void CheckStreamedImport(const zds::CsvImportSettings& s, const std::string& bytes, std::size_t piece) {
    std::string expected, expectedError;
    try {
        zds::CsvSheet sheet;
        if (s.Type == zds::itFixed) {
            sheet.LoadFromFixedBytes(bytes, s.Cuts(), s.StartRow(), -1, true);
        } else {
            sheet.Delimiter = s.DelimiterChar();
            sheet.LoadFromCSVBytes(bytes, s.StartRow());
        }
        if (sheet.RowCount() >= 2000 || sheet.ColCount() >= 200) return;
        zds::Table table("cdsZDS1");
        zds::BuildImportTable(std::move(sheet), table);
        expected = zds::BuildTableFile(table, zds::Encoding::UTF8);
    } catch (const zds::Error& e) {
        expectedError = e.what();
    }
    std::string got, gotError;
    try {
        got = zds::ImportCsvBytesToTableText(s, bytes, zds::Encoding::UTF8, piece, false);
    } catch (const zds::Error& e) {
        gotError = e.what();
    }
    if (got != expected || gotError != expectedError) __builtin_trap();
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
    } catch (const zds::Error& e) {
        if (!ReadRefusal(e)) __builtin_trap();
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
        bool built = false;
        try {
            zds::BuildImportTable(sheet, table);
            built = true;
        } catch (const zds::Error& e) {
            if (!DuplicateNameRefusal(sheet, e.what())) __builtin_trap();
        }
        if (built) {
            if (table.FieldCount() != sheet.ColCount()) __builtin_trap();
            if (table.RecordCount() != std::max(sheet.RowCount() - 1, 0)) __builtin_trap();
            for (int c = 0; c < sheet.ColCount(); ++c) {
                const zds::Field& field = table.Fields(c);
                if (field.FieldName() != ColumnName(sheet, c) || field.DataType() != zds::ftString)
                    __builtin_trap();
                for (int r = 0; r < table.RecordCount(); ++r)
                    if (table.AsStringAt(r, c) != Stored(sheet.Cell(c, r + 1), field.Size()))
                        __builtin_trap();
            }
        }
    }

    {
        zds::CsvImportSettings s;
        s.Delimiter = d != 0 ? zds::sepCustom : zds::sepAutomatic;
        if (d != 0) s.CustomDelimiter = d;
        s.FirstRowHeaders = !((mode >> 6) & 1);
        CheckStreamedImport(s, bytes, 1 + data[size - 1] % 16);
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
    int longest = 0;
    try {
        sheet.LoadFromFixedBytes(bytes, cuts, 0, -1, mode & 1);
        longest = zds::CsvSheet::LongestLineOfBytes(bytes);
    } catch (const zds::Error& e) {
        if (!ReadRefusal(e)) __builtin_trap();
        return 0;
    }
    {
        zds::CsvImportSettings s;
        s.Type = zds::itFixed;
        s.Markers = cuts;
        s.RulerLength = data[size - 1] % 48;
        s.FirstRowHeaders = mode & 2;
        CheckStreamedImport(s, bytes, 1 + data[size - 1] % 8);
    }
    // One column per pair of neighbouring cut positions (one for the whole line with fewer than two
    // cuts); no piece is longer than the room between its cuts, nor longer than the longest line.
    std::vector<int> sorted = cuts;
    for (int& c : sorted) c = std::max(c, 0);
    std::sort(sorted.begin(), sorted.end());
    const bool whole = sorted.size() < 2;
    if (sheet.ColCount() != (whole ? 1 : static_cast<int>(sorted.size()) - 1)) __builtin_trap();
    for (int r = 0; r < sheet.RowCount(); ++r)
        for (int c = 0; c < sheet.ColCount(); ++c) {
            const std::size_t length = zds::text::Utf8Length(sheet.Cell(c, r));
            if (length > static_cast<std::size_t>(longest)) __builtin_trap();
            if (whole) continue;
            const auto at = static_cast<std::size_t>(c);
            if (length > static_cast<std::size_t>(sorted[at + 1] - sorted[at])) __builtin_trap();
        }
    return 0;
}
