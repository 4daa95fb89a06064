#include "text/encoding.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/bytes.h"
#include "text/error.h"

namespace zds::text {

namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves undefined map to the C1 control
// character of the same value, so that every byte converts and converts back unchanged.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

inline bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// 8 bytes at once: true when none has its top bit set.
inline bool AllAscii8(const unsigned char* p) {
    return AllAscii(LoadWord(p));
}

// The Windows-1252 byte of a code point, or 0 when the code page lacks it (NUL itself is handled
// by the caller, since it is ASCII).
unsigned char Cp1252Byte(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
    if (cp > 0x2122) return 0;
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == cp) return static_cast<unsigned char>(0x80 + i);
    return 0;
}

}  // namespace

namespace {

// Byte-by-byte validation from p to end; p must be at the start of a character.
bool ValidUtf8Scalar(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
        // Most table and CSV text is ASCII: skip it a word at a time.
        while (end - p >= 8 && AllAscii8(p)) p += 8;
        if (p == end) break;
        unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        std::ptrdiff_t left = end - p;
        if (b >= 0xC2 && b <= 0xDF) {
            if (left < 2 || !IsContinuation(p[1])) return false;
            p += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (left < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2])) return false;
            if (b == 0xE0 && p[1] < 0xA0) return false;   // overlong
            if (b == 0xED && p[1] >= 0xA0) return false;  // UTF-16 surrogates
            p += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (left < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3]))
                return false;
            if (b == 0xF0 && p[1] < 0x90) return false;   // overlong
            if (b == 0xF4 && p[1] >= 0x90) return false;  // above U+10FFFF
            p += 4;
        } else {
            return false;  // continuation byte at a start, C0/C1 overlongs, F5..FF
        }
    }
    return true;
}

#if defined(__SSE2__)
// One bit per byte of a 64-byte block for each byte class.
struct BlockMasks {
    std::uint64_t nonAscii = 0, cont = 0, lead2 = 0, lead3 = 0, lead4 = 0, special = 0;
};

inline std::uint64_t Mask16(__m128i m) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
}

BlockMasks ClassifyBlock(const unsigned char* p) {
    BlockMasks m;
    // Signed compares: 80..BF are -128..-65, C2..DF -62..-33, E0..EF -32..-17, F0..F4 -16..-12.
    const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i c1 = _mm_set1_epi8(static_cast<char>(0xC1));
    const __m128i e0 = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i df = _mm_set1_epi8(static_cast<char>(0xDF));
    const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
    const __m128i f0 = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i f4 = _mm_set1_epi8(static_cast<char>(0xF4));
    const __m128i ed = _mm_set1_epi8(static_cast<char>(0xED));
    for (int k = 0; k < 4; ++k) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const int shift = 16 * k;
        m.nonAscii |= Mask16(b) << shift;
        m.cont |= Mask16(_mm_cmplt_epi8(b, c0)) << shift;
        m.lead2 |= Mask16(_mm_and_si128(_mm_cmpgt_epi8(b, c1), _mm_cmplt_epi8(b, e0))) << shift;
        m.lead3 |= Mask16(_mm_and_si128(_mm_cmpgt_epi8(b, df), _mm_cmplt_epi8(b, f0))) << shift;
        m.lead4 |= Mask16(_mm_and_si128(_mm_cmpgt_epi8(b, ef),
                                        _mm_cmplt_epi8(b, _mm_add_epi8(f4, _mm_set1_epi8(1)))))
                   << shift;
        // Leads whose second byte has a narrower range: E0, ED, F0, F4.
        const __m128i sp = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, e0), _mm_cmpeq_epi8(b, ed)),
                                        _mm_or_si128(_mm_cmpeq_epi8(b, f0), _mm_cmpeq_epi8(b, f4)));
        m.special |= Mask16(sp) << shift;
    }
    return m;
}
#endif

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
#if defined(__SSE2__)
    // 64 bytes at a time: every continuation byte must be exactly where a lead byte before it
    // expects one, and no byte may be of a class that never occurs (C0, C1, F5..FF). Sequences
    // reaching into the next block carry their expectations over.
    std::uint64_t carry = 0;
    while (end - p >= 64) {
        if (carry == 0) {
            // A block of ASCII alone (common even in texts beyond ASCII) needs no classes.
            const auto* q = reinterpret_cast<const __m128i*>(p);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                             _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
            if (_mm_movemask_epi8(any) == 0) {
                p += 64;
                continue;
            }
        }
        const BlockMasks m = ClassifyBlock(p);
        if (m.nonAscii & ~(m.cont | m.lead2 | m.lead3 | m.lead4)) return false;
        const std::uint64_t anyLead = m.lead2 | m.lead3 | m.lead4;
        const std::uint64_t longLead = m.lead3 | m.lead4;
        const std::uint64_t expected = (anyLead << 1) | (longLead << 2) | (m.lead4 << 3) | carry;
        if (expected != m.cont) return false;
        for (std::uint64_t sp = m.special; sp; sp &= sp - 1) {
            const int i = __builtin_ctzll(sp);
            if (p + i + 1 >= end) return false;  // its continuation is missing
            const unsigned char b = p[i], next = p[i + 1];
            if ((b == 0xE0 && next < 0xA0) || (b == 0xED && next >= 0xA0) || (b == 0xF0 && next < 0x90) ||
                (b == 0xF4 && next >= 0x90))
                return false;
        }
        carry = (anyLead >> 63) | (longLead >> 62) | (m.lead4 >> 61);
        p += 64;
    }
    // The rest byte by byte, from the start of the character that the last block left open.
    if (carry) {
        int back = 0;
        while (back < 3 && IsContinuation(p[-1 - back])) ++back;
        p -= back + 1;
    }
