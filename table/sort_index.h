#pragma once
// The sort index of a table: the records of the natural order sorted by one column's values, stably,
// by radix sorts of 8-byte keys (texts by their collation ranks).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "table/column_store.h"
#include "text/progress.h"

namespace zds::table_detail {

// Sort keys: an unsigned number whose order is the value order (for String the first 8 bytes of the
// UTF-8 text, big-endian, which orders like the code points; ties need the rest of the text).
inline std::uint64_t FloatKey(double d) {
    if (d == 0) d = 0;  // -0 sorts with 0
    const auto bits = std::bit_cast<std::uint64_t>(d);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

inline std::uint64_t StringKey(std::string_view s) {
    std::uint64_t k = 0;
    const std::size_t n = std::min<std::size_t>(8, s.size());
    for (std::size_t i = 0; i < 8; ++i) {
        k = k << 8 | (i < n ? static_cast<unsigned char>(s[i]) : 0u);
    }
    return k;
}

struct SortEntry {
    std::uint64_t key;
    std::uint32_t rec;
};

// A stable ascending sort by key: least significant digit first, one byte per pass; a pass whose
// byte is the same in every key is skipped.
void SortByKey(SortEntry* a, std::size_t n, std::vector<SortEntry>& tmp);

// After a sort by the 8 bytes from `depth`, orders the runs of equal keys by the rest of their
// key texts (`keyText(rec)`): from their longest common prefix on, 8 bytes at a time. A run of equal
// key texts keeps its order.
template <class KeyText>
void SortTies(const KeyText& keyText, SortEntry* a, std::size_t n, std::size_t depth, std::uint64_t flip,
              std::vector<SortEntry>& tmp) {
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i + 1;
        while (j < n && a[j].key == a[i].key) ++j;
        if (j - i > 1) {
            const std::string_view first = keyText(a[i].rec);
            std::size_t common = first.size();
            bool allEqual = true;
            for (std::size_t k = i + 1; k < j; ++k) {
                const std::string_view s = keyText(a[k].rec);
                const std::size_t limit = std::min(common, s.size());
                std::size_t p = depth;
                while (p < limit && s[p] == first[p]) ++p;
                common = p;
                if (s.size() != first.size() || p < first.size()) allEqual = false;
            }
            if (!allEqual) {
                for (std::size_t k = i; k < j; ++k) {
                    const std::string_view s = keyText(a[k].rec);
                    a[k].key = StringKey(s.size() > common ? s.substr(common) : std::string_view{}) ^ flip;
                }
                SortByKey(a + i, j - i, tmp);
                SortTies(keyText, a + i, j - i, common, flip, tmp);
            }
        }
        i = j;
    }
}

// Ranks the texts by the order of text values: equal texts share a rank, ranks count up from 0 without
// gaps. A column often holds few distinct texts among many records (names, cities): then each distinct
// text is keyed and sorted once.
std::vector<std::uint32_t> TextRanks(const std::vector<std::string_view>& texts, Progress& progress);

// The records of `natural` sorted by the column's values: nulls first (last when descending), texts by
// the collation, numbers by value, false before true; equal values keep their natural order in both
// directions. `progress` counts records; Cancelled leaves nothing changed.
std::vector<std::uint32_t> SortRecords(const Column& c, const std::vector<std::uint32_t>& natural, bool desc,
                                       const ProgressFn& progressFn);

}  // namespace zds::table_detail
