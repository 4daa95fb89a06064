#include "table/table_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "table/table_budget.h"
#include "table/table_structure.h"
#include "text/bytes.h"
#include "text/collation.h"
#include "text/encoding.h"
#include "text/file_io.h"
#include "text/number_text.h"
#include "text/progress.h"
#include "text/text_out.h"

namespace zds {

namespace {

// =============================================================================================
// Writer

using text::TextOut;

// A high bit in the byte of every backslash and quote character of the 8 bytes (and maybe in bytes
// after the first such byte, which the caller never looks at).
inline std::uint64_t EscapableBytes(std::uint64_t w, std::uint64_t quotes) {
    return text::HasByte(w, '\\') | text::HasZeroByte(w ^ quotes);
}

// The bytes PutQuoted looks at in one step, and the position of the first backslash or quote
// character among the kQuoteStep bytes at p (kQuoteStep when there is none).
#if defined(__SSE2__)
constexpr std::size_t kQuoteStep = 16;
inline std::size_t FirstEscapable(const char* p, __m128i quotes, __m128i backslashes) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(w, quotes), _mm_cmpeq_epi8(w, backslashes))));
    return static_cast<std::size_t>(std::countr_zero(mask | 0x10000u));
}
#else
constexpr std::size_t kQuoteStep = 8;
inline std::size_t FirstEscapable(const char* p, std::uint64_t quotes, std::uint64_t backslashes) {
    const std::uint64_t w = text::LoadWord(p);
    const std::uint64_t mask = text::HasZeroByte(w ^ quotes) | text::HasZeroByte(w ^ backslashes);
    return mask ? static_cast<std::size_t>(std::countr_zero(mask) >> 3) : 8;
}
#endif

// Writes a String value or a field name between quote characters: every backslash doubled first,
// then a backslash before every quote character. Nothing else is escaped (line breaks go out raw).
// Whole steps are checked in the value and copied with one fixed-length store each, however many
// escapable bytes they hold; the short rest is copied first and checked in the output, whose room
// reaches a step beyond, so that no byte after the value is ever read.
void PutQuoted(TextOut& out, std::string_view s, char quote) {
    const std::size_t n = s.size();
    out.Room(2 * n + 2 + kQuoteStep);
#if defined(__SSE2__)
    const __m128i quotes = _mm_set1_epi8(quote);
    const __m128i backslashes = _mm_set1_epi8('\\');
#else
    const std::uint64_t quotes = text::Broadcast(quote);
    const std::uint64_t backslashes = text::Broadcast('\\');
#endif
    const char* src = s.data();
    char* const begin = out.At();
    char* p = begin;
    *p++ = quote;
    std::size_t i = 0;
    while (i + kQuoteStep <= n) {
        std::memcpy(p, src + i, kQuoteStep);
        const std::size_t at = FirstEscapable(src + i, quotes, backslashes);
        if (at == kQuoteStep) {
            p += kQuoteStep;
            i += kQuoteStep;
            continue;
        }
        // The bytes before it are in place; the escape goes over the copy of the byte itself.
        p += at;
        *p++ = '\\';
        *p++ = src[i + at];
        i += at + 1;
    }
    if (i < n) {
        const std::size_t rest = n - i;
        text::CopyUpTo16(p, src + i, rest);
        const std::size_t at = FirstEscapable(p, quotes, backslashes);
        if (at >= rest) {
            p += rest;
        } else {
            // A short rest with something to escape: byte by byte from the first such byte on.
            p += at;
            for (i += at; i < n; ++i) {
                const char c = src[i];
                if (c == quote || c == '\\') *p++ = '\\';
                *p++ = c;
            }
        }
    }
    *p++ = quote;
    out.Advance(static_cast<std::size_t>(p - begin));
}

// =============================================================================================
// Scanner: one state machine over the decoded text (UTF-8), reporting tokens to a sink, so that the
// public scanner collects strings while the loader fills a table in one pass (common files) or
// counts in one pass and fills in another (every file), never holding a list of token strings.

// Byte classes outside quotes.
enum : unsigned char { kPlain, kQuote, kComma, kBackslash, kMaybeSpace };

struct ByteClasses {
    unsigned char c[256];
    constexpr ByteClasses() : c() {
        for (unsigned char& x : c) x = kPlain;
        c[static_cast<unsigned char>('"')] = kQuote;
        c[static_cast<unsigned char>('\'')] = kQuote;
        c[static_cast<unsigned char>(',')] = kComma;
        c[static_cast<unsigned char>('\\')] = kBackslash;
        for (int b = 0x09; b <= 0x0D; ++b) c[b] = kMaybeSpace;
        c[0x20] = kMaybeSpace;
        // Lead bytes of the white space beyond ASCII: U+0085, U+00A0 (C2), U+1680 (E1),
        // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F (E2), U+3000 (E3).
        c[0xC2] = kMaybeSpace;
        c[0xE1] = kMaybeSpace;
        c[0xE2] = kMaybeSpace;
        c[0xE3] = kMaybeSpace;
    }
};
constexpr ByteClasses kClasses;

// Whether t is the four-letter word w: one comparison of four bytes instead of a call, for the
// keywords of every unquoted value.
inline bool IsWord4(std::string_view t, const char (&w)[5]) {
    if (t.size() != 4) return false;
    std::uint32_t a;
    std::uint32_t b;
    std::memcpy(&a, t.data(), 4);
    std::memcpy(&b, w, 4);
    return a == b;
}

// The byte length of the reader's white space character at s[i], or 0 when there is none.
std::size_t WhiteSpaceLength(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    const unsigned b0 = b(0);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    if (b0 == 0xC2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
    if (b0 == 0xE1) return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;
    if (b0 == 0xE3) return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;
    if (b0 == 0xE2) {
        const unsigned b1 = b(1);
        const unsigned b2 = b(2);
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
        if (b1 == 0x81 && b2 == 0x9F) return 3;
    }
    return 0;
}

// The text collected for the current token: a range of the piece being scanned while it is
// contiguous, a copy once a dropped character (an escaping backslash, white space) or the end of the
// piece splits it.
class Collected {
  public:
    // The piece that positions refer to from now on.
    void SetPiece(std::string_view piece) { body_ = piece; }
    // Copies a range of the piece, which may go away before the token ends.
    void Detach() {
        if (!empty_ && !copied_) {
            scratch_.assign(body_.substr(begin_, end_ - begin_));
            copied_ = true;
        }
    }
    // Called for every run of a token's bytes: the common case (the first run, or one that continues
    // the range) stays inline; a split token goes out of line.
    void Add(std::size_t from, std::size_t to) {
        if (from == to) return;
        if (empty_) {
            begin_ = from;
            end_ = to;
            empty_ = false;
            copied_ = false;
        } else if (!copied_ && end_ == from) {
            end_ = to;
        } else {
            AddApart(from, to);
        }
    }
    std::string_view View() const {
        if (empty_) return {};
        return copied_ ? std::string_view(scratch_) : std::string_view(body_.data() + begin_, end_ - begin_);
    }
    void Clear() { empty_ = true; }

  private:
    [[gnu::noinline]] void AddApart(std::size_t from, std::size_t to) {
        if (!copied_) {
            scratch_.assign(body_.substr(begin_, end_ - begin_));
            copied_ = true;
        }
        scratch_.append(body_.substr(from, to - from));
    }

    std::string_view body_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool empty_ = true;
    bool copied_ = false;
    std::string scratch_;
};

// Finds the array's body: between the first "(" after the first "Array" and the last ")".
std::optional<std::string_view> FindBody(std::string_view text) {
    const std::size_t array = text.find("Array");
    if (array == std::string_view::npos) return std::nullopt;
    const std::size_t open = text.find('(', array);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || close <= open) return std::nullopt;
    return text.substr(open + 1, close - open - 1);
}

// Goes through the body and reports every token to sink.Token(text, kind) and the final text to
// sink.Final(text). The body may come in pieces (Feed each in order, then Finish); a piece must end
// at the end of a character. Feed returns false when an unquoted value is empty or neither keyword
// nor number, or when the sink's Token answers false; the scanner is then not used again.
// The views handed to the sink live until the next call.
template <class Sink>
class BodyScanner {
  public:
    explicit BodyScanner(Sink& sink) : sink_(sink) {}
    bool Feed(std::string_view piece);
    void Finish() { sink_.Final(collected_.View()); }

