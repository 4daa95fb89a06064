#include "csv/csv_sheet.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "text/bytes.h"
#include "text/encoding.h"
#include "text/error.h"
#include "text/file_io.h"
#include "text/rich_text.h"
#include "text/text_out.h"

namespace zds {

namespace {

constexpr char kVerticalTab = '\v';

using text::Broadcast;
using text::HasZeroByte;

// The positions of one or two byte values in a text, 64 bytes at a time: one mask per block, so
// finding the delimiter that ends a short cell, or the end of a line, costs a few instructions.
// Queries may go in any order but are cheapest going forward.
class ByteFinder {
  public:
    // `readable`: bytes that may be read from the text's start, at least its size (a line inside a
    // larger text may be read past its end, never past the larger text's).
    ByteFinder(std::string_view text, std::size_t readable, char a, char b)
        : s_(text), readable_(readable), a_(a), b_(b) {}

    // The first position at or after `from` holding a or b, or npos.
    std::size_t Find(std::size_t from) {
        const std::size_t n = s_.size();
        while (from < n) {
            const std::size_t base = from & ~std::size_t{63};
            if (base != base_) {
                mask_ = Mask(base);
                base_ = base;
            }
            const std::uint64_t m = mask_ & (~std::uint64_t{0} << (from - base));
            if (m) return base + static_cast<std::size_t>(std::countr_zero(m));
            from = base + 64;
        }
        return std::string_view::npos;
    }

  private:
    // Bit i set: byte base + i is a or b; bits past the text's end are clear. A block that would run
    // past the readable bytes is read from a padded copy.
    std::uint64_t Mask(std::size_t base) const {
        const char* p = s_.data() + base;
        const std::size_t inText = s_.size() - base;
        char padded[64];
        if (readable_ - base < 64) {
            std::memcpy(padded, p, inText);
            std::memset(padded + inText, 0, 64 - inText);
            p = padded;
        }
        std::uint64_t m = 0;
#if defined(__SSE2__)
        const __m128i a = _mm_set1_epi8(a_);
        const __m128i b = _mm_set1_epi8(b_);
        for (int k = 0; k < 4; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, a), _mm_cmpeq_epi8(bytes, b));
            m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hits))) << (16 * k);
        }
#else
        for (int i = 0; i < 64; ++i) m |= static_cast<std::uint64_t>(p[i] == a_ || p[i] == b_) << i;
#endif
        return inText < 64 ? m & ((std::uint64_t{1} << inText) - 1) : m;
    }

    std::string_view s_;
    std::size_t readable_;
    char a_, b_;
    std::size_t base_ = std::string_view::npos;  // the block mask_ describes
    std::uint64_t mask_ = 0;
};

std::string Utf8Of(char32_t cp) {
    std::string s;
    text::AppendUtf8(s, cp);
    return s;
}

// ---- Reading: lines -------------------------------------------------------------------------------

// Physical lines of a text: a line ends at CR, at LF, or at CR LF (one end). A line end at the very end
// of the text starts no further line. CR and LF are looked for together, block by block, so the text
// is scanned once whatever kinds of line end it mixes.
class PhysicalLines {
  public:
    explicit PhysicalLines(std::string_view text) : t_(text), ends_(text, text.size(), '\r', '\n') {}

    bool Next(std::string_view& line, bool& endedWithCrLf) {
        if (pos_ >= t_.size()) return false;
        const std::size_t end = ends_.Find(pos_);
        if (end == std::string_view::npos) {
            line = t_.substr(pos_);
            pos_ = t_.size();
            endedWithCrLf = false;
            return true;
        }
        line = t_.substr(pos_, end - pos_);
        endedWithCrLf = t_[end] == '\r' && end + 1 < t_.size() && t_[end + 1] == '\n';
        pos_ = end + (endedWithCrLf ? 2 : 1);
        return true;
    }

  private:
    std::string_view t_;
    ByteFinder ends_;  // CR and LF
    std::size_t pos_ = 0;
};

// Counts the quotation marks of consecutive lines of one text; lines without any cost nothing, since
// the position of the next mark is kept.
class QuoteCounter {
  public:
    explicit QuoteCounter(std::string_view text) : t_(text), marks_(text, text.size(), '"', '"') {
        next_ = Find(0);
    }
    // line must be a view of the text at or after the previous line.
    std::size_t Count(std::string_view line) {
        const auto begin = static_cast<std::size_t>(line.data() - t_.data());
        const std::size_t end = begin + line.size();
        if (next_ < begin) next_ = Find(begin);
        std::size_t n = 0;
        while (next_ < end) {
            ++n;
            next_ = Find(next_ + 1);
        }
        return n;
    }

  private:
    std::size_t Find(std::size_t from) {
        const std::size_t at = marks_.Find(from);
        return at == std::string_view::npos ? t_.size() : at;
    }
    std::string_view t_;
    ByteFinder marks_;
    std::size_t next_;
};

// Lines with their quoted line breaks joined: while a line holds an odd number of quotation marks and
// another line follows, the next line is appended after CR LF. When every joined line end was CR LF
// the joined line is the very text of the file, so it stays a view of it; otherwise it is built in
// the reader's own buffer.
class LogicalLines {
  public:
    explicit LogicalLines(std::string_view text) : phys_(text), quotes_(text) {}

    // line views the file text (inText true) or the reader's buffer, valid until the next call.
    bool Next(std::string_view& line, bool& inText) {
        std::string_view first;
        bool crlf = false;
        if (!phys_.Next(first, crlf)) return false;
        std::size_t quotes = quotes_.Count(first);
        if (quotes % 2 == 0) {
            line = first;
            inText = true;
            return true;
        }
        bool contiguous = true;
        const char* begin = first.data();
        const char* end = first.data() + first.size();
        buffer_.clear();
        std::string_view next;
        while (quotes % 2 == 1) {
            bool lastCrlf = crlf;
            if (!phys_.Next(next, crlf)) break;
            if (contiguous && !lastCrlf) {
                contiguous = false;
                buffer_.assign(begin, end);
            }
            if (contiguous) {
                end = next.data() + next.size();
            } else {
                buffer_.append("\r\n");
                buffer_.append(next);
            }
            quotes += quotes_.Count(next);
        }
        if (contiguous) {
            line = std::string_view(begin, static_cast<std::size_t>(end - begin));
            inText = true;
        } else {
            line = buffer_;
            inText = false;
        }
        return true;
    }

  private:
    PhysicalLines phys_;
    QuoteCounter quotes_;
    std::string buffer_;
};

// ---- Reading: splitting -------------------------------------------------------------------------------

// The closing quotation mark in s (the text after an opening mark): the last mark of a run of odd
// length that a character other than a mark follows, or a mark that ends s. npos when there is none.
std::size_t FindClosingQuote(std::string_view s, std::size_t from) {
    std::size_t i = from;
    const std::size_t n = s.size();
    while (i < n) {
        const void* p = std::memchr(s.data() + i, '"', n - i);
        if (!p) return std::string_view::npos;
        std::size_t q = static_cast<std::size_t>(static_cast<const char*>(p) - s.data());
        std::size_t run = q;
        while (run < n && s[run] == '"') ++run;
        if (run == n) return n - 1;
        if ((run - q) % 2 == 1) return run - 1;
        i = run;
    }
    return std::string_view::npos;
}

