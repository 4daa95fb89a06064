#include "table/table_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "text/encoding.h"
#include "text/file_io.h"
#include "text/number_text.h"

namespace zds {

namespace {

// =============================================================================================
// Writer

// Appends a String value or a field name between quote characters: every backslash doubled first,
// then a backslash before every quote character. Nothing else is escaped (line breaks go out raw).
void AppendQuoted(std::string& out, std::string_view s, char quote) {
    out.push_back(quote);
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' || s[i] == quote) {
            out.append(s, from, i - from);
            out.push_back('\\');
            from = i;  // the character itself follows with the next run
        }
    }
    out.append(s, from, std::string_view::npos);
    out.push_back(quote);
}

// =============================================================================================
// Scanner: one state machine over the decoded text (UTF-8), reporting tokens to a sink, so that the
// public scanner can collect strings while the loader counts in one pass and fills in another.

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

// The byte length of the reader's white space character at s[i], or 0 when there is none.
std::size_t WhiteSpaceLength(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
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

// The text collected for the current token: a range of the body while it is contiguous, a copy
// once a dropped character (an escaping backslash, white space) splits it.
class Collected {
public:
    explicit Collected(std::string_view body) : body_(body) {}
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
            if (!copied_) {
                scratch_.assign(body_.substr(begin_, end_ - begin_));
                copied_ = true;
            }
            scratch_.append(body_.substr(from, to - from));
        }
    }
    std::string_view View() const {
        if (empty_) return {};
        return copied_ ? std::string_view(scratch_) : body_.substr(begin_, end_ - begin_);
    }
    void Clear() { empty_ = true; }

private:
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
// sink.Final(text). Returns false when an unquoted value is empty or neither keyword nor number.
// The views handed to the sink live until the next call.
template <class Sink>
bool ScanBody(std::string_view body, Sink& sink) {
    Collected collected(body);
    const std::size_t n = body.size();
    const char* const data = body.data();
    bool inQuotes = false;
    bool escape = false;
    bool afterQuote = false;
    char quote = 0;
    // The next position of '"', '\'' and the backslash at or after the last search (n: none). While
    // the scan has not passed it, it is still the next one; memchr finds it, so long quoted texts
    // are passed at memory speed.
    std::size_t next[3] = {0, 0, 0};
    bool searched[3] = {false, false, false};
    const auto find = [&](int which, std::size_t from) {
        if (!searched[which] || next[which] < from) {
            const char c = which == 0 ? '"' : which == 1 ? '\'' : '\\';
            const void* p = from < n ? std::memchr(data + from, c, n - from) : nullptr;
            next[which] = p ? static_cast<std::size_t>(static_cast<const char*>(p) - data) : n;
            searched[which] = true;
        }
        return next[which];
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
            const std::size_t q = find(quote == '"' ? 0 : 1, i);
            const std::size_t bs = find(2, i);
            const std::size_t stop = std::min(q, bs);
            collected.Add(i, stop);
            i = stop;
            if (i >= n) break;
            if (i == bs) {
                escape = true;
                ++i;
                continue;
            }
            sink.Token(collected.View(), ftString);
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
                if (t == "true" || t == "false")
                    kind = ftBoolean;
                else if (t == "null")
                    kind = ftUnknown;
                else if (text::IsReaderNumber(t))
                    kind = ftFloat;
                else
                    return false;
                sink.Token(t, kind);
                collected.Clear();
                continue;
            }
            case kBackslash: ++i; continue;
            case kMaybeSpace: {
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
                while (j < n && kClasses.c[static_cast<unsigned char>(data[j])] == kPlain) ++j;
                collected.Add(i, j);
                i = j;
                continue;
            }
        }
    }
    sink.Final(collected.View());
    return true;
}

// Characters (code points) of valid UTF-8 text: the bytes that do not continue a sequence.
std::size_t CodePoints(std::string_view s) {
    std::size_t count = 0;
    for (const char ch : s) count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return count;
}