  private:
    Sink& sink_;
    Collected collected_;
    bool inQuotes_ = false;
    bool escape_ = false;
    bool afterQuote_ = false;
    char quote_ = 0;
};

template <class Sink>
bool BodyScanner<Sink>::Feed(std::string_view body) {
    Sink& sink = sink_;
    Collected& collected = collected_;
    collected.SetPiece(body);
    const std::size_t n = body.size();
    const char* const data = body.data();
    bool inQuotes = inQuotes_;
    bool escape = escape_;
    bool afterQuote = afterQuote_;
    char quote = quote_;
    // The next backslash or closing quote character at or after `from` (n: none), 8 bytes at a time.
    const auto findStop = [&](std::size_t from) {
        const std::uint64_t quotes = text::Broadcast(quote);
        std::size_t i = from;
#if defined(__SSE2__)
        const __m128i quoteBytes = _mm_set1_epi8(quote);
        const __m128i backslashBytes = _mm_set1_epi8('\\');
        for (; i + 16 <= n; i += 16) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(w, quoteBytes), _mm_cmpeq_epi8(w, backslashBytes))));
            if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
        }
#endif
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, data + i, 8);
            if (const std::uint64_t mask = EscapableBytes(w, quotes)) {
                return i + static_cast<std::size_t>(std::countr_zero(mask) >> 3);
            }
        }
        for (; i < n; ++i) {
            if (data[i] == quote || data[i] == '\\') return i;
        }
        return n;
    };
    std::size_t i = 0;
    while (i < n) {
        if (inQuotes) {
            if (escape) {
                // The character after an escaping backslash is taken as it is. Adding its first byte
                // suffices: the rest of a multi-byte character follows in the next run.
                collected.Add(i, i + 1);
                escape = false;
                ++i;
                continue;
            }
            const std::size_t stop = findStop(i);
            collected.Add(i, stop);
            i = stop;
            if (i >= n) break;
            if (data[i] == '\\') {
                escape = true;
                ++i;
                continue;
            }
            if (!sink.Token(collected.View(), ftString)) return false;
            collected.Clear();
            inQuotes = false;
            afterQuote = true;
            ++i;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(data[i]);
        switch (kClasses.c[c]) {
            case kQuote:
                inQuotes = true;
                quote = static_cast<char>(c);
                ++i;
                continue;
            case kComma: {
                ++i;
                if (afterQuote) {
                    afterQuote = false;
                    continue;
                }
                std::string_view t = collected.View();
                while (!t.empty() && static_cast<unsigned char>(t.front()) <= 0x20) t.remove_prefix(1);
                while (!t.empty() && static_cast<unsigned char>(t.back()) <= 0x20) t.remove_suffix(1);
                FieldType kind;
                if (t.empty()) return false;
                if constexpr (!Sink::kClassifies) {
                    // A second pass over a text the first pass took: only null matters.
                    if (!sink.Token(t, t == "null" ? ftUnknown : ftFloat)) return false;
                    collected.Clear();
                    continue;
                }
                if (IsWord4(t, "true") || (t.size() == 5 && IsWord4(t.substr(0, 4), "fals") && t[4] == 'e'))
                    kind = ftBoolean;
                else if (IsWord4(t, "null"))
                    kind = ftUnknown;
                else if (!Sink::kTestsNumbers || text::IsReaderNumber(t))
                    kind = ftFloat;  // untested for a sink that parses the number itself
                else
                    return false;
                if (!sink.Token(t, kind)) return false;
                collected.Clear();
                continue;
            }
            case kBackslash:
                ++i;
                continue;
            case kMaybeSpace: {
                if (c <= 0x20) {  // the line breaks between records: white space of one byte
                    ++i;
                    continue;
                }
                const std::size_t w = WhiteSpaceLength(body, i);
                if (w > 0) {
                    i += w;
                    continue;
                }
                collected.Add(i, i + 1);
                ++i;
                continue;
            }
            default: {
                std::size_t j = i + 1;
#if defined(__SSE2__)
                // Numbers and keywords: skip 16 bytes at a time while none of them can be other than
                // plain (a comma, a quote character, a backslash, a control or space byte, or a byte
                // beyond ASCII, which covers the lead bytes of the wider white space); the table
                // below decides about the byte where this stops.
                {
                    const __m128i comma = _mm_set1_epi8(',');
                    const __m128i dquote = _mm_set1_epi8('"');
                    const __m128i squote = _mm_set1_epi8('\'');
                    const __m128i backslash = _mm_set1_epi8('\\');
                    const __m128i above = _mm_set1_epi8(0x21);  // signed: 0x80..0xFF are below it too
                    while (j + 16 <= n) {
                        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + j));
                        const __m128i stop = _mm_or_si128(
                            _mm_or_si128(_mm_cmpeq_epi8(w, comma), _mm_cmpeq_epi8(w, dquote)),
                            _mm_or_si128(
                                _mm_or_si128(_mm_cmpeq_epi8(w, squote), _mm_cmpeq_epi8(w, backslash)),
                                _mm_cmplt_epi8(w, above)));
                        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
                        if (mask != 0) {
                            j += static_cast<std::size_t>(std::countr_zero(mask));
                            break;
                        }
                        j += 16;
                    }
                }
#endif
                while (j < n && kClasses.c[static_cast<unsigned char>(data[j])] == kPlain) ++j;
                collected.Add(i, j);
                i = j;
                continue;
            }
        }
    }
    collected.Detach();
    inQuotes_ = inQuotes;
    escape_ = escape;
    afterQuote_ = afterQuote;
    quote_ = quote;
    return true;
}

template <class Sink>
bool ScanBody(std::string_view body, Sink& sink) {
    BodyScanner<Sink> scanner(sink);
    if (!scanner.Feed(body)) return false;
    scanner.Finish();
    return true;
}

// The loader's number conversion: the typed cell's conversion, and besides a point without digits
// (".", "-.e5"), which the reader takes as a number and the loader stores as 0. A number without
// digit and point before its exponent ("e5") stays refused.
std::optional<double> LoaderFloat(std::string_view t) {
    if (const auto v = text::ParseFloat(t)) return v;
    std::size_t i = 0;
    const std::size_t n = t.size();
    while (i < n && t[i] == ' ') ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= n || t[i] != '.') return std::nullopt;
    ++i;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t digits = i;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
        if (i == digits) return std::nullopt;
    }
    while (i < n && t[i] == ' ') ++i;
    if (i != n) return std::nullopt;
    return 0.0;
}