// Splits lines into cells. A cell that reads unchanged is passed on as a view of the line; a changed one
// (pairs of marks reduced, vertical tabs expanded, text after the closing mark added) is built in the
// scratch buffer. Either view is valid until the next cell. The sink is called as sink(text, inLine).
class Splitter {
  public:
    // Finishes a cell: every vertical tab becomes CR LF; the pieces are the cell's text in order.
    template <class Sink>
    void Emit(Sink& sink, std::string_view piece, bool reducePairs, std::string_view tail = {}) {
        // Most cells read unchanged: decided here, without a call.
        if (tail.empty() && !lineHasVt_ && (!reducePairs || piece.find("\"\"") == std::string_view::npos)) {
            sink(piece, true);
            return;
        }
        Rebuild(sink, piece, reducePairs, tail);
    }

    template <class Sink>
    void Rebuild(Sink& sink, std::string_view piece, bool reducePairs, std::string_view tail) {
        bool hasPair = reducePairs && piece.find("\"\"") != std::string_view::npos;
        bool hasVt = lineHasVt_ &&
                     ((!piece.empty() && std::memchr(piece.data(), kVerticalTab, piece.size()) != nullptr) ||
                      (!tail.empty() && std::memchr(tail.data(), kVerticalTab, tail.size()) != nullptr));
        if (!hasPair && !hasVt && tail.empty()) {
            sink(piece, true);
            return;
        }
        scratch_.clear();
        for (std::size_t i = 0; i < piece.size(); ++i) {
            char c = piece[i];
            if (c == '"' && hasPair && i + 1 < piece.size() && piece[i + 1] == '"') {
                scratch_.push_back('"');
                ++i;
            } else if (c == kVerticalTab) {
                scratch_.append("\r\n");
            } else {
                scratch_.push_back(c);
            }
        }
        for (char c : tail) {
            if (c == kVerticalTab)
                scratch_.append("\r\n");
            else
                scratch_.push_back(c);
        }
        sink(std::string_view(scratch_), false);
    }

    // The last cell of a line, and the only cell when there is no delimiter: leading blanks go while
    // at least two characters remain; a quoted cell loses its opening and closing marks, its pairs of
    // marks are reduced, and text after the closing mark is kept behind it, as in every other cell.
    // Without a closing mark the cell is the rest after the opening mark, pairs reduced.
    template <class Sink>
    void LastCell(Sink& sink, std::string_view line, std::size_t r) {
        const std::size_t n = line.size();
        while (n - r >= 2 && line[r] == ' ') ++r;
        if (line[r] == '"') {
            ++r;
            const std::size_t q = FindClosingQuote(line, r);
            if (q == std::string_view::npos)
                Emit(sink, line.substr(r), true);
            else
                Emit(sink, line.substr(r, q - r), true, line.substr(q + 1));
        } else {
            Emit(sink, line.substr(r), false);
        }
    }

    // Whether the text the lines come from holds a vertical tab at all; only then is each line searched.
    void SetTextHasVt(bool hasVt) { textHasVt_ = hasVt; }

    // readable: bytes that may be read from the line's start (at least its size).
    template <class Sink>
    void Split(Sink& sink, std::string_view line, std::size_t readable, std::string_view d) {
        constexpr std::size_t npos = std::string_view::npos;
        lineHasVt_ =
            textHasVt_ && !line.empty() && std::memchr(line.data(), kVerticalTab, line.size()) != nullptr;
        const std::size_t n = line.size();
        std::size_t r = 0;
        ByteFinder single(line, readable, d[0], d[0]);
        auto find = [&](std::size_t from) -> std::size_t {
            if (from >= n) return npos;
            if (d.size() == 1) return single.Find(from);
            return line.find(d, from);
        };
        // nextD: the first delimiter at or after r (positions only grow, so each byte is searched once).
        std::size_t nextD = find(0);
        while (nextD != npos) {
            while (n - r >= 2 && line[r] == ' ') ++r;
            if (line[r] == '"') {
                ++r;
                std::size_t q = FindClosingQuote(line, r);
                if (q != npos) {
                    // The quoted text, then what stands between the closing mark and the next
                    // delimiter (or the line end), kept as it stands.
                    std::string_view quoted = line.substr(r, q - r);
                    r = q + 1;
                    if (nextD < r) nextD = find(r);
                    std::size_t tailEnd = nextD == npos ? n : nextD;
                    Emit(sink, quoted, true, line.substr(r, tailEnd - r));
                    r = nextD == npos ? n : nextD + d.size();
                } else {
                    // No closing mark: the text after the opening mark up to the next delimiter.
                    if (nextD < r) nextD = find(r);
                    std::size_t cellEnd = nextD == npos ? n : nextD;
                    Emit(sink, line.substr(r, cellEnd - r), false);
                    r = nextD == npos ? n : nextD + d.size();
                }
            } else if (nextD >= r) {
                Emit(sink, line.substr(r, nextD - r), false);
                r = nextD + d.size();
            } else {
                // The delimiter is a blank and went with the leading blanks: an empty cell, nothing removed.
                Emit(sink, std::string_view(), false);
            }
            if (nextD != npos && nextD < r) nextD = find(r);
        }
        if (r < n) LastCell(sink, line, r);
    }

    template <class Sink>
    void Whole(Sink& sink, std::string_view line) {
        lineHasVt_ =
            textHasVt_ && !line.empty() && std::memchr(line.data(), kVerticalTab, line.size()) != nullptr;
        if (!line.empty()) LastCell(sink, line, 0);
    }

  private:
    std::string scratch_;
    bool textHasVt_ = true;
    bool lineHasVt_ = false;  // whether the cells need the look for vertical tabs at all
};

// ---- Automatic detection ------------------------------------------------------------------------------

struct Counts {
    std::size_t outside[sizeof kAutoDelimiters] = {};
    std::size_t plain[sizeof kAutoDelimiters] = {};
    std::size_t quoteAware[sizeof kAutoDelimiters] = {};
};

Counts CountCandidates(std::string_view line) {
    signed char index[256];
    std::memset(index, -1, sizeof index);
    for (std::size_t k = 0; k < sizeof kAutoDelimiters; ++k)
        index[static_cast<unsigned char>(kAutoDelimiters[k])] = static_cast<signed char>(k);
    Counts c;
    char open = 0;  // the mark that opened the present quoted region, 0 outside
    for (char ch : line) {
        if (open) {
            if (ch == open) open = 0;
        } else if (ch == '"' || ch == '\'') {
            open = ch;
        }
        int k = index[static_cast<unsigned char>(ch)];
        if (k >= 0) {
            ++c.plain[k];
            if (!open) ++c.outside[k];
        }
    }
    // A line that ends inside a quoted region counts the candidates inside its regions as well.
    for (std::size_t k = 0; k < sizeof kAutoDelimiters; ++k)
        c.quoteAware[k] = open ? c.plain[k] : c.outside[k];
    return c;
}

