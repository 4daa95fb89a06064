#include "text/collation.h"

#include <unicode/ucasemap.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>

#include "text/encoding.h"
#include "text/error.h"

namespace zds::text {

namespace {

bool IsAscii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

Error IcuFailure(const char* what, UErrorCode status) {
    return Error(std::string("ICU: ") + what + ": " + u_errorName(status));
}

}  // namespace

Collator::Collator() {
    UErrorCode status = U_ZERO_ERROR;
    collator_ = ucol_open("", &status);  // the root locale
    if (U_FAILURE(status)) throw IcuFailure("ucol_open", status);
    ucol_setAttribute(collator_, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setAttribute(collator_, UCOL_STRENGTH, UCOL_TERTIARY, &status);
    if (U_FAILURE(status)) {
        ucol_close(collator_);
        throw IcuFailure("ucol_setAttribute", status);
    }
}

Collator::~Collator() {
    ucol_close(collator_);
}

void Collator::ToUtf16(std::string_view utf8, std::vector<char16_t>& out) {
    // Most texts are ASCII, whose UTF-16 units are its bytes.
    if (IsAscii(utf8)) {
        out.assign(utf8.begin(), utf8.end());
        return;
    }
    // A UTF-8 text never has more UTF-16 units than bytes.
    out.resize(std::max<std::size_t>(utf8.size(), 1));
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        throw IcuFailure("u_strFromUTF8", status);
    out.resize(static_cast<std::size_t>(length));
}

void Collator::AppendSortKey(std::string_view utf8, std::string& out) {
    ToUtf16(utf8, a_);
    const std::size_t at = out.size();
    // Room for the usual key; a longer one is asked for again with its length.
    std::size_t room = a_.size() * 4 + 16;
    for (;;) {
        out.resize(at + room);
        const int32_t needed = ucol_getSortKey(
            collator_, reinterpret_cast<const UChar*>(a_.data()), static_cast<int32_t>(a_.size()),
            reinterpret_cast<uint8_t*>(out.data() + at), static_cast<int32_t>(room));
        if (needed <= 0) throw Error("ICU: ucol_getSortKey failed");
        if (static_cast<std::size_t>(needed) <= room) {
            out.resize(at + static_cast<std::size_t>(needed));
            return;
        }
        room = static_cast<std::size_t>(needed);
    }
}

int Collator::Compare(std::string_view a, std::string_view b) {
    ToUtf16(a, a_);
    ToUtf16(b, b_);
    const UCollationResult r =
        ucol_strcoll(collator_, reinterpret_cast<const UChar*>(a_.data()), static_cast<int32_t>(a_.size()),
                     reinterpret_cast<const UChar*>(b_.data()), static_cast<int32_t>(b_.size()));
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

int CompareTexts(std::string_view a, std::string_view b) {
    thread_local Collator collator;
    if (const int r = collator.Compare(a, b)) return r;
    const int r = a.compare(b);  // UTF-8 bytes order like code points
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// Appends the folding of well-formed UTF-8.
void AppendFolded(std::string_view utf8, std::string& out) {
    if (utf8.empty()) return;
    if (IsAscii(utf8)) {
        for (const char c : utf8) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        return;
    }
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
        if (U_FAILURE(status)) throw IcuFailure("ucasemap_open", status);
        return std::unique_ptr<UCaseMap, CaseMapCloser>(m);
    }();
    const std::size_t at = out.size();
    // Full folding grows a character to at most three, each of at most four bytes.
    std::size_t room = utf8.size() * 3 + 4;
    for (;;) {
        out.resize(at + room);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8FoldCase(map.get(), out.data() + at, static_cast<int32_t>(room),
                                                     utf8.data(), static_cast<int32_t>(utf8.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            room = static_cast<std::size_t>(length);
            continue;
        }
        if (U_FAILURE(status)) throw IcuFailure("ucasemap_utf8FoldCase", status);
        out.resize(at + static_cast<std::size_t>(length));
        return;
    }
}

}  // namespace

std::string CaseFolded(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    if (IsValidUtf8(utf8)) {
        AppendFolded(utf8, out);
        return out;
    }
    // Fold the well-formed runs; the bytes between them stand for themselves.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t len = ValidSequenceLength(utf8, i);
        if (len) {
            i += len;
            continue;
        }
        AppendFolded(utf8.substr(run, i - run), out);
        out += utf8[i];
        run = ++i;
    }
    AppendFolded(utf8.substr(run), out);
    return out;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (IsAscii(a) && IsAscii(b)) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            char x = a[i];
            char y = b[i];
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
            if (x != y) return false;
        }
        return true;
    }
    return CaseFolded(a) == CaseFolded(b);
}

// ---------------------------------------------------------------------------------------------
// Sort keys of ASCII texts

namespace {

// The collation's view of the ASCII characters, read from ICU once: which are ignorable, and for the
// others their rank among the primary weights and, among the characters of equal primary weight,
// their secondary and tertiary ranks. A run of digits is one number that sorts by its value, between
// the same neighbours as the digits.
struct AsciiWeights {
    bool usable = false;
    bool ignorable[128] = {};
    unsigned char primary[128] = {};  // ranks from 2 on: 0 ends a key, 1 separates its levels
    unsigned char secondary[128] = {};
    unsigned char tertiary[128] = {};