// Whether the 8 bytes of w are all decimal digits (a carry out of a byte that is no digit can only
// spoil a byte the test fails anyway).
inline bool EightDigits(std::uint64_t w) {
    return ((w & 0xF0F0F0F0F0F0F0F0ull) | (((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ==
           0x3333333333333333ull;
}

// The number the 8 digit bytes of w name, the first byte in memory the most significant digit.
inline std::uint32_t EightDigitsValue(std::uint64_t w) {
    w -= 0x3030303030303030ull;
    w = w * 10 + (w >> 8);  // pairs of digits in every other byte
    w = (((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
        32;
    return static_cast<std::uint32_t>(w);
}

// LoaderFloat for the common number: at most 19 digits after its leading zeros, naming a whole number
// up to 2^53, scaled by a power of ten up to 10^22 either way. One multiplication or division of two
// such doubles is correctly rounded, as the typed cell's conversion is, so the value is the same to the
// bit; it is only found in one pass, eight digits at a time. Anything else goes to LoaderFloat.
std::optional<double> LoaderFloatFast(std::string_view t) {
    const char* p = t.data();
    const char* const end = p + t.size();
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    std::uint64_t mantissa = 0;  // wraps beyond 19 digits, when the shortcut is not taken
    const auto digits = [&] {
        const char* const from = p;
        while (end - p >= 8) {
            const std::uint64_t w = text::LoadWord(p);
            if (!EightDigits(w)) break;
            mantissa = mantissa * 100000000u + EightDigitsValue(w);
            p += 8;
        }
        unsigned d;
        while (p < end && (d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') < 10) {
            mantissa = mantissa * 10 + d;
            ++p;
        }
        return static_cast<std::size_t>(p - from);
    };
    // Zeros before the first other digit are digits of the text but take no room in the mantissa.
    const auto zeros = [&] {
        const char* const from = p;
        while (p < end && *p == '0') ++p;
        return static_cast<std::size_t>(p - from);
    };
    const std::size_t zerosBefore = zeros();
    const std::size_t wholeDigits = zerosBefore + digits();
    std::size_t fractionDigits = 0;
    std::size_t fractionZeros = 0;  // leading zeros of the number after the point ("0.003")
    if (p < end && *p == '.') {
        ++p;
        const char* const from = p;
        if (mantissa == 0) fractionZeros = zeros();
        digits();
        fractionDigits = static_cast<std::size_t>(p - from);
    }
    const std::size_t digitCount = wholeDigits + fractionDigits;
    if (digitCount == 0 || digitCount - zerosBefore - fractionZeros > 19) return LoaderFloat(t);
    int exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool expNegative = false;
        if (p < end && (*p == '+' || *p == '-')) expNegative = *p++ == '-';
        const char* const from = p;
        while (p < end && p - from < 4 && static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0' < 10)
            exponent = exponent * 10 + (*p++ - '0');
        if (p == from) return LoaderFloat(t);
        if (expNegative) exponent = -exponent;
    }
    if (p != end) return LoaderFloat(t);
    const int scale = exponent - static_cast<int>(fractionDigits);
    if (mantissa > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return LoaderFloat(t);
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double v = static_cast<double>(mantissa);
    v = scale >= 0 ? v * kPow10[scale] : v / kPow10[-scale];
    return negative ? -v : v;
}

// One column's figures for the inference: which value kinds it holds and its longest value.
struct ColumnStats {
    unsigned kinds = 0;       // bit per kind: 1 String, 2 Boolean, 4 Float (null adds none)
    std::size_t longest = 0;  // characters, over every value token (null counts its four)
};

unsigned KindBit(FieldType kind) {
    switch (kind) {
        case ftString:
            return 1;
        case ftBoolean:
            return 2;
        case ftFloat:
            return 4;
        default:
            return 0;
    }
}

// The type and width of a column. A column of one kind takes that kind's type; mixed kinds make it
// String; no value but nulls makes it String of width 16. A String column's width is its longest
// value token of any kind, so that loading never cuts a value.
void SettleColumn(const ColumnStats& s, FieldType& type, int& width) {
    if (s.kinds == 0) {
        type = ftString;
        width = 16;
        return;
    }
    type = s.kinds == 2 ? ftBoolean : s.kinds == 4 ? ftFloat : ftString;
    width = type == ftString
                ? static_cast<int>(std::min<std::size_t>(s.longest, static_cast<std::size_t>(kMaxStringSize)))
                : 0;
}

// Pass 1 of the loader: the field names and the figures per column for a field count N. The count
// token is known only at the end, so N is guessed from the text after the body's last comma and the
// pass is repeated when the guess was wrong.
struct AnalyzeSink {
    static constexpr bool kClassifies = true;
    static constexpr bool kTestsNumbers = true;
    explicit AnalyzeSink(std::size_t fieldCount) : n(fieldCount) {}
    std::size_t n;
    std::size_t tokens = 0;
    std::size_t column = 0;  // of the next value token (a counter: no division per token)
    bool namesAreStrings = true;
    std::vector<std::string> names;
    std::vector<ColumnStats> stats;
    std::string finalToken;

    bool Token(std::string_view text, FieldType kind) {
        const std::size_t k = tokens++;
        if (k < n) {
            // Grown as names arrive: a wrong, huge N costs nothing until tokens exist for it.
            names.emplace_back(text);
            stats.emplace_back();
            if (kind != ftString) namesAreStrings = false;
            return true;
        }
        ColumnStats& s = stats[column];
        if (++column == n) column = 0;
        s.kinds |= KindBit(kind);
        if (text.size() > s.longest) {  // characters never outnumber bytes
            const std::size_t len = kind == ftUnknown ? 4 : text::Utf8Length(text);
            if (len > s.longest) s.longest = len;
        }
        return true;
    }
    void Final(std::string_view text) { finalToken.assign(text); }
};

// Pass 2 of the loader: stores every value token into its cell.
struct FillSink {
    static constexpr bool kClassifies = false;
    static constexpr bool kTestsNumbers = true;
    std::size_t n;
    const std::vector<FieldType>& types;
    TableFiller& filler;
    std::size_t names = 0;
    int col = 0;
    std::size_t rec = 0;

    bool Token(std::string_view text, FieldType kind) {
        if (names < n) {
            ++names;
            return true;
        }
        const int c = col;
        const std::size_t r = rec;
        if (static_cast<std::size_t>(++col) == n) {
            col = 0;
            ++rec;
        }
        FillCell(c, r, text, kind);
        return true;
    }

    void FillCell(int col, std::size_t rec, std::string_view text, FieldType kind) {
        if (kind == ftUnknown) return;  // the unquoted keyword null; a quoted "null" is the text null
        switch (types[static_cast<std::size_t>(col)]) {
            case ftString:
                filler.SetString(col, rec, text);
                break;
            case ftBoolean:
                filler.SetBoolean(col, rec, text == "true");
                break;
            default: {
                const auto v = LoaderFloatFast(text);
                if (!v) throw Error("'" + std::string(text) + "' ist kein gültiger Gleitkommawert");
                filler.SetFloat(col, rec, *v);
            }
        }
    }
    void Final(std::string_view) {}
};

// The guess of N: the text after the body's last comma without white space bytes; 0 when that
// is no count.
std::size_t GuessFieldCount(std::string_view body) {
    const std::size_t comma = body.rfind(',');
    std::string tail;
    for (const char ch : body.substr(comma == std::string_view::npos ? 0 : comma + 1)) {
        if (static_cast<unsigned char>(ch) > 0x20) tail.push_back(ch);
        if (tail.size() > 32) return 0;
    }
    const auto count = text::ParseCountToken(tail);
    return count && *count >= 1 ? static_cast<std::size_t>(*count) : 0;
}

// Reads and checks the shape of a decoded text. Returns false for a text that is no table; on true
// `a` holds the names and column figures for the true field count.
bool Analyze(std::string_view body, AnalyzeSink& a) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ScanBody(body, a)) return false;
        const auto count = text::ParseCountToken(a.finalToken);
        if (!count || *count < 1) return false;
        const auto n = static_cast<std::size_t>(*count);
        if (n != a.n) {
            if (attempt == 1 || n > a.tokens) return false;
            a = AnalyzeSink(n);
            continue;
        }
        return a.tokens >= n && a.namesAreStrings && a.tokens % n == 0;
    }
    return false;
}

// The loader's exact way: pass 1 reads the names and the column figures, pass 2 fills the table.
bool LoadTwoPass(std::string_view text, Table& table) {
    const auto body = FindBody(text);
    if (!body) return false;
    AnalyzeSink a(std::max<std::size_t>(GuessFieldCount(*body), 1));
    if (!Analyze(*body, a)) return false;
    const std::size_t n = a.n;
    std::vector<FieldType> types(n);
    std::vector<int> widths(n);
    for (std::size_t c = 0; c < n; ++c) {
        SettleColumn(a.stats[c], types[c], widths[c]);
        if (types[c] == ftString)
            widths[c] = widths[c] > kMaxStringSize - 16 ? kMaxStringSize : widths[c] + 16;
    }
    a.stats = {};
    // Refused before anything is stored or the table touched; the body's bytes bound its texts.
    CheckTableBudget(a.tokens / n - 1, types, body->size());
    try {
        table.Close();
        table.GetFieldDefs().Clear();
        table.SetIndexName("");
        table.ClearIndexDefs();
        for (std::size_t c = 0; c < n; ++c) AddField(table.GetFieldDefs(), a.names[c], types[c], widths[c]);
        table.CreateDataSet();
        TableFiller filler(table, a.tokens / n - 1);
        FillSink fill{n, types, filler};
        if (!ScanBody(*body, fill)) return table.Close(), false;  // cannot happen: pass 1 took it
        filler.Finish();
        table.Close();
        return true;
    } catch (...) {
        table.Close();
        return false;
    }
}

// The loader's fast path: one pass that fills a table aside while it reads. It takes the common
// file: the text after the last comma tells the field count, the names are fine, and every Float
// and Boolean column holds nothing but its own kind and nulls (a String column takes any token as
// its text, and a column of nulls takes the type of its first value). On anything else it gives up
// and the two passes decide, so both ways always give the same table.
struct DirectSink {
    static constexpr bool kClassifies = true;
    // A number token comes untested: a successful parse proves it (the parser's forms are a subset
    // of the reader's), and a String column tests it.
    static constexpr bool kTestsNumbers = false;
    DirectSink(std::size_t fieldCount, Table& aside, std::string_view whole)
        : n(fieldCount), table(aside), body(whole), bodySize(whole.size()) {}
    // For a body that arrives in pieces: its size in bytes; the caller sets `at` before each token.
    DirectSink(std::size_t fieldCount, Table& aside, std::uint64_t size)
        : n(fieldCount), table(aside), bodySize(size) {}

    // The record count the file promises when the records after the first 1024 are as long as
    // those, and a little more, so that the columns are sized once instead of doubling (each
    // doubling copies them and touches fresh memory). `next` is the first token of the next record;
    // a token copied out of the body tells nothing and leaves the doubling. Whatever the first
    // records were like, the guess never sizes the columns (8 bytes a cell at most, and a null bit)
    // above the size of the file.
    std::size_t EstimatedRecords(std::string_view next) const {
        std::uint64_t pos = at;
        if (!body.empty()) {
            if (next.data() <= body.data() || next.data() >= body.data() + body.size()) return 0;
            pos = static_cast<std::uint64_t>(next.data() - body.data());
        }
        if (pos == 0) return 0;
        const auto size = static_cast<double>(bodySize);
        const double guess = size / static_cast<double>(pos) * static_cast<double>(rec) * 1.05;
        const double cap = size / (8.125 * static_cast<double>(n));
        return static_cast<std::size_t>(std::min(guess, cap));
    }

    std::size_t n;
    Table& table;
    std::string_view body;  // the whole body, or empty when it arrives in pieces
    std::uint64_t bodySize;
    std::uint64_t at = 0;  // in pieces: where the next token starts in the body (0: not known)
    // In pieces: the number token's value when the reading side already converted it (NaN: it is
    // none the loader stores), else null.
    const double* number = nullptr;
    std::optional<TableFiller> filler;
    std::vector<FieldType> types;      // ftUnknown while a column has held nothing but nulls
    std::vector<std::size_t> longest;  // characters of the longest token (a null counts four)
    std::size_t names = 0;
    std::size_t col = 0;
    std::size_t rec = 0;
    std::size_t capacity = 0;
    bool mayHoldNul = true;  // false: no String token holds a NUL, which spares looking for one
    std::string finalToken;

    bool Token(std::string_view text, FieldType kind) {
        if (names < n) {
            if (kind != ftString) return false;
            // A table beyond the memory gives up the single pass before its fields are defined; the two
            // passes refuse it.
            if (names == 0) CheckTableBudget(TableShape::Strings(0, n, 0));
            AddField(table.GetFieldDefs(), std::string(text), ftString,
                     kMaxStringSize);  // size settled at the end
            if (++names == n) {
                table.CreateDataSet();
                filler.emplace(table, 0);
                types.assign(n, ftUnknown);
                longest.assign(n, 0);
            }
            return true;
        }
        if (col == 0 && rec == capacity) {
            // A record takes at least two bytes per field ("1,"), so a file of very many columns
            // never reserves room for more records than its text can hold.
            std::size_t next =
                capacity == 0
                    ? static_cast<std::size_t>(std::min<std::uint64_t>(1024, bodySize / (2 * n) + 1))
                    : capacity * 2;
            if (capacity == 1024) next = std::max(next, EstimatedRecords(text));
            capacity = next;
            CheckTableBudget(TableShape::Strings(capacity, n, bodySize));
            filler->Resize(capacity);
        }
        const std::size_t c = col;
        const std::size_t r = rec;
        if (++col == n) {
            col = 0;
            ++rec;
        }
        std::size_t& most = longest[c];
        if (kind == ftUnknown) {
            if (most < 4) most = 4;
            return true;
        }
        FieldType& type = types[c];
        if (type == ftUnknown) {
            type = kind;
            if (kind != ftString) filler->SetColumnType(static_cast<int>(c), kind);
        }
        switch (type) {
            case ftString:
                if (kind == ftFloat && !text::IsReaderNumber(text)) return false;
                if (text.size() > most) most = std::max(most, text::Utf8Length(text));
                if (mayHoldNul)
                    filler->SetString(static_cast<int>(c), r, text);
                else
                    filler->SetStringWithoutNul(static_cast<int>(c), r, text);
                return true;
            case ftFloat: {
                if (kind != ftFloat) return false;
                if (number) {
                    if (std::isnan(*number)) return false;
                    filler->SetFloat(static_cast<int>(c), r, *number);
                    return true;
                }
                const auto v = LoaderFloatFast(text);
                if (!v) return false;
                filler->SetFloat(static_cast<int>(c), r, *v);
                return true;
            }
            default:
                if (kind != ftBoolean) return false;
                filler->SetBoolean(static_cast<int>(c), r, IsWord4(text, "true"));
                return true;
        }
    }
    void Final(std::string_view text) { finalToken.assign(text); }
};

// The end of the single pass: checks the count and the shape, settles the String sizes and finishes
// the table aside. False: the two passes must decide.
bool FinishDirect(DirectSink& sink) {
    const std::size_t n = sink.n;
    const auto count = text::ParseCountToken(sink.finalToken);
    if (!count || static_cast<std::size_t>(*count) != n || sink.names != n || sink.col != 0) return false;
    for (std::size_t c = 0; c < n; ++c) {
        if (sink.types[c] == ftFloat || sink.types[c] == ftBoolean) continue;
        const std::size_t width = sink.types[c] == ftUnknown ? 16 : sink.longest[c];
        const std::size_t size = std::min<std::size_t>(width, kMaxStringSize - 16) + 16;
        sink.filler->SetColumnSize(static_cast<int>(c), static_cast<int>(size));
    }
    sink.filler->Resize(sink.rec);
    sink.filler->Finish();
    return true;
}

// Makes the table built aside the loaded table; the target's old content goes with `aside`.
void MakeCurrent(Table& aside, Table& table) {
    table.Close();
    table.GetFieldDefs().Clear();
    table.SetIndexName("");
    table.ClearIndexDefs();
    table.Swap(aside);
    table.Close();
}

bool LoadDirect(std::string_view body, Table& table) {
    const std::size_t guess = GuessFieldCount(body);
    if (guess == 0 || guess > body.size()) return false;
    Table aside(table.Name());
    try {
        DirectSink sink(guess, aside, body);
        sink.mayHoldNul = std::memchr(body.data(), 0, body.size()) != nullptr;
        if (!ScanBody(body, sink) || !FinishDirect(sink)) return false;
    } catch (...) {
        return false;
    }
    MakeCurrent(aside, table);
    return true;
}

bool LoadDecoded(std::string_view text, Table& table) {
    if (const auto body = FindBody(text); body && LoadDirect(*body, table)) return true;
    return LoadTwoPass(text, table);
}

// =============================================================================================
// The loader in pieces: the file is parsed while it is read and never held whole beside the table.
// One thread reads a piece, checks (UTF-8) or converts (ANSI) it and splits it into tokens while
// the caller's thread stores the tokens of the piece before into the table; a stored piece goes
// back to the reading thread for reuse. This is the single pass of LoadDirect on a file: anything
// it does not take (and a file that changes size while it is read) goes to the loader on the whole
// text, which settles every file, so both ways always give the same table.

// Where the bytes come from: a file read at offsets, or bytes in memory (tests, the fuzzer).
struct ByteSource {
    std::uint64_t size = 0;
    // Reads up to n bytes at the offset; returns how many, 0 at the end or on a failure.
    std::function<std::size_t(std::uint64_t offset, char* into, std::size_t n)> readAt;

    // Reads exactly n bytes at the offset into `into`; false when fewer came.
    bool ReadFully(std::uint64_t offset, std::string& into, std::size_t n) const {
        into.resize(n);
        std::size_t got = 0;
        while (got < n) {
            const std::size_t k = readAt(offset + got, into.data() + got, n - got);
            if (k == 0) return false;
            got += k;
        }
        return true;
    }
};

// Where the array's body lies in the source (bytes; "Array", "(" and ")" are ASCII, so the offsets
// are the same in the decoded text's terms) and the field count the text after its last comma
// promises.
struct BodyBounds {
    std::uint64_t begin = 0;  // the byte after the "("
    std::uint64_t end = 0;    // the last ")"
    std::size_t fields = 0;
};

// Finds the bounds by reading the source's start up to the "(" and its end back to the last ")"
// and the last comma before it, 64 KiB at a time. Nothing when there is no body or the count
// cannot be guessed from the end alone.
std::optional<BodyBounds> FindBodyBounds(const ByteSource& src) {
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    std::string block;
    BodyBounds b;
    // "Array", then the first "(" at or after its start; blocks overlap by four bytes, so that an
    // "Array" across two blocks is found.
    std::uint64_t at = 0;
    bool array = false;
    for (;;) {
        if (at >= src.size) return std::nullopt;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, src.size - at));
        if (!src.ReadFully(at, block, n)) return std::nullopt;
        std::size_t from = 0;
        if (!array) {
            const std::size_t a = block.find("Array");
            if (a == std::string::npos) {
                if (at + n >= src.size) return std::nullopt;
                at += n - 4;
                continue;
            }
            array = true;
            from = a;
        }
        const std::size_t open = block.find('(', from);
        if (open != std::string::npos) {
            b.begin = at + open + 1;
            break;
        }
        at += n;
    }
    // The last ")".
    std::uint64_t end = src.size;
    for (;;) {
        if (end <= b.begin) return std::nullopt;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end - b.begin));
        if (!src.ReadFully(end - n, block, n)) return std::nullopt;
        const std::size_t close = block.rfind(')');
        if (close != std::string::npos) {
            b.end = end - n + close;
            break;
        }
        end -= n;
    }
    // The text after the body's last comma, which must lie in the body's last 64 KiB or be all of it.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, b.end - b.begin));
    if (!src.ReadFully(b.end - n, block, n)) return std::nullopt;
    if (b.end - n > b.begin && block.find(',') == std::string::npos) return std::nullopt;
    b.fields = GuessFieldCount(block);
    if (b.fields == 0 || b.fields > b.end - b.begin) return std::nullopt;
    return b;
}

// One token as the reading thread found it: a range of its piece's text or of the piece's copies,
// in 8 bytes, since every token passes from one thread to the other. A token too long for its
// 29 bits of length, or a piece whose copies outgrow 32 bits of offset, refuses the piece.
struct PieceToken {
    static constexpr std::uint32_t kMaxLength = (std::uint32_t{1} << 29) - 1;
    std::uint32_t offset;
    std::uint32_t bits;  // length << 3 | copied << 2 | kind code

    static std::uint32_t Code(FieldType kind) {
        return kind == ftString ? 0 : kind == ftBoolean ? 1 : kind == ftFloat ? 2 : 3;
    }
    FieldType Kind() const {
        static constexpr FieldType kinds[] = {ftString, ftBoolean, ftFloat, ftUnknown};
        return kinds[bits & 3];
    }
    bool Copied() const { return (bits >> 2) & 1; }
    std::size_t Length() const { return bits >> 3; }
};

struct Piece {
    std::string text;    // the piece's text, UTF-8 (with bytes before or after the body, if any)
    std::string copies;  // tokens that are no range of the text (escapes, white space, a piece end)
    std::vector<PieceToken> tokens;
    // With `converted`: the value of every number token in order (NaN where the loader stores none),
    // found by the reading side when it was ahead of the storing side.
    std::vector<double> numbers;
    bool converted = false;
    std::uint64_t bodyAt = 0;  // body offset of the first byte scanned in this piece
    std::uint64_t read = 0;    // source bytes read when this piece was done
    bool last = false;         // the final token (the text after the last comma) is known
    bool refused = false;      // the single pass gives up: the whole text decides
    bool mayHoldNul = true;    // a NUL byte was among the body's bytes up to this piece's end
    std::string finalToken;

    void Clear() {
        copies.clear();
        tokens.clear();
        numbers.clear();
        last = refused = converted = false;
    }
    // Converts the number tokens, so that the storing side only copies their values.
    void ConvertNumbers() {
        for (const PieceToken& t : tokens) {
            if (t.Kind() != ftFloat) continue;
            const auto v = LoaderFloatFast(Text(t));
            numbers.push_back(v ? *v : std::numeric_limits<double>::quiet_NaN());
        }
        converted = true;
    }
    std::string_view Text(const PieceToken& t) const {
        return std::string_view((t.Copied() ? copies : text).data() + t.offset, t.Length());
    }
};

// The reading side's sink: notes the tokens of the piece being scanned.
struct PieceSink {
    static constexpr bool kClassifies = true;
    static constexpr bool kTestsNumbers = false;  // as DirectSink, which takes the tokens
    Piece* piece = nullptr;
    bool Token(std::string_view t, FieldType kind) {
        if (t.size() > PieceToken::kMaxLength) return false;
        const std::string& text = piece->text;
        const auto at = reinterpret_cast<std::uintptr_t>(t.data());
        const auto base = reinterpret_cast<std::uintptr_t>(text.data());
        const auto bits = static_cast<std::uint32_t>(t.size() << 3) | PieceToken::Code(kind);
        if (!t.empty() && at >= base && at < base + text.size()) {
            piece->tokens.push_back({static_cast<std::uint32_t>(at - base), bits});
            return true;
        }
        return Copy(t, bits);
    }
    // A token that is no range of the piece's text (the rarer case, kept out of the scanner's loop).
    [[gnu::noinline]] bool Copy(std::string_view t, std::uint32_t bits) {
        if (piece->copies.size() > std::numeric_limits<std::uint32_t>::max()) return false;
        piece->tokens.push_back({static_cast<std::uint32_t>(piece->copies.size()), bits | 4u});
        piece->copies.append(t);
        return true;
    }
    void Final(std::string_view t) {
        piece->finalToken.assign(t);
        piece->last = true;
    }
};

// The byte where a UTF-8 piece is cut so that it ends with a whole character: before the last
// character unless that is ASCII. A piece cut there is checked alone without turning valid text
// invalid or the other way round; the bytes after the cut go to the next piece.
std::size_t CharacterCut(std::string_view s) {
    std::size_t cut = s.size();
    if (cut == 0 || static_cast<unsigned char>(s[cut - 1]) < 0x80) return cut;
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut - 1]) & 0xC0) == 0x80; ++back)
        --cut;
    return cut > 0 ? cut - 1 : 0;
}