std::optional<char> DetectFromCounts(const Counts& c1, const Counts& c2) {
    constexpr std::size_t kCount = sizeof kAutoDelimiters;
    std::optional<char> chosen;
    std::size_t best = 0;
    // Equal counts in both lines, outside quotes, then plain.
    for (std::size_t k = 0; k < kCount; ++k) {
        if (c1.quoteAware[k] == c2.quoteAware[k] && c1.quoteAware[k] > best) {
            chosen = kAutoDelimiters[k];
            best = c1.quoteAware[k];
        }
    }
    if (chosen) return chosen;
    for (std::size_t k = 0; k < kCount; ++k) {
        if (c1.plain[k] == c2.plain[k] && c1.plain[k] > best) {
            chosen = kAutoDelimiters[k];
            best = c1.plain[k];
        }
    }
    if (chosen) return chosen;
    // Either line alone, the larger count winning.
    for (std::size_t k = 0; k < kCount; ++k) {
        if (c1.plain[k] > best || c2.plain[k] > best) {
            chosen = kAutoDelimiters[k];
            best = std::max(c1.plain[k], c2.plain[k]);
        }
    }
    return chosen;
}

// ---- Writing --------------------------------------------------------------------------------------------

// Whether a text holds any of the bytes the writer must look at: the quotation mark, CR, LF and the
// delimiter's first byte. Eight bytes at a time: most cells hold none of them and are copied as they are.
class SpecialBytes {
  public:
    explicit SpecialBytes(char delimiterByte) : d_(Broadcast(delimiterByte)) {
        for (unsigned char c : {static_cast<unsigned char>('"'), static_cast<unsigned char>('\r'),
                                static_cast<unsigned char>('\n'), static_cast<unsigned char>(delimiterByte)})
            special_[c] = true;
    }
    bool In(std::string_view t) const {
        const char* p = t.data();
        std::size_t n = t.size();
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (HasZeroByte(w ^ kQuote) | HasZeroByte(w ^ kCr) | HasZeroByte(w ^ kLf) | HasZeroByte(w ^ d_))
                return true;
        }
        for (; n > 0; ++p, --n)
            if (special_[static_cast<unsigned char>(*p)]) return true;
        return false;
    }
    // The same for the n bytes at p, which may be followed by kSlack readable bytes of any value:
    // whole steps of 16, the last one masked to the text.
    static constexpr std::size_t kSlack = 16;
    bool InPadded(const char* p, std::size_t n) const {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
        const __m128i d = _mm_set1_epi8(static_cast<char>(d_ & 0xFF));
        for (std::size_t i = 0; i < n; i += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            auto mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, cr)),
                                               _mm_or_si128(_mm_cmpeq_epi8(b, lf), _mm_cmpeq_epi8(b, d)))));
            if (n - i < 16) mask &= (1u << (n - i)) - 1;
            if (mask) return true;
        }
        return false;
#else
        return In(std::string_view(p, n));
#endif
    }

  private:
    static constexpr std::uint64_t kQuote = Broadcast('"');
    static constexpr std::uint64_t kCr = Broadcast('\r');
    static constexpr std::uint64_t kLf = Broadcast('\n');
    std::uint64_t d_;
    bool special_[256] = {};
};

}  // namespace

// ---- Cells ----------------------------------------------------------------------------------------------

CsvSheet::CellRef CsvSheet::MakeRef(std::uint64_t offset, std::uint64_t length, bool inArena) {
    if (length == 0) return 0;
    if (length >= kBigLength || offset > kOffsetMask) {
        bigCells_.push_back(BigCell{offset, length, inArena});
        return (kBigLength << kLengthShift) | static_cast<std::uint64_t>(bigCells_.size() - 1);
    }
    return (length << kLengthShift) | (inArena ? kArenaBit : 0) | offset;
}

CsvSheet::CellRef CsvSheet::ArenaRef(std::string_view text) {
    if (text.empty()) return 0;
    std::uint64_t offset = arena_.size();
    arena_.append(text);
    return MakeRef(offset, text.size(), true);
}

namespace {
constexpr std::uint64_t kRowFirstBits = 40;
constexpr std::uint64_t kRowFirstMask = (std::uint64_t{1} << kRowFirstBits) - 1;
constexpr std::uint64_t kBigRow = (std::uint64_t{1} << (64 - kRowFirstBits)) - 1;
}  // namespace

CsvSheet::RowRef CsvSheet::MakeRow(std::uint64_t first, std::uint64_t count) {
    if (count == 0) return 0;
    if (count >= kBigRow || first > kRowFirstMask) {
        bigRows_.push_back(Span{first, count});
        return (kBigRow << kRowFirstBits) | static_cast<std::uint64_t>(bigRows_.size() - 1);
    }
    return (count << kRowFirstBits) | first;
}

CsvSheet::Span CsvSheet::RowSpan(std::size_t row) const {
    const RowRef ref = rows_[row];
    const std::uint64_t count = ref >> kRowFirstBits;
    if (count == kBigRow) return bigRows_[static_cast<std::size_t>(ref & kRowFirstMask)];
    return Span{ref & kRowFirstMask, count};
}

void CsvSheet::NoteWidth(std::uint64_t col, std::string_view text) {
    if (col >= widths_.size()) widths_.resize(static_cast<std::size_t>(col) + 1, 0);
    std::size_t& w = widths_[static_cast<std::size_t>(col)];
    if (text.size() > w) w = std::max(w, text::Utf8Length(text));  // characters never outnumber bytes
}

void CsvSheet::EndRow(std::uint64_t first) {
    const std::uint64_t count = cells_.size() - first;
    rows_.push_back(MakeRow(first, count));
    if (count > static_cast<std::uint64_t>(colCount_))
        colCount_ = static_cast<int>(std::min<std::uint64_t>(count, 2147483647));
}

void CsvSheet::SwapContent(CsvSheet& other) noexcept {
    text_.swap(other.text_);
    arena_.swap(other.arena_);
    cells_.swap(other.cells_);
    bigCells_.swap(other.bigCells_);
    rows_.swap(other.rows_);
    bigRows_.swap(other.bigRows_);
    std::swap(colCount_, other.colCount_);
    std::swap(validUtf8_, other.validUtf8_);
    std::swap(noNul_, other.noNul_);
    std::swap(readOrder_, other.readOrder_);
    widths_.swap(other.widths_);
    std::swap(widthsKnown_, other.widthsKnown_);
    std::swap(releasedText_, other.releasedText_);
    std::swap(releasedArena_, other.releasedArena_);
    std::swap(releasedCells_, other.releasedCells_);
}

void CsvSheet::SetRowCount(int rows) {
    widthsKnown_ = false;
    if (rows < 0) rows = 0;
    rows_.resize(static_cast<std::size_t>(rows), 0);
}

void CsvSheet::SetColCount(int cols) {
    colCount_ = cols < 1 ? 1 : cols;
}

std::string_view CsvSheet::Cell(int col, int row) const {
    if (row < 0 || col < 0 || row >= RowCount() || col >= colCount_) return {};
    const Span span = RowSpan(static_cast<std::size_t>(row));
    if (static_cast<std::uint64_t>(col) >= span.count) return {};
    return RefText(cells_[static_cast<std::size_t>(span.first) + static_cast<std::size_t>(col)]);
}

