#include "text/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace zds::text {

namespace {

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Writes the general number text of `digits` (1..17 significant digits, the first not 0, no trailing
// zeros) times 10^(sciExp) with the point after the first digit, i.e. value = 0.d1d2... x 10^(sciExp+1).
// Returns the end of the written text. buf must hold at least 32 bytes.
// The digit buffers: 15 digits at most, and room to copy 16 bytes from any digit up to the 15th in
// one fixed-length step (the bytes after the digits land in the output's room and are written over
// or left behind its end).
constexpr std::size_t kDigitRoom = 32;

// Writes the digits at `out` (a 32-byte room minus the sign) in the plain form with `e` places before
// the point (1 <= e < count, count <= 15): two fixed 16-byte copies, the second over the first from the
// point on.
char* PutPointed(char* out, const char* digits, int count, int e) {
    std::memcpy(out, digits, 16);
    out[e] = '.';
    std::memcpy(out + e + 1, digits + e, 16);
    return out + count + 1;
}

// Writes "0." and `zeros` zeros (0 <= zeros <= 3), then the digits.
char* PutBelowOne(char* out, const char* digits, int count, int zeros) {
    std::memcpy(out, "0.000", 5);
    out += 2 + zeros;
    std::memcpy(out, digits, 16);
    return out + count;
}

char* FormatDigits(char* out, bool negative, const char* digits, int count, int sciExp) {
    if (negative) *out++ = '-';
    const int e = sciExp + 1;  // exponent of the 0.d1d2... form
    if (e >= -3 && e <= 15) {
        if (e <= 0) {
            out = PutBelowOne(out, digits, count, -e);
        } else if (count <= e) {
            std::memcpy(out, digits, 16);
            out += count;
            for (int i = count; i < e; ++i) *out++ = '0';
        } else {
            out = PutPointed(out, digits, count, e);
        }
    } else {
        *out++ = digits[0];
        if (count > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, static_cast<std::size_t>(count - 1));
            out += count - 1;
        }
        *out++ = 'E';
        out = std::to_chars(out, out + 8, sciExp).ptr;
    }
    return out;
}

// Splits a to_chars scientific text ("d.ddde+XX" or "de-XX", sign already removed) into its digits
// without the point and trailing zeros, and its exponent.
int SplitScientific(const char* first, const char* last, char* digits, int& sciExp) {
    const char* e = first;
    while (e < last && *e != 'e') ++e;
    int count = 0;
    digits[count++] = *first;
    if (e - first > 2) {  // the point and more digits
        std::memcpy(digits + 1, first + 2, static_cast<std::size_t>(e - first - 2));
        count += static_cast<int>(e - first - 2);
    }
    while (count > 1 && digits[count - 1] == '0') --count;
    sciExp = 0;
    if (e < last) {
        const char* p = e + 1;
        const bool negative = p < last && *p == '-';
        if (p < last && (*p == '+' || *p == '-')) ++p;
        for (; p < last; ++p) sciExp = sciExp * 10 + (*p - '0');
        if (negative) sciExp = -sciExp;
    }
    return count;
}

// True when the positive finite value lies exactly halfway between two decimals of 15 significant
// digits, i.e. its exact decimal expansion has 16 significant digits, the last a 5. With
// a = m * 2^e (m odd) and j = 14 - (decimal exponent of the leading digit), that is: 2 * a * 10^j
// is an odd whole number.
bool IsTieAt15Digits(double a) {
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific, 15);
    const char* e = std::find(sci, r.ptr, 'e');
    if (e == r.ptr || e[-1] != '5') return false;
    int exp10 = 0;
    std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exp10);
    int bin = 0;
    double frac = std::frexp(a, &bin);  // a = frac * 2^bin, 0.5 <= frac < 1
    auto m = static_cast<std::uint64_t>(std::ldexp(frac, 53));
    int e2 = bin - 53;
    while ((m & 1) == 0) {
        m >>= 1;
        ++e2;
    }
    const int j = 14 - exp10;
    if (j >= 0) return e2 + 1 + j == 0;  // m * 5^j is odd: only the power of two decides
    // 2 * a / 10^-j: needs 5^-j to divide m and exactly -j - 1 factors of two to spare.
    if (e2 + 1 + j != 0) return false;
    for (int i = 0; i < -j; ++i) {
        if (m % 5 != 0) return false;
        m /= 5;
    }
    return true;
}