// Reads the source in pieces and splits the body's part of each into tokens.
class PieceReader {
  public:
    PieceReader(const ByteSource& src, Encoding encoding, const BodyBounds& body, std::size_t pieceBytes)
        : src_(src),
          encoding_(encoding),
          body_(body),
          pieceBytes_(std::clamp<std::size_t>(pieceBytes, 1, std::size_t{1} << 30)) {}

    // Fills the next piece; false when the whole source has been read. A refused piece ends the work.
    // With `convertNumbers`, the piece's number tokens are converted too (Piece::ConvertNumbers).
    bool Next(Piece& p, bool convertNumbers) {
        if (pos_ >= src_.size) return false;
        p.Clear();
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(pieceBytes_, src_.size - pos_));
        std::string& bytes = encoding_ == Encoding::UTF8 ? p.text : raw_;
        const std::size_t keep = carry_.size();
        const std::uint64_t textAt = pos_ - keep;  // source offset of bytes[0]
        bytes.resize(keep + want);
        if (keep) std::memcpy(bytes.data(), carry_.data(), keep);
        std::size_t got = 0;
        while (got < want) {
            const std::size_t k = src_.readAt(pos_ + got, bytes.data() + keep + got, want - got);
            if (k == 0) break;
            got += k;
        }
        if (got < want) {  // the source shrank meanwhile
            p.refused = true;
            return true;
        }
        pos_ += got;
        std::size_t cut = bytes.size();
        if (encoding_ == Encoding::UTF8) {
            if (pos_ < src_.size) cut = CharacterCut(bytes);
            text::CheckUtf8(std::string_view(bytes).substr(0, cut));
            carry_.assign(bytes, cut);
            bytes.resize(cut);
        }
        // The body's part of the bytes [textAt, textAt + cut).
        const std::uint64_t lo = std::max(body_.begin, textAt);
        const std::uint64_t hi = std::min(body_.end, textAt + cut);
        sink_.piece = &p;
        if (lo < hi) {
            std::string_view scan = std::string_view(bytes).substr(static_cast<std::size_t>(lo - textAt),
                                                                   static_cast<std::size_t>(hi - lo));
            if (encoding_ == Encoding::ANSI) {
                p.text = text::Cp1252ToUtf8(scan);
                scan = p.text;
            }
            // A token holds bytes of its own piece and those before, so one look per piece tells
            // the storing side whether its texts need the look for a NUL (rare in a table file).
            if (!sawNul_) sawNul_ = std::memchr(scan.data(), 0, scan.size()) != nullptr;
            p.bodyAt = lo - body_.begin;
            if (!scanner_.Feed(scan)) {
                p.refused = true;
                return true;
            }
        }
        if (!finished_ && textAt + cut >= body_.end) {
            scanner_.Finish();
            finished_ = true;
        }
        p.read = pos_;
        p.mayHoldNul = sawNul_;
        if (convertNumbers) p.ConvertNumbers();
        return true;
    }

  private:
    const ByteSource& src_;
    Encoding encoding_;
    BodyBounds body_;
    std::size_t pieceBytes_;
    std::uint64_t pos_ = 0;  // source bytes read
    std::string carry_;      // UTF-8: the start of a character that the last piece cut off
    std::string raw_;        // ANSI: the bytes before conversion
    PieceSink sink_;
    BodyScanner<PieceSink> scanner_{sink_};
    bool finished_ = false;
    bool sawNul_ = false;
};