void CsvSheet::SetCell(int col, int row, std::string_view text) {
    if (col < 0 || row < 0) throw Error("CsvSheet: cell position out of range");
    if (row >= RowCount()) SetRowCount(row + 1);
    if (col >= colCount_) colCount_ = col + 1;
    validUtf8_ = validUtf8_ && text::IsValidUtf8(text);
    noNul_ = noNul_ && text.find('\0') == std::string_view::npos;
    readOrder_ = false;
    widthsKnown_ = false;
    // The text may be a view of this sheet's arena, which the append may move: copy it first.
    CellRef ref;
    if (!text.empty() && text.data() >= arena_.data() && text.data() < arena_.data() + arena_.size())
        ref = ArenaRef(std::string(text));
    else
        ref = ArenaRef(text);
    Span span = RowSpan(static_cast<std::size_t>(row));
    const auto c = static_cast<std::uint64_t>(col);
    if (c >= span.count) {
        // Move the row to the end with a slot for every column, so that filling a sized sheet row
        // by row stores each row once.
        const std::uint64_t count = std::max<std::uint64_t>(c + 1, static_cast<std::uint64_t>(colCount_));
        const std::uint64_t first = cells_.size();
        cells_.resize(cells_.size() + count, 0);
        std::copy_n(cells_.begin() + static_cast<std::ptrdiff_t>(span.first), span.count,
                    cells_.begin() + static_cast<std::ptrdiff_t>(first));
        rows_[static_cast<std::size_t>(row)] = MakeRow(first, count);
        span = Span{first, count};
    }
    cells_[static_cast<std::size_t>(span.first + c)] = ref;
}

void CsvSheet::Clear() {
    CsvSheet empty;
    SwapContent(empty);
}

void CsvSheet::ReleaseRowsBefore(int row) {
#if defined(__linux__)
    if (!readOrder_ || row <= 0 || row >= RowCount()) return;
    // A sheet as read uses its buffers in row order: what the first cell of `row` (or a later one)
    // points to bounds what the rows before it used.
    const Span span = RowSpan(static_cast<std::size_t>(row));
    std::size_t textEnd = 0, arenaEnd = 0;
    for (std::uint64_t k = 0; k < span.count && (textEnd == 0 || arenaEnd == 0); ++k) {
        const CellRef ref = cells_[static_cast<std::size_t>(span.first + k)];
        std::uint64_t length = ref >> kLengthShift;
        if (length == 0) continue;
        std::uint64_t offset = ref & kOffsetMask;
        bool inArena = (ref & kArenaBit) != 0;
        if (length == kBigLength) {
            const BigCell& big = bigCells_[static_cast<std::size_t>(offset)];
            offset = big.offset;
            inArena = big.inArena;
        }
        std::size_t& end = inArena ? arenaEnd : textEnd;
        if (end == 0) end = static_cast<std::size_t>(offset);
    }
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Whole pages strictly inside [from, to) of the buffer go back; the rest of the buffer stays.
    auto release = [&](const char* base, std::size_t& done, std::size_t to) {
        if (to <= done + (std::size_t{1} << 20)) return;  // in steps of at least 1 MiB
        auto start = reinterpret_cast<std::uintptr_t>(base) + done;
        auto end = reinterpret_cast<std::uintptr_t>(base) + to;
        start = (start + page - 1) / page * page;
        end = end / page * page;
        if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
        done = to;
    };
    if (textEnd) release(text_.data(), releasedText_, textEnd);
    if (arenaEnd) release(arena_.data(), releasedArena_, arenaEnd);
    release(reinterpret_cast<const char*>(cells_.data()), releasedCells_,
            static_cast<std::size_t>(span.first) * sizeof(CellRef));
#else
    (void)row;
#endif
}

// ---- Writing --------------------------------------------------------------------------------------------

std::string CsvSheet::SaveToCSVText(bool unicode) const {
    std::string out;
    out.reserve(text_.size() + arena_.size() + rows_.size() * (static_cast<std::size_t>(colCount_) + 2) + 16);
    WriteCsv(unicode, out, nullptr);
    return out;
}

void CsvSheet::SaveToCSV(const std::string& fileName, bool unicode, const ProgressFn& progress) const {
    // The text goes to a temporary file in blocks as it is built; the file replaces the target only
    // when complete, so a failure or a cancel leaves an existing file as it was.
    Progress steps(progress, rows_.size(), 1);
    steps.Report(0);
    AtomicFile file(fileName);
    std::string out;
    WriteCsv(unicode, out, &file, &steps);
    // The last moment to stop: after it the file is flushed and replaced.
    steps.Report(rows_.size());
    file.Commit();
}

Cp1252Losses CsvSheet::AnsiLosses() const {
    Cp1252Losses losses;
    // The delimiter stands between the cells of every row.
    if (colCount_ > 1 && !rows_.empty()) {
        losses.Note(Utf8Of(Delimiter.value_or(U',')));
        losses.count *= static_cast<std::uint64_t>(colCount_ - 1) * rows_.size();
    }
    std::string plain;
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        const Span span = RowSpan(row);
        const std::uint64_t count =
            std::min<std::uint64_t>(span.count, static_cast<std::uint64_t>(colCount_));
        for (std::uint64_t col = 0; col < count; ++col) {
            std::string_view t = RefText(cells_[static_cast<std::size_t>(span.first + col)]);
            if (t.size() >= 2 && t[0] == '{' && text::LooksLikeRichText(t)) {
                if (auto p = text::RichTextToPlain(t)) {
                    plain = std::move(*p);
                    t = plain;
                }
            }
            losses.Note(t);
        }
    }
    return losses;
}

