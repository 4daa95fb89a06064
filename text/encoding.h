#pragma once
// Text encodings. In memory every text is UTF-8; these functions convert file bytes to and from it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zds {

// The encoding of a table file or an exported CSV file. ANSI stands for the system's ANSI code page,
// which is Windows-1252 here.
enum class Encoding { UTF8, ANSI };

// The message of a failed strict UTF-8 decoding.
inline constexpr const char* kNoUnicodeMappingMessage =
    "Keine Zuordnung für Unicode-Zeichen in der Multibyte-Zielcodeseite vorhanden";

// The characters an ANSI (Windows-1252) write turns into "?", gathered over the texts of one write.
struct Cp1252Losses {
    static constexpr std::size_t kShown = 5;  // distinct characters kept for the message
    std::uint64_t count = 0;                  // characters (code points) lost, repeats included
    std::vector<char32_t> first;              // the first distinct ones, in the order met
    // Counts the characters of a valid UTF-8 text that the code page lacks.
    void Note(std::string_view utf8);
};

// The warning about what an ANSI write loses, without a question or a final full stop:
// 3 characters cannot be written in ANSI and become "?": "ā" "中" (the first distinct ones, at most
// kShown). Empty when nothing is lost.
std::string AnsiLossText(const Cp1252Losses& losses);

namespace text {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Strict UTF-8 decoding: returns the bytes unchanged when valid, else throws zds::Error with
// kNoUnicodeMappingMessage. A byte-order mark is not skipped.
void CheckUtf8(std::string_view bytes);

// Windows-1252 bytes to UTF-8. The five bytes the code page leaves undefined (81 8D 8F 90 9D)
// map to the C1 control characters of the same value, as the system's conversion does.
std::string Cp1252ToUtf8(std::string_view bytes);

// UTF-8 (assumed valid) to Windows-1252. A character the code page lacks becomes "?"
// (one "?" per character, however many bytes or UTF-16 units it takes).
std::string Utf8ToCp1252(std::string_view utf8);
// The same, appended to out (the writers convert as they go instead of holding the text twice).
void AppendUtf8AsCp1252(std::string& out, std::string_view utf8);

// UTF-16 bytes (without byte-order mark) to UTF-8. An odd last byte is dropped; an unpaired
// surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);

// Number of characters (code points) of valid UTF-8 text.
std::size_t Utf8Length(std::string_view utf8);

// Byte length of the first `chars` characters of valid UTF-8 text (the whole text if shorter).
std::size_t Utf8PrefixBytes(std::string_view utf8, std::size_t chars);

// Appends the UTF-8 form of a code point; a surrogate or a value above U+10FFFF, which have none,
// appends U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

// Decodes the code point starting at utf8[pos] (valid UTF-8 assumed) and advances pos past it.
char32_t NextCodePoint(std::string_view utf8, std::size_t& pos);

}  // namespace text
}  // namespace zds
