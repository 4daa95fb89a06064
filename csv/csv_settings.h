#pragma once
// The settings of the CSV exchange, one value per direction: the export dialog fills one, the export
// command and the zds tool write with it. The defaults here are the ones every run starts with.
#include <optional>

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

}  // namespace zds