void CsvSheet::WriteCsv(bool unicode, std::string& outText, AtomicFile* file, Progress* progress) const {
    // Rows in a block of a file write: about 1 MiB of a common sheet.
    constexpr std::size_t kBlockRows = 8192;
    const std::string d = Utf8Of(Delimiter.value_or(U','));
    const bool singleByteD = d.size() == 1;
    const SpecialBytes special(d[0]);
    const std::string dOut = unicode ? d : text::Utf8ToCp1252(d);
    // The common delimiter is one byte, put without a copy of unknown length.
    const bool singleByteOut = dOut.size() == 1;

    // A thread's buffers. The block's room is kept from block to block (TextOut::Restart), so that
    // it is cleared by the system once and not again for every block.
    struct Scratch {
        std::string text;
        text::TextOut out{text};
        std::string ansi;
        std::string plain;
        std::string cellOut;
    };
    // Appends the lines of the rows [from, to) to out. ANSI is converted cell by cell as the text is
    // built, so the file's text is never held twice.
    const auto putRows = [&](text::TextOut& out, Scratch& scratch, std::size_t from, std::size_t to) {
        std::string& ansi = scratch.ansi;
        std::string& plain = scratch.plain;
        std::string& cellOut = scratch.cellOut;
        auto put = [&](std::string_view utf8) {
            if (unicode) {
                out.Put(utf8);
            } else {
                ansi.clear();
                text::AppendUtf8AsCp1252(ansi, utf8);
                out.Put(ansi);
            }
        };
        for (std::size_t row = from; row < to; ++row) {
            const Span span = RowSpan(row);
            const CellRef* cells = cells_.data() + span.first;
            for (int col = 0; col < colCount_; ++col) {
                if (col > 0) {
                    if (singleByteOut)
                        out.Put(dOut[0]);
                    else
                        out.Put(dOut);
                }
                std::string_view t;
                if (static_cast<std::uint64_t>(col) < span.count) t = RefText(cells[col]);
                if (t.size() >= 2 && t[0] == '{' && text::LooksLikeRichText(t)) {
                    if (auto p = text::RichTextToPlain(t)) {
                        plain = std::move(*p);
                        t = plain;
                    }
                }
                if (t.empty()) {
                    if (AlwaysQuotes || QuoteEmptyCells) out.Put("\"\"");
                    continue;
                }
                if (unicode && !AlwaysQuotes) {
                    // Copied first and checked in place: most cells need nothing more.
                    out.Room(t.size() + SpecialBytes::kSlack);
                    if (t.size() <= 16)
                        text::CopyUpTo16(out.At(), t.data(), t.size());
                    else
                        std::memcpy(out.At(), t.data(), t.size());
                    if (!special.InPadded(out.At(), t.size())) {
                        out.Advance(t.size());
                        continue;
                    }
                } else if (!special.In(t)) {
                    if (AlwaysQuotes) out.Put('"');
                    put(t);
                    if (AlwaysQuotes) out.Put('"');
                    continue;
                }
                const bool hasQuote = t.find('"') != std::string_view::npos;
                const bool hasBreak =
                    t.find('\n') != std::string_view::npos || t.find('\r') != std::string_view::npos;
                const bool hasD = singleByteD ? t.find(d[0]) != std::string_view::npos
                                              : t.find(d) != std::string_view::npos;
                if (!hasQuote && !hasBreak && !hasD) {
                    // The delimiter's first byte alone, within another character.
                    if (AlwaysQuotes) out.Put('"');
                    put(t);
                    if (AlwaysQuotes) out.Put('"');
                    continue;
                }
                const bool enclosed = AlwaysQuotes || (!hasD && hasQuote);
                const bool open = enclosed || hasD || hasBreak;
                // Without "With line break" a kept line break would split the row: an enclosed cell keeps
                // only a bare LF (a reader joins it back as CR LF), any other cell marks every line
                // break, CR LF, CR or LF, with one vertical tab.
                const bool rewriteBreaks = hasBreak && !MultiLineCells;
                if (!hasQuote && !rewriteBreaks) {
                    // Nothing inside changes (a delimiter, or a kept line break): the text as it is.
                    out.Put('"');
                    put(t);
                    out.Put('"');
                    continue;
                }
                cellOut.clear();
                if (open) cellOut.push_back('"');
                for (std::size_t i = 0; i < t.size(); ++i) {
                    char ch = t[i];
                    if (ch == '"') {
                        cellOut.append("\"\"");
                    } else if (rewriteBreaks && (ch == '\r' || ch == '\n')) {
                        const bool pair = ch == '\r' && i + 1 < t.size() && t[i + 1] == '\n';
                        if (enclosed) {
                            if (pair) {
                                cellOut.push_back('\n');
                                ++i;
                            } else {
                                cellOut.push_back(ch);
                            }
                        } else {
                            cellOut.push_back(kVerticalTab);
                            if (pair) ++i;
                        }
                    } else {
                        cellOut.push_back(ch);
                    }
                }
                if (open) cellOut.push_back('"');
                put(cellOut);
            }
            out.Put("\r\n");
        }
    };

    if (!file) {
        text::TextOut out(outText);
        if (unicode) out.Put("\xEF\xBB\xBF");
        Scratch scratch;
        putRows(out, scratch, 0, rows_.size());
        out.Finish();
        return;
    }
    if (unicode) file->Write("\xEF\xBB\xBF");
    text::BuildInBlocks<Scratch>(
        rows_.size(), kBlockRows,
        [&](Scratch& scratch, std::size_t from, std::size_t to) {
            scratch.out.Restart();
            putRows(scratch.out, scratch, from, to);
            return scratch.out.View();
        },
        [&](std::string_view block) { file->Write(block); },
        [&](std::size_t done) {
            if (progress) progress->Step(done);
        });
}

// ---- Reading --------------------------------------------------------------------------------------------

namespace {

// Decodes file bytes in place as both readers do; returns the length of a UTF-8 byte-order mark left
// at the front (dropping it would move the whole text). After a UTF-8 mark the delimited reading
// refuses bytes that are not UTF-8; the fixed reading (`fixed`) drops the mark and reads them as
// Windows-1252, as it reads such bytes without a mark, so a fixed-width file never fails on its bytes.
std::size_t DecodeInPlace(std::string& bytes, bool fixed = false) {
    auto starts = [&](std::string_view mark) {
        return std::string_view(bytes).substr(0, mark.size()) == mark;
    };
    if (starts("\xEF\xBB\xBF")) {
        if (fixed && !text::IsValidUtf8(std::string_view(bytes).substr(3))) {
            bytes = text::Cp1252ToUtf8(std::string_view(bytes).substr(3));
            return 0;
        }
        text::CheckUtf8(std::string_view(bytes).substr(3));
        return 3;
    }
    if (starts("\xFF\xFE")) {
        bytes = text::Utf16ToUtf8(std::string_view(bytes).substr(2), false);
    } else if (starts("\xFE\xFF")) {
        bytes = text::Utf16ToUtf8(std::string_view(bytes).substr(2), true);
    } else if (!text::IsValidUtf8(bytes)) {
        // Without a mark: valid UTF-8 is read as UTF-8 (plain ASCII reads the same either way),
        // anything else as Windows-1252, which decodes every byte.
        bytes = text::Cp1252ToUtf8(bytes);
    }
    return 0;
}

}  // namespace

std::string CsvSheet::DecodeText(std::string bytes) {
    bytes.erase(0, DecodeInPlace(bytes));
    return bytes;
}

std::optional<char> CsvSheet::DetectDelimiter(std::string_view line1, std::string_view line2) {
    return DetectFromCounts(CountCandidates(line1), CountCandidates(line2));
}

void CsvSheet::LoadFromCSV(const std::string& fileName, int startRow, int maxLines,
                           const ProgressFn& progress) {
    LoadFromCSVBytes(ReadFileBytes(fileName), startRow, maxLines, progress);
}

