#pragma once
// The ZDS table file: the writer, the reader (scanner), the inference of column types and the loader.
#include <string>
#include <string_view>
#include <vector>

#include "table/table_model.h"
#include "text/encoding.h"
#include "text/progress.h"
#include "text/text_out.h"

namespace zds {

// The bytes of a table file for the table in its presented order: UTF-8 with a byte-order mark, or
// Windows-1252 without one; every line ends with CR LF. Posts a pending edit first (First), leaves the
// cursor on the last record, and restores an inactive table's state.
std::string BuildTableFile(Table& table, Encoding encoding, char quote = '"');

// Builds the text and writes it durably (WriteFileAtomically's ways: a temporary file renamed over the
// target where that is safe, else in place once the text is complete). Returns true. A file that
// cannot be written throws "Datei \"<path>\" kann nicht erstellt werden. <reason>" and leaves an
// existing file as it was. `progress` hears the records written; when it says stop, Cancelled is
// thrown with the file untouched and no temporary file left.
bool WriteTableFile(const std::string& path, Encoding encoding, char quote, Table& table,
                    const ProgressFn& progress = {});

// Appends a String value as a record line holds it (UTF-8): between quote characters, every backslash
// doubled, then a backslash before every quote character.
void PutTableString(text::TextOut& out, std::string_view value, char quote);

// The characters an ANSI write turns into "?": in the field names and in the String values, a
// pending edit included. Nothing for an inactive table.
Cp1252Losses AnsiLosses(const Table& table);

// Decodes the bytes (UTF-8 strictly: invalid bytes throw the no-mapping message; ANSI never fails),
// splits the array body into tokens and kinds, and checks the table shape. Clears the lists first.
// kinds has one entry per token but the last (the field count).
bool ScanTableText(std::string_view bytes, Encoding encoding, std::vector<std::string>& tokens,
                   std::vector<FieldType>& kinds);

// One type (ftString, ftBoolean or ftFloat) and one width in characters per column.
void InferFieldTypes(const std::vector<std::string>& tokens, const std::vector<FieldType>& kinds,
                     std::vector<FieldType>& types, std::vector<int>& widths);

// Loads the file into the table. True: the table holds the file's table, closed. False: refused by
// the reader (table untouched) or building failed (table closed). A file that cannot be read throws
// "Datei <path> kann nicht geöffnet werden. <reason>"; undecodable UTF-8 throws the no-mapping message.
// The file is read in pieces and parsed while it is read, on two threads for a large file; it is
// never held whole beside the table unless its shape is uncommon. `progress` hears of the bytes read
// (total: the file's size) and may stop the load: Cancelled is thrown and the table is untouched.
bool LoadTableFile(const std::string& path, Encoding encoding, Table& table, const ProgressFn& progress = {});

// LoadTableFile that, when it answers false, also says why in `reason`: one sentence in the user's
// terms naming the first fault the reader finds (no "Array(" header, a quoted text left open at a line,
// a value that is no number in a field, a field count the values do not match, ...). Empty on true.
bool LoadTableFile(const std::string& path, Encoding encoding, Table& table, const ProgressFn& progress,
                   std::string& reason);

// Why LoadTableBytes refuses these bytes, as LoadTableFile's `reason` says it. Throws as the loader for
// undecodable UTF-8.
std::string TableRefusalReason(std::string_view bytes, Encoding encoding);

// LoadTableFile on bytes already read: the same results and failures but the file's.
bool LoadTableBytes(std::string_view bytes, Encoding encoding, Table& table);

// LoadTableBytes without its single-pass shortcut for common files: the two passes that settle every
// file. Both must give the same table; tests and the fuzzer compare them.
bool LoadTableBytesTwoPass(std::string_view bytes, Encoding encoding, Table& table);

// LoadTableFile's way on bytes in memory, in pieces of about `pieceBytes`, with the second thread or
// without: the same results as LoadTableBytes; tests and the fuzzer compare them.
bool LoadTableBytesInPieces(std::string_view bytes, Encoding encoding, Table& table, std::size_t pieceBytes,
                            bool twoThreads, const ProgressFn& progress = {});

}  // namespace zds