#endif
    return ValidUtf8Scalar(p, end);
}

void CheckUtf8(std::string_view bytes) {
    if (!IsValidUtf8(bytes)) throw Error(kNoUnicodeMappingMessage);
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::size_t high = 0;
    for (unsigned char b : bytes) high += b >> 7;
    std::string out;
    out.reserve(bytes.size() + high * 2);
    if (high == 0) {
        out.assign(bytes);
        return out;
    }
    for (unsigned char b : bytes) {
        if (b < 0x80)
            out.push_back(static_cast<char>(b));
        else if (b < 0xA0)
            AppendUtf8(out, kCp1252High[b - 0x80]);
        else
            AppendUtf8(out, b);
    }
    return out;
}

void AppendUtf8AsCp1252(std::string& out, std::string_view utf8) {
    // Every character becomes one byte, and so does every byte of a broken sequence, so the text
    // never grows: it is written through a pointer into room for all of it, trimmed at the end.
    const std::size_t start = out.size();
    out.resize(start + utf8.size());
    char* o = out.data() + start;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        // ASCII goes across as it is, a word at a time: the word is stored whole (the room ahead of o
        // is never less than the text ahead of p) and o advances over its ASCII bytes only.
        while (end - p >= 8) {
            const std::uint64_t w = LoadWord(p);
            std::memcpy(o, &w, 8);
            const std::uint64_t high = w & 0x8080808080808080ULL;
            if (high == 0) {
                p += 8;
                o += 8;
                continue;
            }
            const auto ascii = static_cast<std::size_t>(std::countr_zero(high) >> 3);
            p += ascii;
            o += ascii;
            break;
        }
        while (p < end && *p < 0x80) *o++ = static_cast<char>(*p++);
        if (p == end) break;
        std::size_t pos = static_cast<std::size_t>(reinterpret_cast<const char*>(p) - utf8.data());
        const char32_t cp = NextCodePoint(utf8, pos);
        const unsigned char c = Cp1252Byte(cp);
        *o++ = c ? static_cast<char>(c) : '?';
        p = reinterpret_cast<const unsigned char*>(utf8.data()) + pos;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    AppendUtf8AsCp1252(out, utf8);
    return out;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    std::size_t units = bytes.size() / 2;
    out.reserve(units + units / 2);
    auto unit = [&](std::size_t i) -> char16_t {
        auto a = static_cast<unsigned char>(bytes[2 * i]);
        auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return bigEndian ? static_cast<char16_t>(a << 8 | b) : static_cast<char16_t>(b << 8 | a);
    };
    for (std::size_t i = 0; i < units; ++i) {
        char16_t u = unit(i);
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
                   unit(i + 1) <= 0xDFFF) {
            char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::size_t Utf8Length(std::string_view utf8) {
    // Characters = bytes - continuation bytes (10xxxxxx), counted 8 bytes at a time.
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    std::size_t continuations = 0;
    while (end - p >= 8) {
        continuations += ContinuationBytes(LoadWord(p));
        p += 8;
    }
    for (; p < end; ++p) continuations += IsContinuation(*p);
    return utf8.size() - continuations;
}

std::size_t Utf8PrefixBytes(std::string_view utf8, std::size_t chars) {
    std::size_t pos = 0;
    const std::size_t n = utf8.size();
    while (chars > 0 && pos < n) {
        ++pos;
        while (pos < n && IsContinuation(static_cast<unsigned char>(utf8[pos]))) ++pos;
        --chars;
    }
    return pos;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 2);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        AppendUtf8(out, 0xFFFD);  // a lone surrogate has no UTF-8 form
    } else if (cp < 0x10000) {
        char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 3);
    } else if (cp < 0x110000) {
        char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                     static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 4);
    } else {
        AppendUtf8(out, 0xFFFD);
    }
}