void CsvSheet::LoadFromCSVBytes(std::string bytes, int startRow, int maxLines, const ProgressFn& progressFn) {
    if (bytes.empty()) throw Error("File is empty");
    CsvSheet fresh;
    fresh.widthsKnown_ = true;
    fresh.noNul_ = true;
    fresh.text_ = std::move(bytes);
    const std::size_t skip = DecodeInPlace(fresh.text_);
    if (const void* nul = std::memchr(fresh.text_.data() + skip, '\0', fresh.text_.size() - skip))
        fresh.text_.resize(static_cast<std::size_t>(static_cast<const char*>(nul) - fresh.text_.data()));
    // Every non-empty text has at least one line.
    if (fresh.text_.size() == skip) throw Error("File is empty");
    const std::string_view text = std::string_view(fresh.text_).substr(skip);
    Progress progress(progressFn, text.size());
    progress.Report(0);

    std::string d;
    if (Delimiter) {
        d = Utf8Of(*Delimiter);
    } else {
        LogicalLines lines(text);
        std::string_view line;
        bool inText = false;
        Counts first = CountCandidates({});
        Counts second = first;
        if (lines.Next(line, inText)) first = CountCandidates(line);
        if (lines.Next(line, inText)) second = CountCandidates(line);
        if (auto found = DetectFromCounts(first, second)) d.assign(1, *found);
    }

    if (startRow < 0) startRow = 0;
    // The stores are sized from the first lines (see below); until then a small start.
    constexpr std::size_t kSample = 1024;
    const std::size_t lineLimit = maxLines >= 0 ? static_cast<std::size_t>(maxLines) : SIZE_MAX;
    fresh.rows_.reserve(static_cast<std::size_t>(startRow) + std::min(lineLimit, kSample));
    fresh.rows_.resize(static_cast<std::size_t>(startRow));

    LogicalLines lines(text);
    Splitter splitter;
    // Joined lines add only CR LF to the text's bytes, so the text tells for every line.
    splitter.SetTextHasVt(!text.empty() && std::memchr(text.data(), kVerticalTab, text.size()) != nullptr);
    bool lineInText = true;
    std::uint64_t first = 0;  // the present row's first cell
    bool counted = false;     // the present row counts towards the widths
    auto sink = [&](std::string_view cell, bool inLine) {
        if (counted) fresh.NoteWidthIfLonger(fresh.cells_.size() - first, cell);
        fresh.cells_.push_back(inLine && lineInText ? fresh.TextRef(cell) : fresh.ArenaRef(cell));
    };
    std::string_view line;
    std::size_t stored = 0;
    std::size_t textUsed = 0;  // end of the text the stored lines take
    while ((maxLines < 0 || stored < static_cast<std::size_t>(maxLines)) && lines.Next(line, lineInText)) {
        first = fresh.cells_.size();
        counted = !fresh.rows_.empty();
        if (d.empty())
            splitter.Whole(sink, line);
        else
            splitter.Split(
                sink, line,
                lineInText ? static_cast<std::size_t>(text.data() + text.size() - line.data()) : line.size(),
                d);
        fresh.EndRow(first);
        if (lineInText) {
            textUsed = static_cast<std::size_t>(line.data() + line.size() - text.data());
            progress.Step(textUsed);
        }
        ++stored;
        if (stored == 1 || stored == kSample) {
            // Project the file's lines and cells from those read so far, a quarter more for safety:
            // reserved room that is never written costs address space, not memory, while a store
            // that has to grow is copied whole. One line only sizes the sample.
            const double used = static_cast<double>(std::max<std::size_t>(textUsed, 1));
            double lines =
                1.25 * static_cast<double>(text.size()) * static_cast<double>(stored) / used + 16.0;
            lines =
                std::min(lines, static_cast<double>(stored == 1 ? std::min(lineLimit, kSample) : lineLimit));
            const double cellsPerLine =
                static_cast<double>(fresh.cells_.size()) / static_cast<double>(stored);
            fresh.rows_.reserve(static_cast<std::size_t>(startRow) + static_cast<std::size_t>(lines));
            fresh.cells_.reserve(static_cast<std::size_t>(lines * std::max(cellsPerLine, 1.0)));
        }
    }
    if (maxLines >= 0 && textUsed < text.size() / 2) {
        // A preview of a few lines keeps only the text they use, not the whole file.
        fresh.text_.resize(skip + textUsed);
        fresh.text_.shrink_to_fit();
    }
    progress.Report(text.size());  // the last chance to stop: the sheet is replaced next
    SwapContent(fresh);
}

// ---- Fixed-width reading ----------------------------------------------------------------------------------

namespace {

// The lines of the fixed reading: a line ends at LF; the CR before it and any other CR are not part
// of the line. A line end at the very end starts no further line. Lines with a stray CR inside are
// rebuilt in the buffer.
class FixedLines {
  public:
    explicit FixedLines(std::string_view text) : t_(text) {}
    bool Next(std::string_view& line, bool& inText) {
        if (pos_ >= t_.size()) return false;
        const void* p = std::memchr(t_.data() + pos_, '\n', t_.size() - pos_);
        std::size_t end = p ? static_cast<std::size_t>(static_cast<const char*>(p) - t_.data()) : t_.size();
        std::string_view raw = t_.substr(pos_, end - pos_);
        pos_ = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        if (std::memchr(raw.data(), '\r', raw.size()) == nullptr) {
            line = raw;
            inText = true;
            return true;
        }
        buffer_.clear();
        for (char c : raw)
            if (c != '\r') buffer_.push_back(c);
        line = buffer_;
        inText = false;
        return true;
    }

  private:
    std::string_view t_;
    std::size_t pos_ = 0;
    std::string buffer_;
};

std::string ReadForFixed(const std::string& fileName) {
    try {
        return ReadFileBytes(fileName);
    } catch (const Error&) {
        throw Error("File " + fileName + " not found");
    }
}

// Cuts a line of the fixed reading at the sorted character positions: store(piece) for every piece in
// order, [P(k), P(k+1)), empty beyond the line's end; fewer than two positions give the whole line.
template <class Store>
void CutFixedLine(std::string_view line, const std::vector<std::size_t>& positions,
                  std::vector<std::size_t>& byteAt, Store&& store) {
    if (positions.size() < 2) {
        store(line);
        return;
    }
    // One walk over the line finds the byte offset of every cut.
    byteAt.assign(positions.size(), line.size());
    std::size_t chars = 0, pos = 0, k = 0;
    while (k < positions.size() && positions[k] == 0) byteAt[k++] = 0;
    while (pos < line.size() && k < positions.size()) {
        ++pos;
        while (pos < line.size() && (static_cast<unsigned char>(line[pos]) & 0xC0) == 0x80) ++pos;
        ++chars;
        while (k < positions.size() && positions[k] == chars) byteAt[k++] = pos;
    }
    for (std::size_t p = 0; p + 1 < positions.size(); ++p)
        store(line.substr(byteAt[p], byteAt[p + 1] - byteAt[p]));
}

std::string_view TrimControls(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

}  // namespace

void CsvSheet::LoadFromFixed(const std::string& fileName, const std::vector<int>& cuts, int startRow,
                             int maxLines, bool trim, const ProgressFn& progress) {
    LoadFromFixedBytes(ReadForFixed(fileName), cuts, startRow, maxLines, trim, progress);
}

void CsvSheet::LoadFromFixedBytes(std::string bytes, const std::vector<int>& cuts, int startRow, int maxLines,
                                  bool trim, const ProgressFn& progressFn) {
    CsvSheet fresh;
    fresh.widthsKnown_ = true;
    fresh.text_ = std::move(bytes);
    const std::size_t skip = DecodeInPlace(fresh.text_, true);
    const std::string_view text = std::string_view(fresh.text_).substr(skip);
    Progress progress(progressFn, text.size());
    progress.Report(0);

    std::vector<std::size_t> positions;
    for (int c : cuts) positions.push_back(c < 0 ? 0 : static_cast<std::size_t>(c));
    std::sort(positions.begin(), positions.end());
    const bool whole = positions.size() < 2;
    const std::size_t pieces = whole ? 1 : positions.size() - 1;
    fresh.colCount_ = static_cast<int>(pieces);

    if (startRow < 0) startRow = 0;
    fresh.rows_.resize(static_cast<std::size_t>(startRow));
    FixedLines lines(text);
    std::string_view line;
    bool inText = true;
    std::vector<std::size_t> byteAt;  // byte offset of each cut position within the line
    std::size_t stored = 0;
    std::size_t textUsed = 0;
    while ((maxLines < 0 || stored < static_cast<std::size_t>(maxLines)) && lines.Next(line, inText)) {
        const std::uint64_t first = fresh.cells_.size();
        const bool counted = !fresh.rows_.empty();
        auto store = [&](std::string_view piece) {
            if (trim) piece = TrimControls(piece);
            if (counted) fresh.NoteWidthIfLonger(fresh.cells_.size() - first, piece);
            fresh.cells_.push_back(inText ? fresh.TextRef(piece) : fresh.ArenaRef(piece));
        };
        CutFixedLine(line, positions, byteAt, store);
        fresh.EndRow(first);
        if (inText) {
            textUsed = static_cast<std::size_t>(line.data() + line.size() - text.data());
            progress.Step(textUsed);
        }
        ++stored;
    }
    if (maxLines >= 0 && textUsed < text.size() / 2) {
        fresh.text_.resize(skip + textUsed);
        fresh.text_.shrink_to_fit();
    }
    fresh.colCount_ = static_cast<int>(pieces);
    progress.Report(text.size());  // the last chance to stop: the sheet is replaced next
    SwapContent(fresh);
}

int CsvSheet::LongestLine(const std::string& fileName) {
    return LongestLineOfBytes(ReadForFixed(fileName));
}

int CsvSheet::LongestLineOfBytes(std::string bytes) {
    const std::size_t skip = DecodeInPlace(bytes, true);
    const std::string_view text = std::string_view(bytes).substr(skip);
    FixedLines lines(text);
    std::string_view line;
    bool inText = true;
    std::size_t longest = 0;
    while (lines.Next(line, inText)) longest = std::max(longest, text::Utf8Length(line));
    return static_cast<int>(std::min<std::size_t>(longest, 2147483647));
}

// ---- Reading in pieces ----------------------------------------------------------------------------------

std::size_t CsvRowBatch::WidestRow() const {
    std::size_t widest = 0, first = 0;
    for (std::size_t end : rowEnds_) {
        widest = std::max(widest, end - first);
        first = end;
    }
    return widest;
}

void CsvRowBatch::Clear() {
    arena_.clear();
    cells_.clear();
    rowEnds_.clear();
}

namespace {

// The first quotation mark, CR or LF at or after i, or n.
std::size_t FindMarkOrLineEnd(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int m = _mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, cr)), _mm_cmpeq_epi8(b, lf)));
        if (m) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(m)));
    }