// Adds one unit in the last of `count` digits, carrying; a carry out of the first digit makes
// "1" with the exponent one higher. Returns the digit count without trailing zeros.
int RoundUpDigits(char* digits, int count, int& sciExp) {
    int i = count - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i < 0) {
        digits[0] = '1';
        ++sciExp;
        return 1;
    }
    ++digits[i];
    while (count > 1 && digits[count - 1] == '0') --count;
    return count;
}

// Writes the 15 decimal digits of d (10^14 <= d < 10^15) to out: two halves of 7 and 8 digits, so that
// the divisions (multiplications by the compiler) of the one need not wait for those of the other.
void Put15Digits(char* out, std::uint64_t d) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    auto high = static_cast<std::uint32_t>(d / 100000000);  // 7 digits: out[0..6]
    auto low = static_cast<std::uint32_t>(d % 100000000);   // 8 digits: out[7..14]
    for (int i = 13; i >= 7; i -= 2) {
        std::memcpy(out + i, kPairs + 2 * (low % 100), 2);
        low /= 100;
    }
    for (int i = 5; i >= 1; i -= 2) {
        std::memcpy(out + i, kPairs + 2 * (high % 100), 2);
        high /= 100;
    }
    out[0] = static_cast<char>('0' + high);
}

// The digits of a positive normal value that is no whole number, rounded to 15 significant digits
// (a tie away from zero), by exact integer arithmetic: with a = m * 2^-s and 10^k a whole number,
// a * 10^k = (m * 10^k) / 2^s, whose quotient and remainder tell the rounding without any error.
// Takes the values with 0 <= k <= 22 (10^22 * m still fits 128 bits), i.e. about 1E-8 <= a < 1E15.
// Returns the digit count without trailing zeros and sets sciExp, or 0 for a value it does not take.
int RoundTo15Digits(double a, char* digits, int& sciExp) {
    static constexpr auto kPow10 = [] {
        std::array<std::uint64_t, 20> p{};
        p[0] = 1;
        for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
        return p;
    }();
    __extension__ typedef unsigned __int128 U128;
    const auto pow10 = [](int k) -> U128 {
        const auto i = static_cast<std::size_t>(k);
        return k <= 19 ? U128{kPow10[i]} : U128{kPow10[19]} * kPow10[i - 19];
    };
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int biased = static_cast<int>(bits >> 52) & 0x7FF;
    if (biased == 0) return 0;  // subnormal
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int s = 1075 - biased;  // a = m / 2^s
    if (s <= 0 || s >= 128) return 0;
    // The decimal exponent of the leading digit, from the binary one; the test below corrects it.
    // (78913 / 2^18 is log10(2) closely enough for any exponent of a double.)
    int exp10 = ((52 - s) * 78913) >> 18;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int k = 14 - exp10;
        if (k < 0 || k > 22) return 0;
        const U128 product = pow10(k) * m;
        const U128 whole = product >> s;
        if (whole < kPow10[14]) {
            --exp10;
            continue;
        }
        if (whole >= kPow10[15]) {
            ++exp10;
            continue;
        }
        auto d = static_cast<std::uint64_t>(whole);
        const U128 rest = product & ((U128{1} << s) - 1);
        if (rest >= (U128{1} << (s - 1))) ++d;
        if (d == kPow10[15]) {
            digits[0] = '1';
            sciExp = exp10 + 1;
            return 1;
        }
        Put15Digits(digits, d);
        int count = 15;
        while (digits[count - 1] == '0') --count;
        sciExp = exp10;
        return count;
    }
    return 0;
}

}  // namespace

