#pragma once
// Reading and writing whole files, with the system's messages.
#include <string>
#include <string_view>

namespace zds {

// All bytes of a file. Throws "Datei <path> kann nicht geöffnet werden. <reason>".
std::string ReadFileBytes(const std::string& path);

// Replaces the file's content: writes a temporary file in the same folder, flushes it, and renames it
// over the target. On any failure the target stays as it was, the temporary file is removed, and
// "Datei \"<path>\" kann nicht erstellt werden. <reason>" is thrown.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

// The system's reason for an error number, in the platform's German words and without a final full
// stop ("Zugriff verweigert"); the text that follows the file messages above.
std::string SystemErrorText(int errnum);

}  // namespace zds