#endif
    for (; i < n; ++i)
        if (p[i] == '"' || p[i] == '\r' || p[i] == '\n') return i;
    return n;
}

// Where a piece of UTF-8 may be cut so that no character's bytes are split: before a last lead byte
// whose continuation bytes have not all come yet.
std::size_t Utf8Cut(std::string_view s) {
    std::size_t i = s.size(), back = 0;
    while (i > 0 && back < 3 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0) return s.size();
    const auto lead = static_cast<unsigned char>(s[i - 1]);
    const std::size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    return need > back ? i - 1 : s.size();
}

}  // namespace

struct CsvRowReader::State {
    enum class Decoding { Utf8, Cp1252, Utf16LE, Utf16BE };

    CsvRowReading reading;
    std::string fileName;
    int fd = -1;
    std::string_view memory;
    bool inMemory = false;
    std::uint64_t size = 0;
    std::uint64_t pos = 0;  // bytes of the file read in this pass
    Decoding decoding = Decoding::Utf8;
    std::size_t skip = 0;  // bytes of the byte-order mark
    bool verified = true;  // the decoding is settled; UTF-8 is taken on trust until Verify
    bool endedAtNul = false;

    // One pass: the decoded text not yet handed out, and what is known of its lines.
    std::string buf;
    std::string raw;           // bytes to convert; UTF-16 keeps a cut unit or pair at its front
    bool eof = false;          // nothing more comes into buf
    bool started = false;      // a batch of this pass was asked for
    bool done = false;         // the pass handed out its last row
    std::size_t scan = 0;      // buf is scanned for line ends up to here
    bool odd = false;          // delimited: an odd number of marks since the present line began
    std::size_t complete = 0;  // end of the last whole line in buf
    std::size_t lines = 0;     // whole lines in buf

    bool detected = false;
    std::string d;  // the delimiter's bytes; empty: lines are not split
    std::vector<std::size_t> positions;
    std::vector<std::size_t> byteAt;
    Splitter splitter;

    [[noreturn]] void Fail(int err) const {
        if (reading.fixed) throw Error("File " + fileName + " not found");
        ReadFileBytes(fileName);  // words the failure as the delimited reading always has
        throw Error("Datei " + fileName +
                    " kann nicht ge\xC3\xB6"
                    "ffnet werden. " +
                    SystemErrorText(err));
    }

    void Open() {
        fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        int err = fd < 0 ? errno : 0;
        struct stat st {};
        if (!err && ::fstat(fd, &st) != 0) err = errno;
        if (!err && S_ISDIR(st.st_mode)) err = EISDIR;
        if (err) {
            if (fd >= 0) ::close(fd);
            fd = -1;
            Fail(err);
        }
        size = static_cast<std::uint64_t>(st.st_size);
    }