// The reading thread and the pieces it shares with the caller's thread: one is read while one is
// stored, and two more wait, so that neither thread stalls when the other is held up for a moment
// (on a machine that runs other work). The destructor stops the thread and waits for it.
class PiecePipeline {
  public:
    explicit PiecePipeline(PieceReader& reader) : reader_(reader) {
        for (Piece& p : pieces_) free_.push_back(&p);
        thread_ = std::thread([this] { Run(); });
    }
    ~PiecePipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    PiecePipeline(const PiecePipeline&) = delete;
    PiecePipeline& operator=(const PiecePipeline&) = delete;

    // The next piece in order, or nullptr after the last; rethrows what stopped the reading.
    Piece* Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !filled_.empty() || done_; });
        if (!filled_.empty()) {
            Piece* p = filled_.front();
            filled_.pop_front();
            return p;
        }
        if (error_) std::rethrow_exception(error_);
        return nullptr;
    }
    void Give(Piece* p) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(p);
        }
        changed_.notify_all();
    }

  private:
    void Run() {
        for (;;) {
            Piece* p = nullptr;
            bool ahead = false;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return !free_.empty() || stop_; });
                if (stop_) return;
                p = free_.back();
                free_.pop_back();
                // Pieces waiting to be stored: this thread is ahead and takes over converting the
                // numbers, the storing side's largest part, instead of waiting for a free piece.
                ahead = filled_.size() >= 2;
            }
            bool more = false;
            std::exception_ptr error;
            try {
                more = reader_.Next(*p, ahead);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (more) filled_.push_back(p);
                if (!more || error || p->refused) {
                    error_ = error;
                    done_ = true;
                }
            }
            changed_.notify_all();
            if (done_) return;  // only this thread sets it
        }
    }

    PieceReader& reader_;
    std::array<Piece, 4> pieces_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Piece*> free_;
    std::deque<Piece*> filled_;
    std::exception_ptr error_;
    bool done_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// The default piece size (bytes): large enough that handing a piece over costs nothing next to
