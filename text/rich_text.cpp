#include "text/rich_text.h"

#include <array>
#include <cstdint>
#include <vector>

#include "text/encoding.h"

namespace zds::text {

namespace {

inline bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Groups whose content is not shown: tables, document properties, pictures, objects, headers and
// footers, field instructions (a field shows its result only).
bool IsSkippedDestination(std::string_view word) {
    static constexpr std::array<std::string_view, 30> kWords = {
        "fonttbl",      "colortbl",
        "stylesheet",   "info",
        "pict",         "filetbl",
        "listtable",    "listoverridetable",
        "revtbl",       "rsidtbl",
        "generator",    "header",
        "headerl",      "headerr",
        "headerf",      "footer",
        "footerl",      "footerr",
        "footerf",      "fldinst",
        "themedata",    "colorschememapping",
        "latentstyles", "datastore",
        "xmlnstbl",     "object",
        "objdata",      "nonshppict",
        "pgdsctbl",     "template",
    };
    for (auto w : kWords)
        if (w == word) return true;
    return false;
}

// Windows-1252 byte to code point (the undefined bytes become the C1 control of the same value).
char32_t Cp1252CodePoint(unsigned char b) {
    if (b < 0x80 || b >= 0xA0) return b;
    char c = static_cast<char>(b);
    std::string utf8 = Cp1252ToUtf8(std::string_view(&c, 1));
    std::size_t pos = 0;
    return NextCodePoint(utf8, pos);
}

struct GroupState {
    bool skip = false;  // inside a destination that is not shown
    int uc = 1;         // fallback characters after \uN
};

class Converter {
  public:
    explicit Converter(std::string_view rtf) : in_(rtf) {}

    std::optional<std::string> Run() {
        // The text must open a group with \rtf; everything after the group that closes it is ignored,
        // as a rich-text control ignores it.
        if (in_.size() < 5 || in_.substr(0, 5) != "{\\rtf") return std::nullopt;
        std::size_t i = 0;
        const std::size_t n = in_.size();
        while (i < n) {
            char c = in_[i];
            if (c == '{') {
                stack_.push_back(stack_.empty() ? GroupState{} : stack_.back());
                skipFallback_ = 0;
                ++i;
            } else if (c == '}') {
                if (stack_.empty()) return std::nullopt;
                stack_.pop_back();
                skipFallback_ = 0;
                ++i;
                if (stack_.empty()) break;
            } else if (c == '\\') {
                i = ControlAt(i + 1);
            } else if (c == '\r' || c == '\n') {
                ++i;  // line breaks of the rich text's source are not part of its text
            } else {
                // A character of the text; a multi-byte UTF-8 sequence is one character. Bytes that
                // do not form a sequence (a \bin count can end inside one) never reach the output as such.
                auto b = static_cast<unsigned char>(c);
                std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
                if (len == 0) {
                    Consumed();  // a stray continuation byte
                    ++i;
                    continue;
                }
                if (len > 1 && (len > n - i || !IsValidUtf8(in_.substr(i, len)))) {
                    EmitCodePoint(0xFFFD);
                    ++i;
                    continue;
                }
                if (c == '\t')
                    EmitText("\t");
                else if (b >= 0x20)
                    EmitText(in_.substr(i, len));
                else
                    Consumed();
                i += len;
            }
        }
        if (!stack_.empty()) return std::nullopt;  // a group left open
        FlushSurrogate();
        // The control's last paragraph has no mark of its own: a final \par ends the text, adding nothing.
        if (endsWithPar_ && out_.size() >= 2) out_.resize(out_.size() - 2);
        return std::move(out_);
    }

  private:
    bool Skipping() const { return stack_.empty() || stack_.back().skip; }

    // A fallback character of a \uN was consumed instead of emitted.
    bool TakeFallback() {
        if (skipFallback_ > 0) {
            --skipFallback_;
            return true;
        }
        return false;
    }
    void Consumed() { TakeFallback(); }

    void EmitText(std::string_view text) {
        if (TakeFallback() || Skipping()) return;
        FlushSurrogate();
        out_.append(text);
        endsWithPar_ = false;
    }
    void EmitCodePoint(char32_t cp) {
        if (TakeFallback() || Skipping()) return;
        FlushSurrogate();
        AppendUtf8(out_, cp);
        endsWithPar_ = false;
    }
    void EmitBreak(bool paragraph) {
        if (TakeFallback() || Skipping()) return;
        FlushSurrogate();
        out_.append("\r\n");
        endsWithPar_ = paragraph;
    }
    void FlushSurrogate() {
        if (highSurrogate_) {
            highSurrogate_ = 0;
            AppendUtf8(out_, 0xFFFD);
            endsWithPar_ = false;
        }
    }