    std::size_t Read(char* to, std::size_t n) {
        if (inMemory) {
            const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(n, memory.size() - pos));
            if (got) std::memcpy(to, memory.data() + pos, got);
            pos += got;
            return got;
        }
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd, to + got, n - got, static_cast<off_t>(pos));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) Fail(errno);
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
            pos += static_cast<std::uint64_t>(r);
        }
        return got;
    }

    // Whether the bytes from `from` to the end are UTF-8, read a piece at a time.
    bool ValidFrom(std::uint64_t from) {
        pos = from;
        std::string piece;
        for (;;) {
            const std::size_t kept = piece.size();
            piece.resize(kept + reading.pieceBytes);
            const std::size_t got = Read(piece.data() + kept, reading.pieceBytes);
            piece.resize(kept + got);
            if (got == 0) return text::IsValidUtf8(piece);
            const std::size_t cut = Utf8Cut(piece);
            if (!text::IsValidUtf8(std::string_view(piece).substr(0, cut))) return false;
            piece.erase(0, cut);
        }
    }

    // The decoding by the byte-order mark. UTF-8, with a mark or without, is taken on trust until Verify.
    void Settle(bool trustUtf8) {
        char head[3];
        const std::size_t n = Read(head, 3);
        const std::string_view h(head, n);
        if (n == 0 && !reading.fixed) throw Error("File is empty");
        if (h == "\xEF\xBB\xBF") {
            skip = 3;
            verified = false;
        } else if (h.substr(0, 2) == "\xFF\xFE") {
            skip = 2;
            decoding = Decoding::Utf16LE;
        } else if (h.substr(0, 2) == "\xFE\xFF") {
            skip = 2;
            decoding = Decoding::Utf16BE;
        } else {
            verified = false;
        }
        if (!trustUtf8) Verify();
        if (reading.fixed) {
            for (int c : reading.cuts) positions.push_back(c < 0 ? 0 : static_cast<std::size_t>(c));
            std::sort(positions.begin(), positions.end());
            detected = true;
        } else if (reading.delimiter) {
            d = Utf8Of(*reading.delimiter);
            detected = true;
        }
        Rewind();
    }

    // Settles UTF-8 by the validity of all the bytes after the mark, as the readers decide it for the whole
    // text: invalid bytes make it Windows-1252, or after a mark refuse the delimited reading. True when
    // the decoding changed.
    bool Verify() {
        if (verified) return false;
        verified = true;
        const std::uint64_t at = pos;
        const bool valid = ValidFrom(skip);
        pos = at;
        if (valid) return false;
        if (skip == 3 && !reading.fixed) throw Error(kNoUnicodeMappingMessage);
        decoding = Decoding::Cp1252;
        return true;
    }

    void Rewind() {
        pos = skip;
        buf.clear();
        raw.clear();
        eof = started = done = odd = endedAtNul = false;
        scan = complete = lines = 0;
    }

    // Reads a piece and appends its text to buf; at the file's end sets eof.
    void ReadMore() {
        const std::size_t n = reading.pieceBytes;
        const std::size_t old = buf.size();
        if (decoding == Decoding::Utf8) {
            buf.resize(old + n);
            const std::size_t got = Read(buf.data() + old, n);
            buf.resize(old + got);
            eof = got == 0;
        } else {
            const std::size_t kept = raw.size();
            raw.resize(kept + n);
            const std::size_t got = Read(raw.data() + kept, n);
            raw.resize(kept + got);
            eof = got == 0;
            if (decoding == Decoding::Cp1252) {
                buf += text::Cp1252ToUtf8(raw);
                raw.clear();
            } else {
                const bool big = decoding == Decoding::Utf16BE;
                std::size_t usable = eof ? raw.size() : raw.size() & ~std::size_t{1};
                if (!eof && usable >= 2) {
                    // A first half of a pair waits for its second.
                    const auto hi = static_cast<unsigned char>(raw[usable - (big ? 2 : 1)]);
                    if (hi >= 0xD8 && hi <= 0xDB) usable -= 2;
                }
                buf += text::Utf16ToUtf8(std::string_view(raw).substr(0, usable), big);
                raw.erase(0, usable);
            }
        }
        if (!reading.fixed && buf.size() > old) {
            // The delimited reading's text ends at its first NUL.
            if (const void* nul = std::memchr(buf.data() + old, '\0', buf.size() - old)) {
                buf.resize(static_cast<std::size_t>(static_cast<const char*>(nul) - buf.data()));
                eof = endedAtNul = true;
            }
        }
    }

    // Finds the whole lines in what was added to buf: delimited lines end at CR, LF or CR LF outside an
    // odd count of marks (a quoted line break joins the next line); fixed ones at LF.
    void Scan() {
        const char* p = buf.data();
        const std::size_t n = buf.size();
        if (reading.fixed) {
            for (std::size_t i = n; i > scan; --i)
                if (p[i - 1] == '\n') {
                    complete = i;
                    ++lines;
                    break;
                }
            scan = n;
            return;
        }
        std::size_t i = scan;
        while (i < n) {
            const std::size_t j = FindMarkOrLineEnd(p, i, n);
            if (j == n) {
                i = n;
                break;
            }
            if (p[j] == '"') {
                odd = !odd;
                i = j + 1;
                continue;
            }
            if (p[j] == '\r' && j + 1 == n && !eof) {
                i = j;  // an LF may follow in the next piece
                break;
            }
            const std::size_t end = p[j] == '\r' && j + 1 < n && p[j + 1] == '\n' ? j + 2 : j + 1;
            if (!odd) {
                complete = end;
                ++lines;
            }
            i = end;
        }
        scan = i;
    }

    void Detect(std::string_view text) {
        LogicalLines found(text);
        std::string_view line;
        bool inText = false;
        Counts first = CountCandidates({});
        Counts second = first;
        if (found.Next(line, inText)) first = CountCandidates(line);
        if (found.Next(line, inText)) second = CountCandidates(line);
        if (auto c = DetectFromCounts(first, second)) d.assign(1, *c);
        detected = true;
    }

    bool Next(CsvRowBatch& batch) {
        batch.Clear();
        if (done) return false;
        for (;;) {
            Scan();
            if (eof || (complete >= reading.pieceBytes && (detected || lines >= 2))) break;
            ReadMore();
        }
        const std::size_t end = eof ? buf.size() : complete;
        if (!started) {
            started = true;
            if (end == 0 && !reading.fixed) throw Error("File is empty");
        }
        if (end == 0) {
            done = true;
            return false;
        }
        if (!detected) Detect(std::string_view(buf).substr(0, end));
        // The rows' text goes to the batch; what follows them stays.
        batch.text_.swap(buf);
        buf.assign(batch.text_, end);
        batch.text_.resize(end);
        scan -= end;
        complete = 0;
        lines = 0;
        if (eof && buf.empty()) done = true;

        const std::string_view text = batch.text_;
        bool inText = true;
        auto add = [&](std::string_view cell, bool inLine) {
            if (inLine && inText) {
                batch.cells_.push_back({static_cast<std::uint64_t>(cell.data() - text.data()), cell.size()});
            } else {
                batch.cells_.push_back({CsvRowBatch::kInArena | batch.arena_.size(), cell.size()});
                batch.arena_.append(cell);
            }
        };
        std::string_view line;
        if (reading.fixed) {
            FixedLines rows(text);
            while (rows.Next(line, inText)) {
                CutFixedLine(line, positions, byteAt, [&](std::string_view piece) {
                    add(reading.trim ? TrimControls(piece) : piece, true);
                });
                batch.rowEnds_.push_back(batch.cells_.size());
            }
            return true;
        }
        LogicalLines rows(text);
        splitter.SetTextHasVt(std::memchr(text.data(), kVerticalTab, text.size()) != nullptr);
        while (rows.Next(line, inText)) {
            if (d.empty())
                splitter.Whole(add, line);
            else
                splitter.Split(
                    add, line,
                    inText ? static_cast<std::size_t>(text.data() + text.size() - line.data()) : line.size(),
                    d);
            batch.rowEnds_.push_back(batch.cells_.size());
        }
        return true;
    }
};

CsvRowReader::CsvRowReader(const std::string& fileName, CsvRowReading reading, bool trustUtf8)
    : s_(std::make_unique<State>()) {
    s_->reading = std::move(reading);
    if (s_->reading.pieceBytes == 0) s_->reading.pieceBytes = 1;
    s_->fileName = fileName;
    s_->Open();
    s_->Settle(trustUtf8);
}

CsvRowReader::CsvRowReader(Bytes bytes, CsvRowReading reading, bool trustUtf8)
    : s_(std::make_unique<State>()) {
    s_->reading = std::move(reading);
    if (s_->reading.pieceBytes == 0) s_->reading.pieceBytes = 1;
    s_->memory = bytes.bytes;
    s_->inMemory = true;
    s_->size = bytes.bytes.size();
    s_->Settle(trustUtf8);
}

bool CsvRowReader::Verified() const {
    return s_->verified;
}

bool CsvRowReader::Verify() {
    return s_->Verify();
}

bool CsvRowReader::EndedAtNul() const {
    return s_->endedAtNul;
}

CsvRowReader::~CsvRowReader() {
    if (s_ && s_->fd >= 0) ::close(s_->fd);
}

bool CsvRowReader::Next(CsvRowBatch& batch) {
    return s_->Next(batch);
}

void CsvRowReader::Rewind() {
    s_->Rewind();
}

std::uint64_t CsvRowReader::BytesRead() const {
    return s_->pos;
}

std::uint64_t CsvRowReader::Size() const {
    return s_->size;
}

}  // namespace zds