// reading it, small enough that the pieces in flight (text, copies and tokens) hold about 2 MiB,
// which counts next to the table of a small file.
constexpr std::size_t kLoadPieceBytes = std::size_t{1} << 18;

// Loads the source in pieces with the single pass. True: the table holds the file's table, closed.
// False: the single pass gave up (the table is untouched) and the whole text must decide. Throws
// Cancelled and the no-mapping message of a UTF-8 source; the table is untouched then too.
bool LoadInPieces(const ByteSource& src, Encoding encoding, Table& table, std::size_t pieceBytes,
                  bool twoThreads, Progress& progress) {
    const auto body = FindBodyBounds(src);
    if (!body) return false;
    Table aside(table.Name());
    DirectSink sink(body->fields, aside, body->end - body->begin);
    bool taken = true;
    // Stores one piece's tokens; false when the single pass gives up.
    const auto store = [&](const Piece& p) {
        if (p.refused) return false;
        sink.mayHoldNul = p.mayHoldNul;
        try {
            const double* number = p.converted ? p.numbers.data() : nullptr;
            for (const PieceToken& t : p.tokens) {
                sink.at = p.bodyAt + (t.Copied() ? 0 : t.offset);
                const FieldType kind = t.Kind();
                sink.number = number && kind == ftFloat ? number++ : nullptr;
                if (!sink.Token(p.Text(t), kind)) return false;
            }
            sink.number = nullptr;
            if (p.last) sink.Final(p.finalToken);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception&) {
            return false;  // a name the table refuses, too many records: the whole text decides
        }
        progress.Step(p.read);
        return true;
    };
    PieceReader reader(src, encoding, *body, pieceBytes);
    std::optional<PiecePipeline> pipeline;
    if (twoThreads) {
        try {
            pipeline.emplace(reader);
        } catch (const std::system_error&) {
            // No thread to be had (a limit of the system): this thread reads as well.
        }
    }
    if (pipeline) {
        while (Piece* p = pipeline->Take()) {
            taken = store(*p);
            pipeline->Give(p);
            if (!taken) break;
        }
        pipeline.reset();
    } else {
        Piece p;
        // One thread does all the work: converting the numbers while the piece is fresh costs the same.
        while (taken && reader.Next(p, true)) taken = store(p);
    }
    try {
        if (!taken || !FinishDirect(sink)) return false;
    } catch (const std::exception&) {
        return false;
    }
    progress.Report(src.size);  // the last chance to stop: the table is replaced next
    MakeCurrent(aside, table);
    return true;
}

// The loader of a source: in pieces where the single pass takes the file, else `whole`, the
// loader on the whole text, which settles every file.
template <class Whole>
bool LoadSource(const ByteSource& src, Encoding encoding, Table& table, std::size_t pieceBytes,
                bool twoThreads, const ProgressFn& progressFn, const Whole& whole) {
    Progress progress(progressFn, src.size, pieceBytes);
    progress.Report(0);
    return LoadInPieces(src, encoding, table, pieceBytes, twoThreads, progress) || whole(progress);
}

// A sink collecting the public scanner's lists.
struct ListSink {
    static constexpr bool kClassifies = true;
    static constexpr bool kTestsNumbers = true;
    std::vector<std::string>& tokens;
    std::vector<FieldType>& kinds;
    bool Token(std::string_view text, FieldType kind) {
        tokens.emplace_back(text);
        kinds.push_back(kind);
        return true;
    }
    void Final(std::string_view text) { tokens.emplace_back(text); }
};

}  // namespace

// =============================================================================================

