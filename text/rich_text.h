#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zds::text {

// True when a cell text is to be treated as rich text: it begins with "{\".
bool LooksLikeRichText(std::string_view text);

// The plain text that a rich text shows: groups, control words and symbols, \par and \line as
// line breaks (CR LF), \tab, \'hh (Windows-1252 byte) and \uN characters (with their \ucN
// fallback skipped), and the skipped destinations (fonttbl, colortbl, stylesheet, info, pict,
// and every {\* ...} group). Returns nothing when the text is not valid rich text (unbalanced
// braces, not starting with "{\rtf"), in which case the caller keeps the text as it stands.
std::optional<std::string> RichTextToPlain(std::string_view rtf);

}  // namespace zds::text