    AsciiWeights() {
        UErrorCode status = U_ZERO_ERROR;
        UCollator* c = ucol_open("", &status);
        if (U_FAILURE(status)) return;
        ucol_setAttribute(c, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
        if (U_SUCCESS(status)) Read(c);
        ucol_close(c);
    }

  private:
    // -1 stands for the empty text.
    static int Compare(UCollator* c, int a, int b, UColAttributeValue strength) {
        UErrorCode status = U_ZERO_ERROR;
        ucol_setAttribute(c, UCOL_STRENGTH, strength, &status);
        const UChar x = static_cast<UChar>(a);
        const UChar y = static_cast<UChar>(b);
        const UCollationResult r = ucol_strcoll(c, &x, a < 0 ? 0 : 1, &y, b < 0 ? 0 : 1);
        return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
    }

    // Dense ranks from 2 on of chars[from, to) by `strength`, which must order them (they are sorted).
    static void Rank(UCollator* c, const std::vector<int>& chars, std::size_t from, std::size_t to,
                     UColAttributeValue strength, unsigned char* rank) {
        unsigned r = 2;
        for (std::size_t i = from; i < to; ++i) {
            if (i > from && Compare(c, chars[i - 1], chars[i], strength) != 0) ++r;
            rank[chars[i]] = static_cast<unsigned char>(std::min(r, 255u));
        }
    }

    void Read(UCollator* c) {
        std::vector<int> chars;
        for (int ch = 1; ch < 128; ++ch) {
            if (Compare(c, ch, -1, UCOL_TERTIARY) == 0)
                ignorable[ch] = true;
            else
                chars.push_back(ch);
        }
        // By primary, then secondary, then tertiary weight: each class of equal primary weight is
        // then ordered for the ranks within it.
        const auto less = [c](int a, int b) {
            for (const UColAttributeValue s : {UCOL_PRIMARY, UCOL_SECONDARY, UCOL_TERTIARY}) {
                if (const int r = Compare(c, a, b, s)) return r < 0;
            }
            return a < b;
        };
        std::sort(chars.begin(), chars.end(), less);
        Rank(c, chars, 0, chars.size(), UCOL_PRIMARY, primary);
        std::size_t from = 0;
        for (std::size_t i = 1; i <= chars.size(); ++i) {
            if (i == chars.size() || primary[chars[i]] != primary[chars[from]]) {
                Rank(c, chars, from, i, UCOL_SECONDARY, secondary);
                Rank(c, chars, from, i, UCOL_TERTIARY, tertiary);
                from = i;
            }
        }
        // The scheme holds when the ranks fit a byte, and the digits are the ten smallest numbers,
        // next to each other among the primaries, alone at their weights.
        bool ok = !chars.empty() && primary[chars.back()] < 250;
        for (int d = '0'; d < '9'; ++d) ok = ok && primary[d + 1] == primary[d] + 1;
        for (int ch = 1; ch < 128; ++ch) {
            const bool digit = ch >= '0' && ch <= '9';
            if (digit)
                ok = ok && !ignorable[ch] && secondary[ch] == 2 && tertiary[ch] == 2;
            else
                ok = ok && (ignorable[ch] || primary[ch] < primary[unsigned{'0'}] ||
                            primary[ch] > primary[unsigned{'9'}]);
        }
        usable = ok;
    }
};

const AsciiWeights& Weights() {
    static const AsciiWeights weights;
    return weights;
}

// The most significant digits a number of an ASCII key may have; longer numbers take the collator.
constexpr std::size_t kMaxKeyDigits = 200;

}  // namespace

bool AppendAsciiSortKey(std::string_view text, std::string& out) {
    const AsciiWeights& w = Weights();
    if (!w.usable) return false;
    const std::size_t start = out.size();
    const auto isDigit = [](char ch) { return ch >= '0' && ch <= '9'; };
    // The primary level: a rank per character; a number as the digits' first rank, its count of
    // significant digits and the digits, so that numbers order by value.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto ch = static_cast<unsigned char>(text[i]);
        if (ch >= 0x80 || ch == 0) {
            out.resize(start);
            return false;
        }
        if (w.ignorable[ch]) continue;
        if (!isDigit(text[i])) {
            out += static_cast<char>(w.primary[ch]);
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isDigit(text[end])) ++end;
        std::size_t first = i;
        while (first < end && text[first] == '0') ++first;
        if (end - first > kMaxKeyDigits) {
            out.resize(start);
            return false;
        }
        out += static_cast<char>(w.primary[unsigned{'0'}]);
        out += static_cast<char>(end - first + 2);
        for (std::size_t k = first; k < end; ++k) out += static_cast<char>(text[k] - '0' + 2);
        i = end - 1;
    }
    // The secondary and tertiary levels: a rank per character, one for a whole number.
    for (const unsigned char* level : {w.secondary, w.tertiary}) {
        out += '\x01';
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto ch = static_cast<unsigned char>(text[i]);
            if (w.ignorable[ch]) continue;
            out += static_cast<char>(level[ch]);
            if (isDigit(text[i])) {
                while (i + 1 < text.size() && isDigit(text[i + 1])) ++i;
            }
        }
    }
    out += '\0';
    return true;
}

}  // namespace zds::text