char32_t NextCodePoint(std::string_view utf8, std::size_t& pos) {
    // Valid UTF-8 is assumed, but a broken sequence must never read past the end: it yields U+FFFD
    // for its lead byte and resumes at the next byte.
    const std::size_t n = utf8.size();
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
    unsigned char b = byte(pos);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0 || pos + static_cast<std::size_t>(extra) >= n) {
        ++pos;
        return 0xFFFD;
    }
    char32_t cp = b & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        unsigned char c = byte(pos + static_cast<std::size_t>(i));
        if (!IsContinuation(c)) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    pos += static_cast<std::size_t>(extra) + 1;
    return cp;
}

std::size_t ValidSequenceLength(std::string_view bytes, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    const std::size_t len = b0 < 0x80                  ? 1
                            : b0 >= 0xC2 && b0 <= 0xDF ? 2
                            : b0 >= 0xE0 && b0 <= 0xEF ? 3
                            : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                       : 0;
    if (len == 0 || pos + len > bytes.size() || !IsValidUtf8(bytes.substr(pos, len))) return 0;
    return len;
}

std::string RepairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (const std::size_t len = ValidSequenceLength(bytes, i)) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

}  // namespace zds::text

namespace zds {

void Cp1252Losses::Note(std::string_view utf8) {
    const auto* base = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* p = base;
    const auto* end = p + utf8.size();
    while (p < end) {
        while (end - p >= 8 && text::AllAscii8(p)) p += 8;
        while (p < end && *p < 0x80) ++p;
        if (p == end) break;
        std::size_t pos = static_cast<std::size_t>(p - base);
        const char32_t cp = text::NextCodePoint(utf8, pos);
        p = base + pos;
        if (text::Cp1252Byte(cp)) continue;
        ++count;
        if (first.size() < kShown) {
            bool seen = false;
            for (char32_t c : first) seen = seen || c == cp;
            if (!seen) first.push_back(cp);
        }
    }
}

std::string AnsiLossText(const Cp1252Losses& losses) {
    if (losses.count == 0) return {};
    std::string text = std::to_string(losses.count) +
                       (losses.count == 1 ? " character cannot" : " characters cannot") +
                       " be written in ANSI and become \"?\": ";
    for (std::size_t i = 0; i < losses.first.size(); ++i) {
        if (i > 0) text += ' ';
        text += '"';
        text::AppendUtf8(text, losses.first[i]);
        text += '"';
    }
    return text;
}

}  // namespace zds
