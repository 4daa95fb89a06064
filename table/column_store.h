#pragma once
// The storage of a table's records, column by column: a null bit per record and the values of the
// column's type, String texts in an arena of chunks that never move. With it, the rules of a stored
// value: what a String keeps of a text, and what a cell reads as in each type.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "table/table_model.h"
#include "text/error.h"

namespace zds::table_detail {

// The String storing rules, on valid UTF-8: ends at the first NUL, keeps at most `size` characters
// (never splitting one), drops trailing spaces (U+0020 only). A caller that knows the text holds no
// NUL passes mayHoldNul false and skips the search.
std::string_view StoredStringText(std::string_view text, int size, bool mayHoldNul = true);

// One cell's value as the table holds it: the value of its column's type, the others zero; a null cell
// holds nothing but zeros. Text is std::string_view for a value read where it is held (CellValue) and
// std::string for one held on its own (the edit buffer).
template <class Text>
struct BasicCellValue {
    FieldType type = ftString;
    bool null = true;
    bool b = false;
    std::int32_t i = 0;
    double f = 0;
    Text s{};
};
using CellValue = BasicCellValue<std::string_view>;

// A cell read as a type, whatever its column's type; null reads as 0, false, the empty text.
// - Integer: a Float rounds to the nearest whole number (ties to even), clamped to the 32-bit range;
//   true is 1; a String's whole-number text, else 0.
// - Float: true is 1; a String's number text, else 0.
// - Boolean: a number other than 0; a String's Boolean word, else false.
// - Text: a String's text; a Float's general number text; "Wahr"/"Falsch"; an integer's digits.
std::int32_t IntegerOf(const CellValue& v);
double FloatOf(const CellValue& v);
bool BooleanOf(const CellValue& v);
std::string TextOf(const CellValue& v);

// ---------------------------------------------------------------------------------------------
// Text storage of one String column. Texts are appended to chunks and never moved; a reference
// packs chunk (24 bits), offset in the chunk (20 bits) and byte length (20 bits). A text of 64 KiB
// or more gets a chunk of its own and the length field kOwnChunk. A changed value is appended
// anew; the old bytes stay until the table is created again.

class TextArena {
  public:
    static constexpr std::uint64_t kOwnChunk = (1u << 20) - 1;
    static constexpr std::size_t kLargeText = 1u << 16;
    static constexpr std::size_t kMaxChunkBytes = 1u << 20;

    std::uint64_t Add(std::string_view s) {
        if (s.empty()) return 0;
        if (s.size() >= kLargeText) {
            const std::uint64_t chunk = NewChunk(s.size());
            chunks_.back().append(s);
            return chunk << 40 | kOwnChunk;
        }
        // A chunk never grows past 1 MiB, so offsets fit their 20 bits.
        if (current_ == kNone || chunks_[current_].size() + s.size() > chunks_[current_].capacity() ||
            chunks_[current_].size() + s.size() > kMaxChunkBytes) {
            // Chunks grow from 64 bytes to 1 MiB, so that a small column costs little: an import of a
            // line with millions of cells makes as many columns of one short text each.
            nextCapacity_ = std::min(kMaxChunkBytes, std::max<std::size_t>(nextCapacity_ * 2, 64));
            current_ = static_cast<std::size_t>(NewChunk(std::max(nextCapacity_, s.size())));
        }
        std::string& c = chunks_[current_];
        const std::uint64_t offset = c.size();
        c.append(s);
        return static_cast<std::uint64_t>(current_) << 40 | offset << 20 | s.size();
    }

    std::string_view Get(std::uint64_t ref) const {
        const std::uint64_t len = ref & kOwnChunk;
        if (len == 0) return {};
        const std::string& c = chunks_[static_cast<std::size_t>(ref >> 40)];
        if (len == kOwnChunk) return c;
        return std::string_view(c).substr(static_cast<std::size_t>((ref >> 20) & 0xFFFFF),
                                          static_cast<std::size_t>(len));
    }

    void Clear() {
        chunks_.clear();
        current_ = kNone;
        nextCapacity_ = 0;
    }

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::uint64_t NewChunk(std::size_t capacity) {
        if (chunks_.size() >= (std::size_t{1} << 24)) throw Error("Zu viele Texte in einer Spalte");
        chunks_.emplace_back();
        chunks_.back().reserve(capacity);
        return chunks_.size() - 1;
    }

