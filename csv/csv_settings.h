#pragma once
// The settings of the CSV exchange, one value per direction, with their defaults (the ones every run starts
// with) and the rules between their options.
//
// The export: the export dialog fills one, the export command and the zds tool write with it.
//
// The import: one value for the import window, the import command and the zds tool: how
// the lines are split (delimited or fixed), the delimiter, the header row and the ruler's markers, with
// the cuts and readings derived from them. Also what the import window's preview needs without a widget:
// the few lines it shows, the name of the decoding, the header names that would collide and the
// suggested split positions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv_sheet.h"

namespace zds {

struct CsvExportSettings {
    // Row 0 of the file holds the field names.
    bool FirstRowHeaders = true;
    // At most one character; none means the comma.
    std::optional<char32_t> Delimiter = U';';
    bool AlwaysQuotes = false;
    // Asked for on its own; quoting every cell quotes the empty ones as well (see QuotesEmptyCells).
    bool QuoteEmptyCells = false;
    // Line breaks in a cell are written as they are; otherwise the writer rewrites them so that every
    // record stays one line.
    bool MultiLineCells = false;
    // UTF-8 with a byte-order mark; false writes Windows-1252 without one.
    bool Unicode = true;

    // Whether empty cells are written in quotation marks: asked for, or implied by quoting every cell.
    bool QuotesEmptyCells() const { return AlwaysQuotes || QuoteEmptyCells; }
    // Gives the sheet the writer settings (delimiter and quoting; the encoding is SaveToCSV's argument).
    void ApplyTo(CsvSheet& sheet) const;
};

enum ImportType { itDelimited, itFixed };
// The delimiter choices of the import window, in its order.
enum TDelimiters { sepDotComma, sepMinus, sepComma, sepUnderScore, sepAutomatic, sepCustom };

struct CsvImportSettings {
    ImportType Type = itDelimited;
    TDelimiters Delimiter = sepDotComma;
    // The custom delimiter; empty means automatic detection.
    std::optional<char32_t> CustomDelimiter;
    bool FirstRowHeaders = true;
    // Fixed mode: marker c stands between the c-th and the (c+1)-th character of a line (characters
    // counted from 1), in any order. RulerLength is in characters: the file's longest line + 1 once
    // the fixed mode is chosen (ImportLongestLine).
    std::vector<int> Markers;
    int RulerLength = 150;

    // The delimiter a reading uses; none means automatic detection.
    std::optional<char32_t> DelimiterChar() const;
    // The one cut rule of the preview and the import: 0, every distinct marker strictly between 0 and
    // RulerLength in ascending order, RulerLength. Piece k is the characters [cut k, cut k+1) of a line;
    // the preview shows the pieces as they are, the import trims them. A marker at 0 or at or beyond
    // the length cuts nothing.
    std::vector<int> Cuts() const;
    // Row of the sheet that the file's first line fills: 0 with headers, 1 without.
    int StartRow() const { return FirstRowHeaders ? 0 : 1; }
};

// Reads the whole file into the emptied sheet as the import does (delimited, or fixed and trimmed), rows
// from StartRow on. Throws the readers' failures; the sheet then stays empty. `progress` as for the readers.
void LoadImportSheet(const CsvImportSettings& settings, const std::string& fileName, CsvSheet& sheet,
                     const ProgressFn& progress = {});

// The longest line of a file in characters, its lines read as the fixed reading reads them, in one
// streaming pass (memory stays small for a file of any size). Throws "File <name> not found".
int ImportLongestLine(const std::string& fileName);

// The start of a file, enough for the preview's lines in both readings: up to kPreviewLines logical lines
// of the delimited reading and as many lines of the fixed reading, read in growing steps and at most
// kPreviewBytes, so the preview of a file of any size is shown at once.
struct PreviewSource {
    static constexpr int kPreviewLines = 10;
    static constexpr std::size_t kPreviewBytes = std::size_t{4} << 20;

    std::string bytes;       // the start of the file, ending at a line end or a character boundary
    bool wholeFile = false;  // bytes is the whole file
};
// Throws the delimited reader's "Datei <path> kann nicht geöffnet werden. <reason>".
PreviewSource ReadPreviewSource(const std::string& fileName);

// The preview of the settings into the emptied sheet: the first kPreviewLines lines from row 0, split by
// the delimiter, or cut by Cuts() without trimming. Throws what the reader would (file empty, broken
// UTF-8 after the mark in the delimited reading).
void LoadImportPreview(const CsvImportSettings& settings, const PreviewSource& source, CsvSheet& preview);

// How the reading of the mode decodes these bytes: "UTF-8 (byte-order mark)", "UTF-8", "UTF-16 LE",
// "UTF-16 BE" or "Windows-1252". A mark followed by bytes that are not UTF-8 is read as Windows-1252 in
// the fixed mode (the mark dropped); the delimited reading refuses such a file.
std::string DecodingName(std::string_view bytes, ImportType type);

// Columns of a sheet whose row-0 names (or the generated "Field<c+1>" for an empty one) equal the name of
// another column with letter case ignored: the import would refuse them. Ascending; empty when none.
// `trimmed`: the names as the fixed import trims its pieces (the preview shows them untrimmed).
// Only the first `maxColumns` columns are looked at (all when negative).
std::vector<int> HeaderCollisions(const CsvSheet& sheet, bool trimmed = false, int maxColumns = -1);
// A piece of the fixed reading as the import trims it: characters up to the blank (codes 0..32) removed
// from both ends.
std::string_view TrimPiece(std::string_view piece);

// Split positions for the fixed mode: after every run of character positions that are blank (a space, or
// past the line's end) in all the lines, at the character where the next column's text starts. Runs at
// the line start and after the longest line give none. Ascending. Lines are UTF-8; positions count
// characters.
std::vector<int> SuggestSplits(const std::vector<std::string_view>& lines);
// The same over the first `maxLines` lines of file bytes (all or the start), read as the fixed reading
// reads them.
std::vector<int> SuggestSplitsForText(std::string_view bytes, int maxLines = 1000);
// The same over the first 1000 lines of a file (at most 16 MiB of it). Throws "File <name> not found".
std::vector<int> SuggestSplitsForFile(const std::string& fileName);

}  // namespace zds