namespace {

// Records in a block of a streaming write: about 1 MiB of a common table, so that a write call costs
// nothing next to building the block and the blocks in flight hold little memory.
constexpr std::size_t kBlockRecords = 8192;

// Appends the record lines of the rows [from, to) of the presented order.
void PutRecords(TextOut& out, const TableCellView& cells, const std::vector<FieldType>& types, char quote,
                int from, int to) {
    const int fields = cells.FieldCount();
    const FieldType* type = types.data();
    // Every value but a String takes less than kFloatTextRoom bytes with its comma, so one room check
    // serves a record's values up to its next String, and the values are written through a local
    // pointer that the compiler keeps in a register.
    const std::size_t recordRoom = static_cast<std::size_t>(fields) * text::kFloatTextRoom + 2;
    for (int r = from; r < to; ++r) {
        out.Room(recordRoom);
        char* p = out.At();
        for (int f = 0; f < fields; ++f) {
            if (cells.IsNullAt(r, f)) {
                std::memcpy(p, "null,", 5);
                p += 5;
                continue;
            }
            switch (type[f]) {
                case ftString:
                    out.Advance(static_cast<std::size_t>(p - out.At()));
                    PutQuoted(out, cells.StringAt(r, f), quote);
                    out.Room(recordRoom);
                    p = out.At();
                    break;
                case ftBoolean:
                    if (cells.BooleanAt(r, f)) {
                        std::memcpy(p, "true", 4);
                        p += 4;
                    } else {
                        std::memcpy(p, "false", 5);
                        p += 5;
                    }
                    break;
                case ftFloat:
                    // The general number text always has "." as its decimal separator.
                    p = text::PutFloatText(p, cells.FloatAt(r, f));
                    break;
                default:
                    p = std::to_chars(p, p + 16, cells.IntegerAt(r, f)).ptr;
            }
            *p++ = ',';
        }
        std::memcpy(p, "\r\n", 2);
        p += 2;
        out.Advance(static_cast<std::size_t>(p - out.At()));
    }
}

// Runs f(cells) over the table's cells in their presented order. Posts a pending edit first (First),
// so that it is part of the file; on return or failure the cursor stands on the last record and an
// inactive table is closed again.
template <class F>
void ReadCells(Table& table, const F& f) {
    const bool wasActive = table.Active();
    table.Open();
    table.First();
    const auto restore = [&] {
        table.Last();
        if (!wasActive) table.Close();
    };
    try {
        const TableCellView cells(table);
        f(cells);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// The lines before the records: the mark of a UTF-8 file, the title, the array's start and the names.
void PutHead(TextOut& out, const Table& table, char quote, bool byteOrderMark) {
    if (byteOrderMark) out.Put("\xEF\xBB\xBF");
    out.Put("/* Zorvan Data Sheet 1.0 */\r\n");
    out.Put("zorSheets[zorSheets.length] = new Array(\r\n");
    for (int f = 0; f < table.FieldCount(); ++f) {
        PutQuoted(out, table.Fields(f).FieldName(), quote);
        out.Put(',');
    }
    out.Put("\r\n");
}

// The field count that closes the array, and the end of the file.
void PutTail(TextOut& out, int fields) {
    out.Put(std::to_string(fields));
    out.Put(");\r\n");
}

std::vector<FieldType> TypesOf(const TableCellView& cells) {
    std::vector<FieldType> types(static_cast<std::size_t>(cells.FieldCount()));
    for (int f = 0; f < cells.FieldCount(); ++f) types[static_cast<std::size_t>(f)] = cells.DataType(f);
    return types;
}

// The whole file text in UTF-8, in `text`.
void BuildText(Table& table, char quote, bool byteOrderMark, std::string& text) {
    ReadCells(table, [&](const TableCellView& cells) {
        const int records = cells.RecordCount();
        const std::vector<FieldType> types = TypesOf(cells);
        TextOut out(text);
        PutHead(out, table, quote, byteOrderMark);
        // Room for the rest as long as the first records were, and a little more, so that the text
        // is not copied again and again while it grows.
        const int sample = std::min(records, 1000);
        PutRecords(out, cells, types, quote, 0, sample);
        if (sample > 0 && sample < records) {
            const double perRecord = static_cast<double>(out.Size()) / sample;
            out.Room(static_cast<std::size_t>(perRecord * (records - sample) * 1.05));
        }
        PutRecords(out, cells, types, quote, sample, records);
        PutTail(out, cells.FieldCount());
        out.Finish();
    });
}

// Hands the file text to `write` in order, in blocks of whole records built on two threads for a large
// table (text::BuildInBlocks), each block converted to Windows-1252 on its thread when `ansi` says so;
// the head goes with the first block and the tail after the last. The table is only read meanwhile.
// `progress` hears the records handed on.
template <class Write>
void StreamText(Table& table, char quote, bool ansi, const Write& write, Progress& progress) {
    ReadCells(table, [&](const TableCellView& cells) {
        const auto records = static_cast<std::size_t>(cells.RecordCount());
        progress.SetTotal(records);
        progress.Report(0);
        const std::vector<FieldType> types = TypesOf(cells);
        // A thread's buffers; the text's room is kept from block to block (TextOut::Restart), so that
        // it is cleared by the system once and not again for every block.
        struct State {
            std::string text;
            TextOut out{text};
            std::string converted;
        };
        // The text as the file takes it.
        const auto encoded = [ansi](std::string_view utf8, std::string& converted) {
            if (!ansi) return utf8;
            converted.clear();
            text::AppendUtf8AsCp1252(converted, utf8);
            return std::string_view(converted);
        };
        std::string edge;  // the head, then the tail
        std::string converted;
        TextOut head(edge);
        PutHead(head, table, quote, !ansi);
        write(encoded(head.View(), converted));
        text::BuildInBlocks<State>(
            records, kBlockRecords,
            [&](State& state, std::size_t from, std::size_t to) {
                state.out.Restart();
                PutRecords(state.out, cells, types, quote, static_cast<int>(from), static_cast<int>(to));
                return encoded(state.out.View(), state.converted);
            },
            write, [&](std::size_t done) { progress.Step(done); });
        TextOut tail(edge);
        tail.Restart();
        PutTail(tail, cells.FieldCount());
        write(encoded(tail.View(), converted));
    });
}

}  // namespace

std::string BuildTableFile(Table& table, Encoding encoding, char quote) {
    std::string text;
    BuildText(table, quote, encoding == Encoding::UTF8, text);
    if (encoding == Encoding::ANSI) return text::Utf8ToCp1252(text);
    return text;
}

void PutTableString(text::TextOut& out, std::string_view value, char quote) {
    PutQuoted(out, value, quote);
}

bool WriteTableFile(const std::string& path, Encoding encoding, char quote, Table& table,
                    const ProgressFn& progress) {
    // The text goes to the file block by block while it is built, so that the disk writes while the
    // next block is built. The temporary file is created with the first block: a table that fails
    // before (a pending edit that cannot be stored) leaves no trace, and a failure or a cancel after it
    // removes the temporary file; the target is replaced only by Commit.
    std::optional<AtomicFile> file;
    const auto write = [&](std::string_view bytes) {
        if (!file) file.emplace(path);
        file->Write(bytes);
    };
    Progress steps(progress, 0, 1);
    StreamText(table, quote, encoding == Encoding::ANSI, write, steps);
    // The last moment to stop: after it the file is flushed and replaced.
    steps.Report(static_cast<std::uint64_t>(table.RecordCount()));
    file->Commit();
    return true;
}

Cp1252Losses AnsiLosses(const Table& table) {
    Cp1252Losses losses;
    if (!table.Active()) return losses;
    const int fields = table.FieldCount();
    for (int f = 0; f < fields; ++f) losses.Note(table.Fields(f).FieldName());
    std::vector<int> strings;
    for (int f = 0; f < fields; ++f)
        if (table.Fields(f).DataType() == ftString) strings.push_back(f);
    if (strings.empty()) return losses;
    // Through the table's own reading, so that a pending edit counts with the text it will be saved with.
    const int records = table.RecordCount();
    for (int r = 0; r < records; ++r)
        for (int f : strings)
            if (!table.IsNullAt(r, f)) losses.Note(table.StringAt(r, f));
    return losses;
}

namespace {

// The file's bytes as the UTF-8 text the scanner reads: the bytes themselves once checked, or their
// conversion from Windows-1252 in `converted`. Undecodable UTF-8 throws the no-mapping message.
std::string_view DecodedText(std::string_view bytes, Encoding encoding, std::string& converted) {
    if (encoding == Encoding::UTF8) {
        text::CheckUtf8(bytes);
        return bytes;
    }
    converted = text::Cp1252ToUtf8(bytes);
    return converted;
}

}  // namespace

bool ScanTableText(std::string_view bytes, Encoding encoding, std::vector<std::string>& tokens,
                   std::vector<FieldType>& kinds) {
    tokens.clear();
    kinds.clear();
    std::string converted;
    const std::string_view text = DecodedText(bytes, encoding, converted);
    const auto body = FindBody(text);
    if (!body) return false;
    ListSink sink{tokens, kinds};
    if (!ScanBody(*body, sink)) return false;
    const auto count = text::ParseCountToken(tokens.back());
    if (!count || *count < 1) return false;
    const auto n = static_cast<std::size_t>(*count);
    const std::size_t before = tokens.size() - 1;
    if (before < n) return false;
    for (std::size_t k = 0; k < n; ++k) {
        if (kinds[k] != ftString) return false;
    }
    return before % n == 0;
}

void InferFieldTypes(const std::vector<std::string>& tokens, const std::vector<FieldType>& kinds,
                     std::vector<FieldType>& types, std::vector<int>& widths) {
    types.clear();
    widths.clear();
    if (tokens.empty()) return;
    const auto count = text::ParseCountToken(tokens.back());
    if (!count || *count < 1) return;
    const auto n = static_cast<std::size_t>(*count);
    std::vector<ColumnStats> stats(std::min(n, tokens.size()));
    const std::size_t values = std::min(tokens.size() - 1, kinds.size());
    for (std::size_t k = n; k < values; ++k) {
        ColumnStats& s = stats[k % n];
        s.kinds |= KindBit(kinds[k]);
        s.longest = std::max(s.longest, text::Utf8Length(tokens[k]));
    }
    stats.resize(n);
    types.resize(n);
    widths.resize(n);
    for (std::size_t c = 0; c < n; ++c) SettleColumn(stats[c], types[c], widths[c]);
}

bool LoadTableBytesTwoPass(std::string_view bytes, Encoding encoding, Table& table) {
    if (encoding == Encoding::UTF8) {
        text::CheckUtf8(bytes);
        return LoadTwoPass(bytes, table);
    }
    const std::string text = text::Cp1252ToUtf8(bytes);
    return LoadTwoPass(text, table);
}

bool LoadTableBytes(std::string_view bytes, Encoding encoding, Table& table) {
    if (encoding == Encoding::UTF8) {
        text::CheckUtf8(bytes);
        return LoadDecoded(bytes, table);
    }
    const std::string text = text::Cp1252ToUtf8(bytes);
    return LoadDecoded(text, table);
}

namespace {

std::string Quoted(std::string_view t) {
    constexpr std::size_t kShown = 40;
    std::string shown(t.substr(0, kShown));
    if (t.size() > kShown) shown += "...";
    return "\"" + shown + "\"";
}

// The first fault of a decoded text the loader refused, told in the user's terms; empty when the
// text has the table's shape. Slow and plain: it runs only once a load has failed.
std::string ShapeFault(std::string_view text) {
    const std::size_t array = text.find("Array");
    const std::size_t open = array == std::string_view::npos ? array : text.find('(', array);
    if (open == std::string_view::npos)
        return "The text has no \"Array(\" header: it is not a table of this format.";
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || close <= open)
        return "The closing \")\" of the table is missing: the file may be cut off.";
    const auto lineAt = [&text](std::size_t pos) {
        return std::to_string(
            1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    };
    struct Token {
        std::string text;
        bool quoted;
        std::size_t pos;
    };
    std::vector<Token> tokens;
    std::string plain;
    std::size_t plainStart = open + 1;
    bool afterQuote = false;
    const auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    const auto trimmed = [&isSpace](std::string_view t) {
        while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
        while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
        return t;
    };
    for (std::size_t i = open + 1; i < close; ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            std::string value;
            std::size_t j = i + 1;
            for (; j < close && text[j] != c; ++j) {
                if (text[j] == '\\' && j + 1 < close) ++j;
                value.push_back(text[j]);
            }
            if (j >= close) return "A quoted text that begins in line " + lineAt(i) + " is not closed.";
            tokens.push_back({std::move(value), true, i});
            plain.clear();
            afterQuote = true;
            i = j;
            continue;
        }
        if (c == ',') {
            if (afterQuote) {
                afterQuote = false;
            } else {
                const std::string_view t = trimmed(plain);
                if (t.empty())
                    return "A value is missing in line " + lineAt(i) +
                           ": two commas with nothing between them.";
                tokens.push_back({std::string(t), false, plainStart});
            }
            plain.clear();
            plainStart = i + 1;
            continue;
        }
        if (plain.empty() && isSpace(c)) {
            plainStart = i + 1;
        } else if (c != '\\') {
            plain.push_back(c);
        }
    }
    const std::string_view last = trimmed(plain);
    const auto count = text::ParseCountToken(last);
    if (!count || *count < 1)
        return "The table does not end with its field count (a whole number from 1 after the last comma)"
               " but with " +
               (last.empty() ? std::string("nothing") : Quoted(last)) + ".";
    const auto n = static_cast<std::size_t>(*count);
    if (tokens.size() < n)
        return "The file names " + std::to_string(n) + " fields but holds only " +
               std::to_string(tokens.size()) + " field names and values.";
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const Token& t = tokens[k];
        if (k < n && !t.quoted)
            return "Field name " + std::to_string(k + 1) + " in line " + lineAt(t.pos) +
                   " is no quoted text but " + Quoted(t.text) + ".";
        if (k < n || t.quoted || t.text == "true" || t.text == "false" || t.text == "null") continue;
        if (!text::IsReaderNumber(t.text) && !LoaderFloat(t.text))
            return "The value " + Quoted(t.text) + " of the field " + Quoted(tokens[k % n].text) +
                   " in line " + lineAt(t.pos) + " is no number, true, false or null.";
    }
    if (tokens.size() % n != 0)
        return "The field count " + std::to_string(n) + " does not match the values: the last record holds " +
               std::to_string(tokens.size() % n) + " of them.";
    for (std::size_t k = 0; k < n; ++k) {
        if (tokens[k].text.empty()) return "Field " + std::to_string(k + 1) + " has no name.";
        for (std::size_t m = 0; m < k; ++m)
            if (text::SameTextIgnoringCase(tokens[m].text, tokens[k].text))
                return "Two fields have the name " + Quoted(tokens[k].text) + " (letter case aside).";
    }
    return {};
}

}  // namespace