    std::vector<std::string> chunks_;
    std::size_t current_ = kNone;
    std::size_t nextCapacity_ = 0;
};

// A column's values, one per record, held only from the first that differs from the type's zero (the
// empty text, 0, false): a column of nulls and empty texts costs its null bits alone.
template <class T>
class LazyValues {
  public:
    T Get(std::size_t r) const { return v_.empty() ? T{} : v_[r]; }
    void Set(std::size_t r, T value, std::size_t count) {
        if (v_.empty()) {
            if (IsZero(value)) return;
            v_.resize(count);
        }
        v_[r] = value;
    }
    void Resize(std::size_t n) {
        if (!v_.empty()) v_.resize(n);
    }
    void Clear() { std::vector<T>().swap(v_); }
    // Gives back the room the vector kept from growing, when it is more than an eighth.
    void Trim() {
        if (v_.capacity() - v_.size() > v_.size() / 8) v_.shrink_to_fit();
    }
    const T* Data() const { return v_.empty() ? nullptr : v_.data(); }

  private:
    // -0.0 is a value of its own: only the bits of zero read back as zero.
    static bool IsZero(T value) {
        if constexpr (std::is_same_v<T, double>)
            return std::bit_cast<std::uint64_t>(value) == 0;
        else
            return value == T{};
    }
    std::vector<T> v_;
};

// One column of records: a null bit per record and the values of the column's type.
struct Column {
    std::string name;
    FieldType type = ftString;
    int size = 0;
    std::size_t count = 0;             // records
    std::vector<std::uint64_t> nulls;  // bit set: null
    LazyValues<double> floats;
    LazyValues<std::int32_t> ints;
    LazyValues<std::uint8_t> bools;
    LazyValues<std::uint64_t> refs;  // String: TextArena references
    TextArena text;

    bool IsNull(std::size_t r) const { return (nulls[r >> 6] >> (r & 63)) & 1u; }
    void SetNull(std::size_t r, bool null) {
        const std::uint64_t bit = std::uint64_t{1} << (r & 63);
        if (null)
            nulls[r >> 6] |= bit;
        else
            nulls[r >> 6] &= ~bit;
    }
    void Resize(std::size_t n) {
        // New records are null; the bits of the words past n stay set, which nothing reads.
        nulls.resize((n + 63) / 64, ~std::uint64_t{0});
        count = n;
        floats.Resize(n);
        ints.Resize(n);
        bools.Resize(n);
        refs.Resize(n);
    }
    void Clear() {
        nulls.clear();
        count = 0;
        floats.Clear();
        ints.Clear();
        bools.Clear();
        refs.Clear();
        text.Clear();
    }
    std::string_view Str(std::size_t r) const { return text.Get(refs.Get(r)); }
    double Float(std::size_t r) const { return floats.Get(r); }
    std::int32_t Int(std::size_t r) const { return ints.Get(r); }
    bool Bool(std::size_t r) const { return bools.Get(r) != 0; }
    void SetStr(std::size_t r, std::string_view s) { refs.Set(r, text.Add(s), count); }
    void SetFloat(std::size_t r, double v) { floats.Set(r, v, count); }
    void SetInt(std::size_t r, std::int32_t v) { ints.Set(r, v, count); }
    void SetBool(std::size_t r, bool v) { bools.Set(r, v ? 1 : 0, count); }
    // The value a null cell holds: the empty text, 0, false.
    void ClearValue(std::size_t r) {
        switch (type) {
            case ftString:
                refs.Set(r, 0, count);
                break;
            case ftFloat:
                SetFloat(r, 0);
                break;
            case ftBoolean:
                SetBool(r, false);
                break;
            default:
                SetInt(r, 0);
                break;
        }
    }
    CellValue Value(std::size_t r) const {
        CellValue v;
        v.type = type;
        v.null = IsNull(r);
        if (v.null) return v;
        switch (type) {
            case ftString:
                v.s = Str(r);
                break;
            case ftFloat:
                v.f = Float(r);
                break;
            case ftBoolean:
                v.b = Bool(r);
                break;
            default:
                v.i = Int(r);
                break;
        }
        return v;
    }
    // Stores a value of the column's type. A null cell keeps no value behind its null bit: the bulk
    // readers read the stored value of a String cell without asking for null first.
    void Store(std::size_t r, const CellValue& v) {
        SetNull(r, v.null);
        if (v.null) {
            ClearValue(r);
            return;
        }
        switch (type) {
            case ftString:
                SetStr(r, v.s);
                break;
            case ftFloat:
                SetFloat(r, v.f);
                break;
            case ftBoolean:
                SetBool(r, v.b);
                break;
            default:
                SetInt(r, v.i);
                break;
        }
    }
    // Gives back the room a vector kept from growing, when it is more than an eighth.
    void Trim() {
        if (nulls.capacity() - nulls.size() > nulls.size() / 8) nulls.shrink_to_fit();
        floats.Trim();
        ints.Trim();
        bools.Trim();
        refs.Trim();
    }
};

}  // namespace zds::table_detail
