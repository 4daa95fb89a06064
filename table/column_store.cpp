/*
 * Implements the String storing rule and the reading of one cell as each type. Each reader first
 * returns its type's zero for a null cell, then switches on the cell's own type; every integer
 * type falls to the default branch and uses the i member.
 */
#include "table/column_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "text/encoding.h"
#include "text/number_text.h"

namespace zds::table_detail {

// Steps run in order: cut at the NUL, then at `size` characters, then drop the trailing spaces.
// For example, "héllo  " with size 6 keeps "héllo " and then "héllo". A negative size keeps
// nothing.
std::string_view StoredStringText(std::string_view text, int size, bool mayHoldNul) {
    const void* nul = !mayHoldNul || text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
    if (nul) text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
    const auto chars = static_cast<std::size_t>(size < 0 ? 0 : size);
    if (text.size() > chars) text = text.substr(0, text::Utf8PrefixBytes(text, chars));
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::int32_t IntegerOf(const CellValue& v) {
    if (v.null) return 0;
    switch (v.type) {
        case ftFloat:
            // Clamping before the cast keeps an out-of-range double from an undefined conversion:
            // 3e9 reads as 2147483647, and 2.5 reads as 2 under the default rounding.
            return static_cast<std::int32_t>(std::clamp(std::nearbyint(v.f), -2147483648.0, 2147483647.0));
        case ftBoolean:
            return v.b ? 1 : 0;
        case ftString:
            // A text that ParseInt32 refuses reads as 0, the same as a null cell.
            return text::ParseInt32(v.s).value_or(0);
        default:
            return v.i;
    }
}

double FloatOf(const CellValue& v) {
    if (v.null) return 0;
    switch (v.type) {
        case ftFloat:
            return v.f;
        case ftBoolean:
            return v.b ? 1 : 0;
        case ftString:
            return text::ParseFloat(v.s).value_or(0);
        default:
            return v.i;
    }
}

bool BooleanOf(const CellValue& v) {
    if (v.null) return false;
    switch (v.type) {
        case ftFloat:
            return v.f != 0;
        case ftBoolean:
            return v.b;
        case ftString:
            return text::ParseBooleanWord(v.s).value_or(false);
        default:
            return v.i != 0;
    }
}

std::string TextOf(const CellValue& v) {
    if (v.null) return {};
    switch (v.type) {
        case ftString:
            return std::string(v.s);
        case ftFloat:
            return text::FloatText(v.f);
        case ftBoolean:
            return std::string(text::BooleanText(v.b));
        default:
            return text::IntegerText(v.i);
    }
}

}  // namespace zds::table_detail
