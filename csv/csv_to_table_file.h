#pragma once
// The CSV import straight into a table file, for the zds tool: the file the import window's table would be
// saved as, written while the CSV file is read, without the sheet or the table in memory.
#include <cstddef>
#include <string>
#include <string_view>

#include "csv/csv_settings.h"
#include "text/encoding.h"
#include "text/progress.h"

namespace zds {

// Writes the table file that LoadImportSheet, BuildImportTable and WriteTableFile would write for the CSV
// file, byte for byte, holding only a few pieces of the CSV file at a time: the record lines go out as the
// rows are read (read and split on the caller's thread, formatted and written on a second). The field count
// is guessed from the first rows; a wider row later starts the writing again after one counting pass. A
// CSV file that is not a regular file (a pipe) goes the table's way instead.
// Fails as that way would, before the first byte is written: the readers' failures, and two names equal
// with letter case ignored ("Doppelter Name ..."). No table is held, so the memory budget (CheckTableBudget)
// counts the fields alone: however many records the file makes, only a line of too many cells is refused.
// The write is durable (WriteFileAtomically's ways); on any failure, and when `progress` says stop
// (Cancelled is thrown), the target stays as it was and no temporary file is left. `progress` hears of the
// CSV file's bytes read (total: its size) in each pass.
// Returns what an ANSI write turned into "?" (names and texts), for the caller's warning.
Cp1252Losses ImportCsvToTableFile(const CsvImportSettings& settings, const std::string& csvPath,
                                  const std::string& tablePath, Encoding encoding,
                                  const ProgressFn& progress = {});

// The same on CSV bytes in memory, returning the table file's bytes: for tests and fuzzing, with the
// reading's piece size and the writing on a second thread or not.
std::string ImportCsvBytesToTableText(const CsvImportSettings& settings, std::string_view csv,
                                      Encoding encoding, std::size_t pieceBytes, bool twoThreads);

}  // namespace zds