    void EmitUnicode(long long n) {
        if (n < 0) n += 65536;
        const int fallback = stack_.empty() ? 1 : stack_.back().uc;
        if (Skipping()) {
            skipFallback_ = fallback;
            return;
        }
        if (n >= 0xD800 && n <= 0xDBFF) {
            FlushSurrogate();
            highSurrogate_ = static_cast<char16_t>(n);
        } else if (n >= 0xDC00 && n <= 0xDFFF) {
            if (highSurrogate_) {
                char32_t cp = 0x10000 + ((static_cast<char32_t>(highSurrogate_) - 0xD800) << 10) +
                              (static_cast<char32_t>(n) - 0xDC00);
                highSurrogate_ = 0;
                AppendUtf8(out_, cp);
            } else {
                AppendUtf8(out_, 0xFFFD);
            }
            endsWithPar_ = false;
        } else {
            FlushSurrogate();
            if (n > 0 && n <= 0xFFFF)
                AppendUtf8(out_, static_cast<char32_t>(n));
            else if (n != 0)
                AppendUtf8(out_, 0xFFFD);
            endsWithPar_ = false;
        }
        // The fallback follows the \uN and is counted from here, after the \uN itself.
        skipFallback_ = fallback;
    }

    // Handles the control word or symbol whose first character (after the backslash) is at i.
    // Returns the position after it. Every step advances, so no input makes the loop stand still.
    std::size_t ControlAt(std::size_t i) {
        const std::size_t n = in_.size();
        if (i >= n) return n;
        char c = in_[i];
        if (!IsLetter(c)) {
            switch (c) {
                case '\\':
                case '{':
                case '}':
                    EmitText(in_.substr(i, 1));
                    return i + 1;
                case '\'': {
                    int hi = i + 1 < n ? HexValue(in_[i + 1]) : -1;
                    int lo = i + 2 < n ? HexValue(in_[i + 2]) : -1;
                    if (hi < 0 || lo < 0) {
                        Consumed();
                        return i + 1;
                    }
                    EmitCodePoint(Cp1252CodePoint(static_cast<unsigned char>(hi * 16 + lo)));
                    return i + 3;
                }
                case '~':
                    EmitCodePoint(0xA0);
                    return i + 1;
                case '_':
                    EmitCodePoint(0x2011);
                    return i + 1;
                case '*':
                    if (!stack_.empty()) stack_.back().skip = true;
                    return i + 1;
                case '\r':
                case '\n':
                    EmitBreak(true);
                    return i + 1;
                case '\t':
                    EmitText("\t");
                    return i + 1;
                default: {
                    // \- optional hyphen, \| and the like show nothing; a symbol beyond ASCII is
                    // skipped whole, so that none of its bytes is left behind as text.
                    Consumed();
                    std::size_t next = i + 1;
                    while (next < n && (static_cast<unsigned char>(in_[next]) & 0xC0) == 0x80) ++next;
                    return next;
                }
            }
        }
        std::size_t start = i;
        while (i < n && IsLetter(in_[i]) && i - start < 32) ++i;
        std::string_view word = in_.substr(start, i - start);
        bool hasParam = false;
        long long param = 0;
        bool negative = false;
        if (i < n && in_[i] == '-' && i + 1 < n && IsDigit(in_[i + 1])) {
            negative = true;
            ++i;
        }
        while (i < n && IsDigit(in_[i])) {
            hasParam = true;
            if (param < 100000000000LL) param = param * 10 + (in_[i] - '0');
            ++i;
        }
        if (negative) param = -param;
        if (i < n && in_[i] == ' ') ++i;  // the delimiting space belongs to the control word

        if (word == "u" && hasParam) {
            EmitUnicode(param);
            return i;
        }
        if (word == "bin" && hasParam) {
            // Binary data: skip the given number of bytes, whatever they hold.
            Consumed();
            std::size_t count = param > 0 ? static_cast<std::size_t>(param) : 0;
            return count >= n - i ? n : i + count;
        }
        if (word == "uc") {
            if (!stack_.empty()) stack_.back().uc = hasParam && param >= 0 && param < 1000 ? int(param) : 1;
            return i;
        }
        if (IsSkippedDestination(word)) {
            if (!stack_.empty()) stack_.back().skip = true;
            return i;
        }
        if (word == "par" || word == "sect" || word == "page" || word == "row") {
            EmitBreak(true);
        } else if (word == "line") {
            EmitBreak(false);
        } else if (word == "tab" || word == "cell") {
            EmitText("\t");
        } else if (word == "emdash") {
            EmitCodePoint(0x2014);
        } else if (word == "endash") {
            EmitCodePoint(0x2013);
        } else if (word == "bullet") {
            EmitCodePoint(0x2022);
        } else if (word == "lquote") {
            EmitCodePoint(0x2018);
        } else if (word == "rquote") {
            EmitCodePoint(0x2019);
        } else if (word == "ldblquote") {
            EmitCodePoint(0x201C);
        } else if (word == "rdblquote") {
            EmitCodePoint(0x201D);
        } else {
            Consumed();  // formatting: fonts, sizes, colours, paragraph settings
        }
        return i;
    }

    std::string_view in_;
    std::string out_;
    std::vector<GroupState> stack_;
    int skipFallback_ = 0;
    char16_t highSurrogate_ = 0;
    bool endsWithPar_ = false;
};

}  // namespace

bool LooksLikeRichText(std::string_view text) {
    return text.size() >= 2 && text[0] == '{' && text[1] == '\\';
}

std::optional<std::string> RichTextToPlain(std::string_view rtf) {
    return Converter(rtf).Run();
}

}  // namespace zds::text