char* PutFloatText(char* buf, double value) {
    char* end;
    if (std::isnan(value)) {
        std::memcpy(buf, "NAN", 3);
        return buf + 3;
    }
    if (std::isinf(value)) {
        if (value > 0) {
            std::memcpy(buf, "INF", 3);
            return buf + 3;
        }
        std::memcpy(buf, "-INF", 4);
        return buf + 4;
    }
    if (value == 0) {  // also -0: the text has no sign
        *buf = '0';
        return buf + 1;
    }
    const bool negative = value < 0;
    const double a = negative ? -value : value;
    if (a < 1e15 && a == std::floor(a)) {
        // Whole numbers below 10^15 have at most 15 digits and are written plain, as digits.
        end = buf;
        if (negative) *end++ = '-';
        return std::to_chars(end, buf + kFloatTextRoom, static_cast<long long>(a)).ptr;
    }
    const bool plainRange = a >= 1e-4 && a < 1e15;
    if (plainRange) {
        // Most numbers are short decimals (prices, measures). D / 10^k == a, with D a whole number
        // below 10^15 and both operands exact, means the decimal D x 10^-k reads back as the value,
        // and a decimal of at most 15 digits that reads back as the value is its 15-digit rounding
        // (any 15-digit decimal survives the trip through a double). The smallest such k gives the
        // text without trailing zeros.
        static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4};
        // Only the few places of prices and measures: a value with more is cheaper to settle by the
        // shortest text below than by a dozen more divisions.
        for (int k = 1; k <= 4; ++k) {
            const double scaled = a * kPow10[k];
            if (scaled >= 1e15) break;
            // Rounded half up by truncation (scaled + 0.5 is exact below 2^52; the library's rounding
            // functions are slow calls). Which neighbour a tie picks does not matter: a decimal that
            // passes the test below is the 15-digit rounding, and one that fails leaves the value to
            // the shortest text.
            const double d = static_cast<double>(static_cast<long long>(scaled + 0.5));
            // A quick refusal before the division: when d / 10^k == a, d lies within half a unit in the
            // last place of a, times 10^k, of a x 10^k, and `scaled` within half a unit of its own, so
            // together within scaled x 2^-52 (and a little). Four times that is a safe bound; most
            // values with more places are refused here at the cost of a multiplication.
            const double off = scaled - d;
            const double bound = scaled * 0x1p-50;
            if (off > bound || off < -bound) continue;
            if (d / kPow10[k] != a) continue;
            char digits[kDigitRoom] = {};
            char* dend = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(d)).ptr;
            const int count = static_cast<int>(dend - digits);
            end = buf;
            if (negative) *end++ = '-';
            end = count > k ? PutPointed(end, digits, count, count - k)
                            : PutBelowOne(end, digits, count, k - count);
            while (end[-1] == '0') --end;  // cannot reach the point: d / 10^(k-1) failed
            return end;
        }
    }
    {
        char digits[kDigitRoom] = {};
        int sciExp = 0;
        if (const int count = RoundTo15Digits(a, digits, sciExp)) {
            return FormatDigits(buf, negative, digits, count, sciExp);
        }
    }
    // The shortest text S that reads back as the value X: when it has at most 15 significant digits it
    // is also X rounded to 15 digits (any 15-digit decimal survives the trip through a double). With 16
    // or 17 digits, rounding S at its 16th digit gives the rounding of X as well: a midpoint M between
    // two 15-digit decimals (16 digits, the last a 5) lying between X and S would read back as the
    // value too, so S, the closest of the shortest texts, would have been M or shorter. Only when S
    // itself is such a midpoint is it unknown on which side of it X lies, and the exact test decides.
    char sci[40];
    char digits[kDigitRoom] = {};
    int sciExp = 0;
    std::to_chars_result r = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific);
    int count = SplitScientific(sci, r.ptr, digits, sciExp);
    // Subnormals carry fewer than 15 digits of precision, so their shortest text says too little.
    const bool subnormal = a < std::numeric_limits<double>::min();
    if (!subnormal && count > 15 && !(count == 16 && digits[15] == '5')) {
        const bool up = digits[15] >= '5';
        count = 15;
        if (up) {
            count = RoundUpDigits(digits, count, sciExp);
        } else {
            while (count > 1 && digits[count - 1] == '0') --count;
        }
    } else if (count > 15 || subnormal) {
        if (IsTieAt15Digits(a)) {
            // A value exactly halfway between two 15-digit decimals rounds away from zero, as the
            // platform's number text does; to_chars would round it to the even neighbour.
            r = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific, 15);
            count = SplitScientific(sci, r.ptr, digits, sciExp);
            count = RoundUpDigits(digits, std::min(count, 15), sciExp);
        } else {
            r = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific, 14);
            count = SplitScientific(sci, r.ptr, digits, sciExp);
        }
    }
    return FormatDigits(buf, negative, digits, count, sciExp);
}

void AppendFloatText(std::string& out, double value) {
    char buf[kFloatTextRoom];
    out.append(buf, PutFloatText(buf, value));
}

std::string FloatText(double value) {
    std::string s;
    AppendFloatText(s, value);
    return s;
}

std::string IntegerText(std::int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

bool IsReaderNumber(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == n) return false;
    while (i < n && IsDigit(text[i])) ++i;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && IsDigit(text[i])) ++i;
    }
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (i == n || !IsDigit(text[i])) return false;
        while (i < n && IsDigit(text[i])) ++i;
    }
    return i == n;
}

