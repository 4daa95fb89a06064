#pragma once
// Value texts: the Boolean texts, the general number text of a Float, and the number tests and conversions of
// the table file reader, the loader, the grid's cell editing and the command-line tool. The decimal separator
// is always ".", whatever the user's locale.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zds::text {

// The text a Boolean value reads as: "Wahr" or "Falsch".
constexpr std::string_view BooleanText(bool value) {
    return value ? std::string_view("Wahr") : std::string_view("Falsch");
}

// A Boolean from its words, letter case ignored: "true" or "wahr" true, "false" or "falsch" false;
// nothing for any other text.
std::optional<bool> ParseBooleanWord(std::string_view text);

// The general number text: at most 15 significant digits, plain for decimal exponents -3..15 of the
// form 0.d1d2... x 10^e, else scientific ("1E-5", "1.5E-7", "1E15"); zero gives "0". Appends to out.
void AppendFloatText(std::string& out, double value);
// The same text written at `at`, which must have room for kFloatTextRoom bytes; returns its end. The
// bytes of the room after the end may be overwritten.
constexpr std::size_t kFloatTextRoom = 32;
char* PutFloatText(char* at, double value);
std::string FloatText(double value);

// Decimal text of an integer, "-" before negatives.
std::string IntegerText(std::int64_t value);

// The table file reader's number test: leading blanks, optional sign, then digits, an optional "."
// with digits, an optional exponent (E/e, optional sign, one or more digits), nothing after. The
// rest after the sign must not be empty, so "e5" and "." pass while "1e", "+" and "0x10" fail.
bool IsReaderNumber(std::string_view text);

// The conversion of the loader and of a typed Float cell: optional blanks (spaces) before and after,
// optional sign, digits with at most one ".", at least one digit, optional exponent with digits.
// Returns nothing for any other text and for values beyond the range of a double.
std::optional<double> ParseFloat(std::string_view text);

// A whole number in the 32-bit signed range: optional blanks around, optional sign, decimal digits.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// The count token at the end of a table file: optional sign, then decimal digits, or hexadecimal
// digits after "$", "x", "X", "0x" or "0X"; value inside the 32-bit signed range.
std::optional<std::int32_t> ParseCountToken(std::string_view text);

}  // namespace zds::text