// One column's figures for the inference: which value kinds it holds and its longest value.
struct ColumnStats {
    unsigned kinds = 0;       // bit per kind: 1 String, 2 Boolean, 4 Float (null adds none)
    std::size_t longest = 0;  // characters, over every value token (null counts its four)
};

unsigned KindBit(FieldType kind) {
    switch (kind) {
        case ftString: return 1;
        case ftBoolean: return 2;
        case ftFloat: return 4;
        default: return 0;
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
    explicit AnalyzeSink(std::size_t fieldCount) : n(fieldCount) {}
    std::size_t n;
    std::size_t tokens = 0;
    bool namesAreStrings = true;
    std::vector<std::string> names;
    std::vector<ColumnStats> stats;
    std::string finalToken;

    void Token(std::string_view text, FieldType kind) {
        const std::size_t k = tokens++;
        if (k < n) {
            // Grown as names arrive: a wrong, huge N costs nothing until tokens exist for it.
            names.emplace_back(text);
            stats.emplace_back();
            if (kind != ftString) namesAreStrings = false;
            return;
        }
        ColumnStats& s = stats[k % n];
        s.kinds |= KindBit(kind);
        const std::size_t len = kind == ftUnknown ? 4 : CodePoints(text);
        if (len > s.longest) s.longest = len;
    }
    void Final(std::string_view text) { finalToken.assign(text); }
};

// Pass 2 of the loader: stores every value token into its cell.
struct FillSink {
    std::size_t n;
    const std::vector<FieldType>& types;
    TableFiller& filler;
    std::size_t tokens = 0;

    void Token(std::string_view text, FieldType kind) {
        const std::size_t k = tokens++;
        if (k < n) return;
        const int col = static_cast<int>(k % n);
        const std::size_t rec = k / n - 1;
        if (kind == ftUnknown) return;  // the unquoted keyword null; a quoted "null" is the text null
        switch (types[static_cast<std::size_t>(col)]) {
            case ftString: filler.SetString(col, rec, text); break;
            case ftBoolean: filler.SetBoolean(col, rec, text == "true"); break;
            default: {
                const auto v = text::ParseFloat(text);
                if (!v) throw Error("'" + std::string(text) + "' ist kein gültiger Gleitkommawert");
                filler.SetFloat(col, rec, *v);
            }
        }
    }
    void Final(std::string_view) {}
};

// The guess of N: the text after the body's last comma without white space bytes.
std::size_t GuessFieldCount(std::string_view body) {
    const std::size_t comma = body.rfind(',');
    std::string tail;
    for (const char ch : body.substr(comma == std::string_view::npos ? 0 : comma + 1)) {
        if (static_cast<unsigned char>(ch) > 0x20) tail.push_back(ch);
        if (tail.size() > 32) return 1;
    }
    const auto count = text::ParseCountToken(tail);
    return count && *count >= 1 ? static_cast<std::size_t>(*count) : 1;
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

// Loads a decoded (valid UTF-8) text into the table.
bool LoadDecoded(std::string_view text, Table& table) {
    const auto body = FindBody(text);
    if (!body) return false;
    AnalyzeSink a(GuessFieldCount(*body));
    if (!Analyze(*body, a)) return false;
    const std::size_t n = a.n;
    std::vector<FieldType> types(n);
    std::vector<int> widths(n);
    for (std::size_t c = 0; c < n; ++c) {
        SettleColumn(a.stats[c], types[c], widths[c]);
        if (types[c] == ftString) widths[c] = widths[c] > kMaxStringSize - 16 ? kMaxStringSize : widths[c] + 16;
    }
    a.stats = {};
    try {
        table.Close();
        table.GetFieldDefs().Clear();
        table.SetIndexName("");
        table.ClearIndexDefs();
        for (std::size_t c = 0; c < n; ++c) {
            FieldDef& d = table.GetFieldDefs().AddFieldDef();
            d.SetName(a.names[c]);
            d.SetDataType(types[c]);
            if (types[c] == ftString) d.SetSize(widths[c]);
        }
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

// A sink collecting the public scanner's lists.
struct ListSink {
    std::vector<std::string>& tokens;
    std::vector<FieldType>& kinds;
    void Token(std::string_view text, FieldType kind) {
        tokens.emplace_back(text);
        kinds.push_back(kind);
    }
    void Final(std::string_view text) { tokens.emplace_back(text); }
};

}  // namespace

// =============================================================================================

std::string BuildTableFile(Table& table, Encoding encoding, char quote) {
    const bool wasActive = table.Active();
    table.Open();
    table.First();  // stores a pending edit, so that it is part of the file
    const int fields = table.FieldCount();
    const int records = table.RecordCount();

    std::string out;
    out.reserve(256 + static_cast<std::size_t>(records) * static_cast<std::size_t>(fields) * 12);
    if (encoding == Encoding::UTF8) out.append("\xEF\xBB\xBF");
    out.append("/* Zorvan Data Sheet 1.0 */\r\n");
    out.append("zorSheets[zorSheets.length] = new Array(\r\n");
    for (int f = 0; f < fields; ++f) {
        AppendQuoted(out, table.Fields(f).FieldName(), quote);
        out.push_back(',');
    }
    out.append("\r\n");
    std::vector<FieldType> types(static_cast<std::size_t>(fields));
    for (int f = 0; f < fields; ++f) types[static_cast<std::size_t>(f)] = table.Fields(f).DataType();
    for (int r = 0; r < records; ++r) {
        for (int f = 0; f < fields; ++f) {
            if (table.IsNullAt(r, f)) {
                out.append("null,");
                continue;
            }
            switch (types[static_cast<std::size_t>(f)]) {
                case ftString: AppendQuoted(out, table.StringAt(r, f), quote); break;
                case ftBoolean: out.append(table.BooleanAt(r, f) ? "true" : "false"); break;
                // The general number text always has "." as its decimal separator.
                case ftFloat: text::AppendFloatText(out, table.FloatAt(r, f)); break;
                default: out.append(text::IntegerText(table.IntegerAt(r, f))); break;
            }
            out.push_back(',');
        }
        out.append("\r\n");
    }
    out.append(std::to_string(fields));
    out.append(");\r\n");

    table.Last();
    if (!wasActive) table.Close();
    if (encoding == Encoding::ANSI) return text::Utf8ToCp1252(out);
    return out;
}

bool WriteTableFile(const std::string& path, Encoding encoding, char quote, Table& table) {
    const std::string bytes = BuildTableFile(table, encoding, quote);
    WriteFileAtomically(path, bytes);
    return true;
}

bool ScanTableText(std::string_view bytes, Encoding encoding, std::vector<std::string>& tokens,
                   std::vector<FieldType>& kinds) {
    tokens.clear();
    kinds.clear();
    std::string converted;
    std::string_view text = bytes;
    if (encoding == Encoding::UTF8) {
        text::CheckUtf8(bytes);
    } else {
        converted = text::Cp1252ToUtf8(bytes);
        text = converted;
    }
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
        s.longest = std::max(s.longest, CodePoints(tokens[k]));
    }
    stats.resize(n);
    types.resize(n);
    widths.resize(n);
    for (std::size_t c = 0; c < n; ++c) SettleColumn(stats[c], types[c], widths[c]);
}

bool LoadTableBytes(std::string_view bytes, Encoding encoding, Table& table) {
    if (encoding == Encoding::UTF8) {
        text::CheckUtf8(bytes);
        return LoadDecoded(bytes, table);
    }
    const std::string text = text::Cp1252ToUtf8(bytes);
    return LoadDecoded(text, table);
}

bool LoadTableFile(const std::string& path, Encoding encoding, Table& table) {
    std::string bytes = ReadFileBytes(path);
    if (encoding == Encoding::UTF8) {
        text::CheckUtf8(bytes);
        return LoadDecoded(bytes, table);
    }
    // The decoded text replaces the file's bytes, so that only one of the two is held while loading.
    const std::string text = text::Cp1252ToUtf8(bytes);
    std::string().swap(bytes);
    return LoadDecoded(text, table);
}

}  // namespace zds