std::optional<double> ParseFloat(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    std::string_view t = text.substr(b, e - b);

    // The grammar first: from_chars alone would also take "inf", "nan" and hexadecimal forms. The
    // digits are gathered on the way (up to 19 of them fit a 64-bit integer) for the exact shortcut.
    std::size_t i = 0;
    const std::size_t n = t.size();
    bool negative = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    const std::size_t mantissaStart = i;
    std::uint64_t mantissa = 0;  // wraps beyond 19 digits, when the shortcut is not taken
    // Adds the digits from t[i] on to the mantissa; returns how many there were.
    const auto digits = [&] {
        const std::size_t from = i;
        unsigned d;
        while (i < n && (d = static_cast<unsigned>(static_cast<unsigned char>(t[i])) - '0') < 10) {
            mantissa = mantissa * 10 + d;
            ++i;
        }
        return i - from;
    };
    std::size_t digitCount = digits();
    int fractionDigits = 0;
    if (i < n && t[i] == '.') {
        ++i;
        const std::size_t more = digits();
        digitCount += more;
        fractionDigits = static_cast<int>(std::min<std::size_t>(more, 1000));
    }
    if (digitCount == 0) return std::nullopt;
    const std::size_t mantissaEnd = i;
    int exponent = 0;
    if (i < n && (t[i] == 'E' || t[i] == 'e')) {
        ++i;
        bool expNegative = false;
        if (i < n && (t[i] == '+' || t[i] == '-')) expNegative = t[i++] == '-';
        if (i == n || !IsDigit(t[i])) return std::nullopt;
        while (i < n && IsDigit(t[i])) {
            if (exponent < 10000) exponent = exponent * 10 + (t[i] - '0');
            ++i;
        }
        if (expNegative) exponent = -exponent;
    }
    if (i != n) return std::nullopt;

    // Exact shortcut: a whole number below 2^53 and a power of ten up to 10^22 are both doubles, and
    // one multiplication or division of two doubles is correctly rounded, so the result is the
    // value the decimal text names, as from_chars would give it.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const int scale = exponent - fractionDigits;
    if (digitCount <= 19 && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
        double v = static_cast<double>(mantissa);
        v = scale >= 0 ? v * kPow10[scale] : v / kPow10[-scale];
        if (std::isfinite(v)) return negative ? -v : v;
    }

    double value = 0;
    const char* first = t.data() + mantissaStart;
    const char* last = t.data() + n;
    auto r = std::from_chars(first, last, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large refuses; too small is zero. Decide by the position of the first non-zero digit.
        bool anyNonZero = false;
        long long magnitude = 0;  // decimal exponent of the leading digit, roughly
        long long intDigits = 0;
        bool seenPoint = false;
        long long leadingFractionZeros = 0;
        for (std::size_t k = mantissaStart; k < mantissaEnd; ++k) {
            char c = t[k];
            if (c == '.') {
                seenPoint = true;
                continue;
            }
            if (!seenPoint) {
                if (anyNonZero || c != '0') ++intDigits;
            } else if (!anyNonZero && c == '0') {
                ++leadingFractionZeros;
            }
            if (c != '0') anyNonZero = true;
        }
        long long exp10 = 0;
        if (mantissaEnd < n) {
            std::size_t k = mantissaEnd + 1;
            bool expNeg = false;
            if (t[k] == '+' || t[k] == '-') expNeg = t[k++] == '-';
            for (; k < n; ++k) {
                exp10 = exp10 * 10 + (t[k] - '0');
                if (exp10 > 100000000) break;  // far beyond any double; the sign alone decides
            }
            if (expNeg) exp10 = -exp10;
        }
        magnitude = (intDigits > 0 ? intDigits : -leadingFractionZeros) + exp10;
        if (!anyNonZero || magnitude <= 0) return negative ? -0.0 : 0.0;
        return std::nullopt;
    }
    if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    std::string_view t = text.substr(b, e - b);
    bool negative = false;
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) return std::nullopt;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (!IsDigit(t[i])) return std::nullopt;
        v = v * 10 + (t[i] - '0');
        if (v > 2147483648LL) return std::nullopt;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

std::optional<std::int32_t> ParseCountToken(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == n) return std::nullopt;
    long long v = 0;
    for (; i < n; ++i) {
        char c = text[i];
        int d;
        if (IsDigit(c))
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = v * base + d;
        if (v > 2147483648LL) return std::nullopt;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

namespace {

// The text equals a lowercase ASCII word with the letter case of ASCII ignored.
bool IsWord(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != word[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<bool> ParseBooleanWord(std::string_view text) {
    if (IsWord(text, "true") || IsWord(text, "wahr")) return true;
    if (IsWord(text, "false") || IsWord(text, "falsch")) return false;
    return std::nullopt;
}

}  // namespace zds::text