std::string TableRefusalReason(std::string_view bytes, Encoding encoding) {
    std::string converted;
    const std::string_view text = DecodedText(bytes, encoding, converted);
    std::string fault = ShapeFault(text);
    if (fault.empty()) fault = "The table could not be built from the file's records.";
    return fault;
}

namespace {

// The loader on the whole file, read at once: the way for every file the loader in pieces does not
// take, and for what is no regular file.
bool LoadWholeFile(const std::string& path, Encoding encoding, Table& table, Progress& progress) {
    if (encoding == Encoding::UTF8) {
        // The bytes are checked piece by piece as they arrive, while they are in the caches.
        std::size_t checked = 0;
        const auto check = [&checked, &progress](std::string_view sofar) {
            const std::size_t cut = std::max(checked, CharacterCut(sofar));
            text::CheckUtf8(sofar.substr(checked, cut - checked));
            checked = cut;
            progress.Step(sofar.size());
        };
        const FileBytes file(path, check);
        text::CheckUtf8(file.View().substr(checked));
        progress.Report(file.View().size());
        return LoadDecoded(file.View(), table);
    }
    // The decoded text replaces the file's bytes, so that only one of the two is held while loading.
    FileBytes file(path, [&progress](std::string_view sofar) { progress.Step(sofar.size()); });
    progress.Report(file.View().size());
    const std::string text = text::Cp1252ToUtf8(file.View());
    file.Release();
    return LoadDecoded(text, table);
}

}  // namespace

bool LoadTableFile(const std::string& path, Encoding encoding, Table& table, const ProgressFn& progressFn) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        // Read as a whole, which also gives the system's message for a file that cannot be opened.
        Progress progress(progressFn, 0);
        progress.Report(0);
        return LoadWholeFile(path, encoding, table, progress);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    ByteSource src;
    src.size = static_cast<std::uint64_t>(st.st_size);
    src.readAt = [fd](std::uint64_t offset, char* into, std::size_t n) -> std::size_t {
        for (;;) {
            const ssize_t k = ::pread(fd, into, n, static_cast<off_t>(offset));
            if (k >= 0) return static_cast<std::size_t>(k);
            if (errno != EINTR) return 0;
        }
    };
    // A second thread pays from a few pieces on.
    const bool twoThreads = src.size >= 4 * kLoadPieceBytes && std::thread::hardware_concurrency() > 1;
    return LoadSource(src, encoding, table, kLoadPieceBytes, twoThreads, progressFn,
                      [&](Progress& progress) { return LoadWholeFile(path, encoding, table, progress); });
}

bool LoadTableFile(const std::string& path, Encoding encoding, Table& table, const ProgressFn& progress,
                   std::string& reason) {
    reason.clear();
    if (LoadTableFile(path, encoding, table, progress)) return true;
    // Only a refused file pays for the reason: read once more, and walked plainly.
    const FileBytes file(path);
    reason = TableRefusalReason(file.View(), encoding);
    return false;
}

bool LoadTableBytesInPieces(std::string_view bytes, Encoding encoding, Table& table, std::size_t pieceBytes,
                            bool twoThreads, const ProgressFn& progress) {
    ByteSource src;
    src.size = bytes.size();
    src.readAt = [bytes](std::uint64_t offset, char* into, std::size_t n) -> std::size_t {
        if (offset >= bytes.size()) return 0;
        const std::size_t k = std::min<std::size_t>(n, bytes.size() - static_cast<std::size_t>(offset));
        std::memcpy(into, bytes.data() + offset, k);
        return k;
    };
    return LoadSource(src, encoding, table, pieceBytes, twoThreads, progress, [&](Progress& p) {
        p.Report(bytes.size());
        return LoadTableBytes(bytes, encoding, table);
    });
}

}  // namespace zds
