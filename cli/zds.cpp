// zds: the command-line tool. It reads and writes table files and CSV files through the same core
// functions as the editor's Open, Save, CSV export and CSV import, and prints tables as JSON, so scripts
// and tests can see exactly what the editor would show.
//
// Exit status: 0 on success and for help, 1 for misuse and for every failure. Messages go to stderr;
// only the JSON a command prints goes to stdout.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "csv/csv_settings.h"
#include "csv/csv_sheet.h"
#include "csv/sheet_table.h"
#include "table/table_budget.h"
#include "table/table_file.h"
#include "table/table_model.h"
#include "table/table_structure.h"
#include "text/encoding.h"
#include "text/error.h"
#include "text/file_io.h"
#include "text/number_text.h"

namespace {

using zds::Encoding;
using zds::FieldType;
using zds::Table;

constexpr const char* kUsage =
    R"(Usage: zds COMMAND [ARGUMENTS] [OPTIONS]

Table files (read as the editor's Open does, written as its Save does):
  zds info FILE [--encoding utf8|ansi]
      Prints {"fields":[...],"recordCount":N}.
  zds dump FILE [--encoding utf8|ansi]
      Prints {"fields":[...],"records":[[...],...]}.
  zds build TABLE.json OUT.zds [--encoding utf8|ansi]
      Builds a table from JSON of the shape dump prints and writes it as a table file.
      Field: {"name":"Name","type":"String","size":19} (size: characters, default 20),
             {"name":"Price","type":"Number"}; types String, Integer, Number, Boolean.
      Values in field order: String a JSON string; Number a string holding the number text
      (a JSON number is taken too); Integer a JSON number; Boolean true/false; null for an empty cell.
  --encoding is how FILE is read or OUT.zds written (default utf8; ansi is Windows-1252).

Table structure (IN and OUT are table files; a name ending in .json is JSON instead: IN in the shape
build takes, OUT as dump prints it):
  zds sort IN OUT --field NAME [--descending] [--encoding utf8|ansi]
      Sorts as the editor's sort controls do and writes the records in that order.
  zds new OUT --rows ROWS.json [--encoding utf8|ansi]
      Creates an empty table as the New dialog does. ROWS: [["Field1","String","32"],...], each row
      [name, type text, size text] exactly as in the dialog's grid.
  zds restructure IN OUT --rows ROWS.json [--encoding utf8|ansi] [--sort NAME [--descending]] [--check]
      Changes the structure as the structure editor does. ROWS: [[old name, new name, type text, size
      text],...]; an empty old name inserts a field. --sort sorts IN first, as the screen showed it.
      --check prints what the change would lose as JSON and writes nothing (OUT may be left out).

CSV files:
  zds export-csv IN.zds OUT.csv [--encoding utf8|ansi] [--no-headers] [--delimiter C]
                 [--always-quotes] [--quote-empty] [--multiline] [--ansi]
      Writes the table as the editor's CSV export does. Defaults: header row, delimiter ";",
      no quoting options, UTF-8 with byte-order mark. --encoding is how IN.zds is read;
      --ansi writes the CSV in Windows-1252; an empty --delimiter means the comma;
      --always-quotes quotes every cell, the empty ones included.
  zds read-csv IN [--delimiter C|auto] [--start-row 0|1] [--max-lines N]
      Prints {"rowCount":R,"colCount":C,"rows":[[...],...]}, every row padded to colCount with "".
      Default delimiter: auto (detected from the first two lines).
  zds read-fixed IN --cuts P0,P1,...,Pn [--start-row 0|1] [--max-lines N] [--trim]
      Cuts every line into the characters [Pk, Pk+1) and prints the same shape as read-csv.
  zds import-csv IN OUT.zds [--delimiter C|auto] [--no-headers] [--fixed C1,...,Cn [--length L]]
                 [--encoding utf8|ansi]
      Builds a table of String fields as the editor's CSV import does and writes it as a table file.
      Default: delimiter ";", first row holds the field names. --fixed cuts every line at the
      markers C1..Cn (characters from the line start) up to L (default: the longest line + 1) and
      trims the pieces; a marker at 0 or at L cuts nothing. --encoding is how OUT.zds is written.

  C is one character (UTF-8, may be non-ASCII). Options may stand anywhere after the command.
  Written as ANSI, a character Windows-1252 lacks becomes "?"; how many is said on stderr as a warning.
  While a file is read or written, a progress line shows on stderr when stderr is a terminal.
  A table that would need more memory than half of what the machine has available is refused
  before it is built; ZDS_TABLE_BUDGET=BYTES in the environment sets that limit instead.
  Exit status: 0 on success, 1 on any error (its message on stderr; a table file the reader refuses
  is named on the first line and the reason follows on the second). zds --help prints this text.
)";

// Misuse of the command line: the message, then a hint to the usage text, exit status 1.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// Command line

struct OptionSpec {
    std::string_view name;  // without the leading "--"
    bool takesValue;
};

class Args {
  public:
    Args(const std::vector<std::string>& argv, const std::vector<OptionSpec>& knownOptions) {
        bool optionsEnded = false;
        for (std::size_t i = 0; i < argv.size(); ++i) {
            const std::string& arg = argv[i];
            // An argument counts as an option only when it starts with "--" and has at least one
            // more character. So "--" alone (two characters) falls into this branch and is caught
            // as the end of the options, and after that even "--x" is kept as positional.
            if (optionsEnded || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
                if (arg == "--") {
                    optionsEnded = true;
                    continue;
                }
                // A lone "-" stays positional. Any other word that starts with '-' before "--" is
                // refused, so a file named "-x" must come after "--".
                if (!optionsEnded && arg.size() > 1 && arg[0] == '-')
                    throw UsageError("unknown option " + arg);
                positional_.push_back(arg);
                continue;
            }
            // "--name=value" is split at the first '='. For example, "--delimiter==" gives the
            // name "delimiter" and the value "=", and "--delimiter=" gives an empty value.
            std::string name = arg.substr(2);
            std::optional<std::string> inlineValue;
            if (auto eq = name.find('='); eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
            }
            auto known = std::find_if(knownOptions.begin(), knownOptions.end(),
                                      [&](const OptionSpec& s) { return s.name == name; });
            if (known == knownOptions.end()) throw UsageError("unknown option --" + name);
            // Each option is stored once in the map, so a repeat is refused here instead of
            // silently replacing the first value.
            if (options_.count(name)) throw UsageError("option --" + name + " given twice");
            if (known->takesValue) {
                if (inlineValue) {
                    options_[name] = *inlineValue;
                } else {
                    // The value is the next argument whatever it looks like: "-" and "#" are delimiters.
                    if (i + 1 >= argv.size()) throw UsageError("option --" + name + " needs a value");
                    // The next argument is taken even if it starts with "--". For example,
                    // "--delimiter --ansi" makes "--ansi" the delimiter text, which
                    // DelimiterOption then refuses as more than one character.
                    options_[name] = argv[++i];
                }
            } else {
                if (inlineValue) throw UsageError("option --" + name + " takes no value");
                // A flag is stored with an empty value; Has tests whether it is present, and Value
                // would return a pointer to the empty text.
                options_[name] = std::string();
            }
        }
    }

    const std::vector<std::string>& Positional() const { return positional_; }
    bool Has(std::string_view name) const { return options_.count(std::string(name)) != 0; }
    // The pointer aims into the option map and stays valid while this Args lives; null means the
    // option was not given.
    const std::string* Value(std::string_view name) const {
        auto it = options_.find(std::string(name));
        return it == options_.end() ? nullptr : &it->second;
    }
    // The count must match exactly. For example, ExpectPositional(2, "IN OUT") with one argument
    // fails with "expected IN OUT, got 1 argument".
    void ExpectPositional(std::size_t count, std::string_view what) const {
        if (positional_.size() != count)
            throw UsageError("expected " + std::string(what) + ", got " + std::to_string(positional_.size()) +
                             " argument" + (positional_.size() == 1 ? "" : "s"));
    }

  private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> options_;
};

// A whole non-negative number in the int range; nothing else (no sign, no blanks).
int ParseCount(std::string_view text, std::string_view option) {
    int value = 0;
    // from_chars on an int accepts neither a leading '+' nor blanks. "-3" parses but is refused by
    // the sign test, "12x" is refused because end stops at 'x', and "99999999999" gives
    // result_out_of_range.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
        throw UsageError("--" + std::string(option) + " needs a whole number of 0 or more, not \"" +
                         std::string(text) + "\"");
    return value;
}

// "P0,P1,...": whole non-negative numbers. An empty text is an empty list.
std::vector<int> ParseCountList(std::string_view text, std::string_view option) {
    std::vector<int> values;
    if (text.empty()) return values;
    std::size_t start = 0;
    while (true) {
        // Each comma ends one item and the last item runs to the end of the text. For example,
        // "0,5,12" gives {0,5,12}, while "3,,5" or "3," has an empty item that ParseCount refuses.
        std::size_t comma = text.find(',', start);
        std::string_view item =
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        values.push_back(ParseCount(item, option));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return values;
}

Encoding EncodingOption(const Args& args) {
    const std::string* value = args.Value("encoding");
    // Four spellings mean UTF-8 and two mean ANSI. A missing --encoding falls through to UTF-8,
    // the default in the usage text.
    if (!value || *value == "utf8" || *value == "UTF8" || *value == "utf-8" || *value == "UTF-8")
        return Encoding::UTF8;
    if (*value == "ansi" || *value == "ANSI") return Encoding::ANSI;
    throw UsageError("--encoding is utf8 or ansi, not \"" + *value + "\"");
}

// One character of the argument's UTF-8; "auto" (when allowed) means automatic detection.
std::optional<char32_t> DelimiterOption(const std::string& value, bool autoAllowed) {
    if (autoAllowed && value == "auto") return std::nullopt;
    // Exactly one code point is required, not one byte. "é" (two bytes) is accepted, and ";;" or
    // an empty text is refused.
    if (!zds::text::IsValidUtf8(value) || zds::text::Utf8Length(value) != 1)
        throw UsageError("--delimiter needs one character" + std::string(autoAllowed ? " or auto" : "") +
                         ", not \"" + value + "\"");
    std::size_t pos = 0;
    // pos starts at 0 and the text holds a single valid code point, so this one call decodes the
    // whole delimiter.
    return zds::text::NextCodePoint(value, pos);
}

int StartRowOption(const Args& args) {
    const std::string* value = args.Value("start-row");
    // Only the literal texts "0" and "1" are accepted; "01" or " 1" are usage errors. An absent
    // option means 0.
    if (!value) return 0;
    if (*value == "0") return 0;
    if (*value == "1") return 1;
    throw UsageError("--start-row is 0 or 1, not \"" + *value + "\"");
}

int MaxLinesOption(const Args& args) {
    const std::string* value = args.Value("max-lines");
    // -1 marks an absent option. ParseCount never returns a negative number, so -1 cannot be
    // confused with a given 0.
    return value ? ParseCount(*value, "max-lines") : -1;
}

// ---------------------------------------------------------------------------------------------
// JSON output, streamed: a dump of a million records is never built as a document in memory.

class JsonOut {
  public:
    // The buffer reserves 4096 bytes past the flush threshold, so the small appends that cross
    // kFlushAt before the next flush usually need no reallocation.
    explicit JsonOut(std::FILE* file) : file_(file) { buffer_.reserve(kFlushAt + 4096); }
    // Collects the text in *text instead, for a file that is written whole when complete.
    explicit JsonOut(std::string* text) : file_(nullptr), text_(text) { buffer_.reserve(kFlushAt + 4096); }
    // The destructor flushes what is left, but a write failure here is only recorded. Callers
    // learn of it through Finish, which is why each command calls FinishOutput before returning.
    ~JsonOut() { Flush(); }
    JsonOut(const JsonOut&) = delete;
    JsonOut& operator=(const JsonOut&) = delete;

    void Raw(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= kFlushAt) Flush();
    }
    // Char never flushes, so the buffer can pass kFlushAt by the characters added between two Raw
    // or String calls.
    void Char(char c) { buffer_.push_back(c); }

    // A JSON string. The core holds valid UTF-8, which passes unchanged; should a byte sequence ever be
    // invalid, it becomes U+FFFD so the output stays valid JSON.
    void String(std::string_view text) {
        buffer_.push_back('"');
        // Valid text is escaped as it stands. RepairUtf8 is used only when the check fails, so the
        // common case makes no copy.
        if (zds::text::IsValidUtf8(text))
            AppendEscaped(text);
        else
            AppendEscaped(zds::text::RepairUtf8(text));
        buffer_.push_back('"');
        if (buffer_.size() >= kFlushAt) Flush();
    }

    void Flush() {
        // In text mode every byte goes to the caller's string and nothing can fail, so failed_ is
        // left untouched.
        if (text_) {
            text_->append(buffer_);
            buffer_.clear();
            return;
        }
        // A short fwrite sets failed_, which is never cleared again. The buffer is emptied either
        // way, so memory stays bounded even after an error.
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            failed_ = true;
        buffer_.clear();
    }
    // Flushes and reports whether every byte reached the file (a full disk, a closed pipe).
    bool Finish() {
        Flush();
        if (text_) return true;
        // fflush pushes out stdio's own buffer, and ferror catches an error from any earlier
        // fwrite on the same stream.
        if (std::fflush(file_) != 0 || std::ferror(file_)) failed_ = true;
        return !failed_;
    }

  private:
    // 1 << 20 is 1048576 bytes: output goes to the file roughly once per mebibyte.
    static constexpr std::size_t kFlushAt = 1 << 20;

    void AppendEscaped(std::string_view text) {
        std::size_t runStart = 0;
        // Safe bytes are copied in runs with one append each. Every byte from 0x20 up, except the
        // quote and the backslash, is safe, and that includes all bytes of multi-byte UTF-8, so
        // non-ASCII text passes unchanged. For example, a"b appends "a", then \", then "b".
        for (std::size_t i = 0; i < text.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            buffer_.append(text.data() + runStart, i - runStart);
            runStart = i + 1;
            switch (c) {
                case '"':
                    buffer_.append("\\\"");
                    break;
                case '\\':
                    buffer_.append("\\\\");
                    break;
                case '\n':
                    buffer_.append("\\n");
                    break;
                case '\r':
                    buffer_.append("\\r");
                    break;
                case '\t':
                    buffer_.append("\\t");
                    break;
                case '\b':
                    buffer_.append("\\b");
                    break;
                case '\f':
                    buffer_.append("\\f");
                    break;
                default: {
                    char hex[7];
                    std::snprintf(hex, sizeof hex, "\\u%04x", c);
                    buffer_.append(hex);
                }
            }
        }
        buffer_.append(text.data() + runStart, text.size() - runStart);
    }

    // Null in text mode; text_ being non-null is what selects text mode in Flush and Finish.
    std::FILE* file_;
    std::string* text_ = nullptr;
    std::string buffer_;
    bool failed_ = false;
};

void FinishOutput(JsonOut& out) {
    // A failed write becomes a zds::Error, which main prints and turns into exit status 1, even
    // though the JSON was already partly written.
    if (!out.Finish()) throw zds::Error("zds: the output could not be written");
}

// ---------------------------------------------------------------------------------------------
// Tables

// A progress line on standard error ("Reading FILE... 42%") while a long step runs, when standard
// error is a terminal; nothing otherwise, so that scripts and logs stay clean. The line is wiped
// when the step is done.
zds::ProgressFn TerminalProgress(const std::string& what) {
    // When stderr is not a terminal, the returned function is empty, so no progress is reported at
    // all.
    if (!::isatty(STDERR_FILENO)) return {};
    // shown starts at -1, so the first call with a nonzero total always draws. After that the line
    // is redrawn only when the whole percentage changes, which makes at most 101 redraws. Every
    // path returns true.
    return [what, shown = -1](std::uint64_t done, std::uint64_t total) mutable {
        // A zero total would divide by zero below, so nothing is drawn for it.
        if (total == 0) return true;
        // done is capped at total. For example, done 421 of total 1000 gives 42, and an overshoot
        // gives 100.
        const int percent = static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
        if (percent == shown) return true;
        shown = percent;
        // At completion, "\r\x1b[K" returns to the line start and erases to the line end, so no
        // progress text remains before the next message.
        if (done >= total)
            std::fputs("\r\x1b[K", stderr);
        else
            std::fprintf(stderr, "\r%s... %d%%", what.c_str(), percent);
        std::fflush(stderr);
        return true;
    };
}

// Loads as the editor's Open does, then opens the table so its fields exist. A refused file fails
// with the editor's two lines: the first names the file, the second says why.
void LoadTable(const std::string& path, Encoding encoding, Table& table) {
    std::string reason;
    // The loader fills reason when it refuses the file. It becomes the second line of the error,
    // after the line that names the path.
    if (!zds::LoadTableFile(path, encoding, table, TerminalProgress("Reading " + path), reason))
        throw zds::Error("Error opening the file: " + path + "\n" + reason);
    table.Open();
}

// Writes only the "fields" member with no surrounding braces; callers open the object first.
// "size" is written only for String fields, the only type for which build accepts it, so dump
// output can be fed back to build.
void PrintFields(JsonOut& out, const Table& table) {
    out.Raw("\"fields\":[");
    for (int f = 0; f < table.FieldCount(); ++f) {
        const zds::Field& field = table.Fields(f);
        if (f) out.Char(',');
        out.Raw("{\"name\":");
        out.String(field.FieldName());
        out.Raw(",\"type\":\"");
        out.Raw(zds::TypeText(field.DataType()));
        out.Char('"');
        if (field.DataType() == zds::ftString) {
            out.Raw(",\"size\":");
            out.Raw(std::to_string(field.Size()));
        }
        out.Char('}');
    }
    out.Char(']');
}

// Loads the table as dump does but prints only the field list and the record count, for example
// {"fields":[{"name":"Name","type":"String","size":19}],"recordCount":3}.
int CmdInfo(const Args& args) {
    args.ExpectPositional(1, "FILE");
    Table table("cdsZDS1");
    LoadTable(args.Positional()[0], EncodingOption(args), table);
    JsonOut out(stdout);
    out.Char('{');
    PrintFields(out, table);
    out.Raw(",\"recordCount\":");
    out.Raw(std::to_string(table.RecordCount()));
    out.Raw("}\n");
    FinishOutput(out);
    return 0;
}

// {"fields":[...],"records":[[...],...]} and a line end: the records in the order the table presents them.
void PrintTable(JsonOut& out, const Table& table) {
    out.Char('{');
    PrintFields(out, table);
    out.Raw(",\"records\":[");
    // The field types are read once, instead of once per cell across every record.
    std::vector<FieldType> types;
    for (int f = 0; f < table.FieldCount(); ++f) types.push_back(table.Fields(f).DataType());
    // One text buffer is reused for every Number cell, so no new allocation is made per cell.
    std::string number;
    for (int row = 0; row < table.RecordCount(); ++row) {
        // Each record starts on its own line; only the first comes without a leading comma.
        out.Raw(row ? ",\n[" : "\n[");
        for (int f = 0; f < table.FieldCount(); ++f) {
            if (f) out.Char(',');
            // The null test comes first, so an empty cell of any type prints null and never
            // reaches the typed getters.
            if (table.IsNullAt(row, f)) {
                out.Raw("null");
            } else if (types[f] == zds::ftString) {
                out.String(table.StringAt(row, f));
            } else if (zds::IsIntegerType(types[f])) {
                out.Raw(zds::text::IntegerText(table.IntegerAt(row, f)));
            } else if (types[f] == zds::ftFloat) {
                // The general number text, as a string: the same 15 digits the table file carries,
                // and what build takes back without a second rounding.
                number.clear();
                zds::text::AppendFloatText(number, table.FloatAt(row, f));
                out.String(number);
            } else if (types[f] == zds::ftBoolean) {
                out.Raw(table.BooleanAt(row, f) ? "true" : "false");
            } else {
                // A type outside the four handled above is printed as null rather than left out,
                // so every record keeps one value per field.
                out.Raw("null");
            }
        }
        out.Char(']');
    }
    out.Raw("]}\n");
}

int CmdDump(const Args& args) {
    args.ExpectPositional(1, "FILE");
    Table table("cdsZDS1");
    LoadTable(args.Positional()[0], EncodingOption(args), table);
    JsonOut out(stdout);
    PrintTable(out, table);
    FinishOutput(out);
    return 0;
}

// Reading TABLE.json for build. Every complaint names the file and the place in it.
class TableJson {
  public:
    explicit TableJson(std::string path) : path_(std::move(path)) {}

    // [[noreturn]] lets callers continue as if each check passed, and lets Parse end after its
    // catch with no return statement.
    [[noreturn]] void Fail(const std::string& message) const { throw zds::Error(path_ + ": " + message); }

    nlohmann::json Parse() const {
        std::string bytes = zds::ReadFileBytes(path_);
        try {
            // The whole file is read into memory first and parsed in one piece. Any nlohmann
            // exception is reported as a Fail naming the file.
            return nlohmann::json::parse(bytes);
        } catch (const nlohmann::json::exception& e) {  // parse errors, and numbers beyond a double
            Fail(e.what());
        }
    }

    // Defines the fields of the table from the "fields" array.
    void DefineFields(const nlohmann::json& fields, Table& table) const {
        // Each field object is checked in a fixed order: its shape, unknown keys, "name", "type",
        // then "size". Fields are numbered from 1 in messages; for example, a second entry of 5
        // fails with "field 2 must be an object…".
        if (!fields.is_array()) Fail("\"fields\" must be an array of field objects");
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const nlohmann::json& f = fields[i];
            std::string where = "field " + std::to_string(i + 1);
            if (!f.is_object()) Fail(where + " must be an object with \"name\" and \"type\"");
            for (auto it = f.begin(); it != f.end(); ++it)
                if (it.key() != "name" && it.key() != "type" && it.key() != "size")
                    Fail(where + ": unknown key \"" + it.key() + "\"");
            auto name = f.find("name");
            if (name == f.end() || !name->is_string()) Fail(where + ": \"name\" must be a string");
            auto type = f.find("type");
            if (type == f.end() || !type->is_string())
                Fail(where + ": \"type\" must be \"String\", \"Integer\", \"Number\" or \"Boolean\"");
            const std::string& typeName = type->get_ref<const std::string&>();
            FieldType fieldType;
            if (typeName == "String")
                fieldType = zds::ftString;
            else if (typeName == "Integer")
                fieldType = zds::ftInteger;
            else if (typeName == "Number")
                fieldType = zds::ftFloat;
            else if (typeName == "Boolean")
                fieldType = zds::ftBoolean;
            else
                Fail(where + ": unknown type \"" + typeName + "\" (String, Integer, Number or Boolean)");

            // Without a "size" key, a String field gets 20 characters and the other types pass 20
            // unused.
            int fieldSize = 20;  // a String is 20 characters unless "size" says otherwise
            if (auto size = f.find("size"); size != f.end()) {
                // A "size" on a non-String field is refused even if its value would be valid.
                if (fieldType != zds::ftString) Fail(where + ": \"size\" is only for String fields");
                // The range is 0 to kMaxStringSize inclusive. A fractional or negative size is
                // refused, so the int cast below always fits.
                if (!size->is_number_integer() || size->get<std::int64_t>() < 0 ||
                    size->get<std::int64_t>() > zds::kMaxStringSize)
                    Fail(where + ": \"size\" must be a whole number from 0 to " +
                         std::to_string(zds::kMaxStringSize));
                fieldSize = static_cast<int>(size->get<std::int64_t>());
            }
            // Refuses a name twice, letter case ignored.
            zds::AddField(table.GetFieldDefs(), name->get<std::string>(), fieldType, fieldSize);
        }
    }

    // Appends one record through the fields, so the table's storing rules apply (a String is cut to
    // its size and loses trailing spaces, exactly as when the editor stores it).
    void AppendRecord(const nlohmann::json& record, std::size_t index, Table& table) const {
        // Records are numbered from 1 in messages, matching the field numbering in DefineFields.
        std::string where = "record " + std::to_string(index + 1);
        if (!record.is_array()) Fail(where + " must be an array of values");
        // A record must have exactly one value per field. Too few and too many are both refused
        // before Append is called.
        if (record.size() != static_cast<std::size_t>(table.FieldCount()))
            Fail(where + " has " + std::to_string(record.size()) + " values, the table has " +
                 std::to_string(table.FieldCount()) + " fields");
        table.Append();
        for (int c = 0; c < table.FieldCount(); ++c) {
            const nlohmann::json& v = record[static_cast<std::size_t>(c)];
            zds::Field& field = table.Fields(c);
            if (v.is_null()) continue;  // an appended record starts with every cell null
            // Each complaint names the record, the field and the offending JSON value. For
            // example: record 3, field "Price": a Number value is …, not true.
            auto bad = [&](const char* expected) {
                Fail(where + ", field \"" + field.FieldName() + "\": " + expected + ", not " + v.dump());
            };
            switch (field.DataType()) {
                case zds::ftString:
                    if (!v.is_string()) bad("a String value is a JSON string or null");
                    field.SetAsString(v.get_ref<const std::string&>());
                    break;
                case zds::ftFloat:
                    // A string is parsed with ParseFloat, the counterpart of the AppendFloatText
                    // output that dump prints, so dumped Number cells read back to the same value.
                    if (v.is_string()) {
                        auto number = zds::text::ParseFloat(v.get_ref<const std::string&>());
                        if (!number) bad("a Number value is a number text such as \"2.5\" or \"1E-5\"");
                        field.SetAsFloat(*number);
                    } else if (v.is_number()) {
                        field.SetAsFloat(v.get<double>());
                    } else {
                        bad("a Number value is a number text, a JSON number or null");
                    }
                    break;
                case zds::ftBoolean:
                    if (!v.is_boolean()) bad("a Boolean value is true, false or null");
                    field.SetAsBoolean(v.get<bool>());
                    break;
                // DefineFields creates only the four types, so this branch sees only Integer
                // fields.
                default: {  // Integer
                    std::optional<std::int32_t> value;
                    if (v.is_number_integer()) {
                        // nlohmann stores a parsed non-negative integer as unsigned, so only the
                        // upper bound needs checking. For example, 3000000000 is refused.
                        if (v.is_number_unsigned()) {
                            if (v.get<std::uint64_t>() <= INT32_MAX)
                                value = static_cast<std::int32_t>(v.get<std::uint64_t>());
                        } else {
                            std::int64_t n = v.get<std::int64_t>();
                            if (n >= INT32_MIN && n <= INT32_MAX) value = static_cast<std::int32_t>(n);
                        }
                    } else if (v.is_number_float()) {
                        // The range test comes before the cast so the cast is well defined. 7.0 is
                        // accepted as 7; 7.5 is refused because it casts back to 7.0; 1e10 fails
                        // the range test.
                        double d = v.get<double>();
                        if (d >= INT32_MIN && d <= INT32_MAX &&
                            d == static_cast<double>(static_cast<std::int32_t>(d)))
                            value = static_cast<std::int32_t>(d);
                    }
                    if (!value)
                        bad("an Integer value is a whole JSON number from -2147483648 to 2147483647 or null");
                    field.SetAsInteger(*value);
                }
            }
        }
        table.Post();
    }

    // The order matters: the document is checked, the fields defined, the budget checked, then the
    // data set created and filled. So an oversized table is refused before any record is stored. A
    // missing "records" key gives a table with fields and no records.
    void Build(Table& table) const {
        nlohmann::json doc = Parse();
        // Only an object with the keys "fields" and "records" is accepted; any other key is
        // refused by name.
        if (!doc.is_object()) Fail("expected an object with \"fields\" and \"records\"");
        for (auto it = doc.begin(); it != doc.end(); ++it)
            if (it.key() != "fields" && it.key() != "records")
                Fail("unknown key \"" + it.key() + "\" (expected \"fields\" and \"records\")");
        auto fields = doc.find("fields");
        if (fields == doc.end()) Fail("\"fields\" is missing");
        DefineFields(*fields, table);
        auto records = doc.find("records");
        if (records != doc.end() && !records->is_array()) Fail("\"records\" must be an array of records");
        CheckBudget(records == doc.end() ? nullptr : &*records, table);
        table.CreateDataSet();
        if (records == doc.end()) return;
        for (std::size_t r = 0; r < records->size(); ++r) AppendRecord((*records)[r], r, table);
    }

  private:
    // The table is refused as the editor refuses it when the machine cannot hold it.
    static void CheckBudget(const nlohmann::json* records, const Table& table) {
        // The estimate uses the record count and the byte length of every string value. For
        // example, two records holding "ab" and "cde" give count 2 and textBytes 5. Records that
        // are not arrays are skipped here and refused later by AppendRecord.
        std::uint64_t textBytes = 0;
        std::uint64_t count = 0;
        if (records) {
            count = records->size();
            for (const nlohmann::json& record : *records) {
                if (!record.is_array()) continue;
                for (const nlohmann::json& v : record)
                    if (v.is_string()) textBytes += v.get_ref<const std::string&>().size();
            }
        }
        zds::CheckTableBudget(zds::TableShape::Of(table.GetFieldDefs(), count, textBytes));
    }

    std::string path_;
};

// The editor asks before an ANSI write loses characters; the tool writes and says so on stderr.
void WarnAnsiLosses(const zds::Cp1252Losses& losses) {
    // Nothing is printed when no character is lost.
    if (losses.count > 0) std::fprintf(stderr, "zds: warning: %s\n", zds::AnsiLossText(losses).c_str());
}

// A table file as the editor's Save writes it, with the warning about what ANSI loses.
void WriteTableFileWarned(const std::string& path, Encoding encoding, Table& table) {
    // The losses are counted and the warning printed before the write, so the warning appears even
    // if the write then fails.
    if (encoding == Encoding::ANSI) WarnAnsiLosses(zds::AnsiLosses(table));
    zds::WriteTableFile(path, encoding, '"', table, TerminalProgress("Writing " + path));
}

int CmdBuild(const Args& args) {
    args.ExpectPositional(2, "TABLE.json OUT.zds");
    // --encoding is checked before the JSON is read, so a bad value fails before any work is done.
    Encoding encoding = EncodingOption(args);
    Table table("cdsZDS1");
    TableJson(args.Positional()[0]).Build(table);
    WriteTableFileWarned(args.Positional()[1], encoding, table);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Table structure: sort, new, restructure. A table argument ending in ".json" is JSON instead of a table
// file: read in the shape build takes, written in the shape dump prints (types and sizes exact).

bool IsJsonPath(const std::string& path) {
    // The test is case-sensitive: "T.JSON" is treated as a table file, and a name of exactly
    // ".json" counts as JSON.
    return path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0;
}

void ReadTable(const std::string& path, Encoding encoding, Table& table) {
    if (IsJsonPath(path))
        TableJson(path).Build(table);
    else
        LoadTable(path, encoding, table);
}

// Written whole once complete, so a failure leaves no OUT behind.
void WriteTable(const std::string& path, Encoding encoding, Table& table) {
    // Table files go through the same writer as build. Only a .json OUT takes the path below.
    if (!IsJsonPath(path)) {
        WriteTableFileWarned(path, encoding, table);
        return;
    }
    std::string text;
    JsonOut out(&text);
    PrintTable(out, table);
    // In text mode Finish always returns true, so its result needs no check here.
    out.Finish();
    zds::WriteFileAtomically(path, text);
}

// As the sort controls sort: an index on the field, named after it, made active. An unknown name gives
// the table's own message for a missing field.
void SortTable(Table& table, const std::string& field, bool descending) {
    // The name is taken back from the field, so the index and its name use the spelling the table
    // holds.
    const std::string name = table.FieldByName(field).FieldName();
    // The index options are ixDescending for --descending and 0 otherwise.
    table.AddIndex(name + "Index", name, descending ? zds::ixDescending : 0u);
    table.SetIndexName(name + "Index");
}

// ROWS.json: an array of rows, each an array of `width` texts taken exactly.
std::vector<std::vector<std::string>> ReadRows(const std::string& path, std::size_t width) {
    TableJson file(path);
    const nlohmann::json doc = file.Parse();
    // The shape text is used in both messages. For example, width 3 gives "an array of 3 texts".
    const std::string shape = "an array of " + std::to_string(width) + " texts";
    if (!doc.is_array()) file.Fail("expected an array of rows, each " + shape);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t r = 0; r < doc.size(); ++r) {
        const nlohmann::json& row = doc[r];
        // A row fails if it is not an array, has a length other than width, or has any non-string
        // entry. For example, with width 3, ["A","String"] fails as "row 1 must be an array of 3
        // texts".
        if (!row.is_array() || row.size() != width ||
            !std::all_of(row.begin(), row.end(), [](const nlohmann::json& v) { return v.is_string(); }))
            file.Fail("row " + std::to_string(r + 1) + " must be " + shape);
        auto& texts = rows.emplace_back();
        for (const nlohmann::json& v : row) texts.push_back(v.get<std::string>());
    }
    return rows;
}

const std::string& RowsOption(const Args& args) {
    // The returned reference aims into args and stays valid only while args lives.
    const std::string* rows = args.Value("rows");
    if (!rows) throw UsageError("--rows ROWS.json is needed");
    return *rows;
}

// The same --encoding is used both for reading IN and writing OUT, so converting between encodings
// takes two runs.
int CmdSort(const Args& args) {
    args.ExpectPositional(2, "IN OUT");
    const std::string* field = args.Value("field");
    if (!field) throw UsageError("sort needs --field NAME");
    const Encoding encoding = EncodingOption(args);
    Table table("cdsZDS1");
    ReadTable(args.Positional()[0], encoding, table);
    SortTable(table, *field, args.Has("descending"));
    WriteTable(args.Positional()[1], encoding, table);
    return 0;
}

int CmdNew(const Args& args) {
    args.ExpectPositional(1, "OUT");
    const Encoding encoding = EncodingOption(args);
    std::vector<zds::FieldRow> rows;
    // The three texts go across as given, in the order name, type, size. Judging them is left to
    // CreateTableFromRows.
    for (auto& texts : ReadRows(RowsOption(args), 3)) rows.push_back({texts[0], texts[1], texts[2]});
    Table table("cdsZDS1");
    zds::CreateTableFromRows(rows, table);
    WriteTable(args.Positional()[0], encoding, table);
    return 0;
}

int CmdRestructure(const Args& args) {
    const bool check = args.Has("check");
    // With --check, one positional argument is enough, and a second is accepted but never written.
    // Without --check, exactly two are needed.
    if (check && args.Positional().size() == 1) {
        // --check writes nothing, so OUT may be left out.
    } else {
        args.ExpectPositional(2, "IN OUT");
    }
    // --descending alone would have nothing to sort by, so it is refused unless --sort is given.
    if (args.Has("descending") && !args.Has("sort")) throw UsageError("--descending goes with --sort");
    const Encoding encoding = EncodingOption(args);
    std::vector<zds::StructureRow> rows;
    for (auto& texts : ReadRows(RowsOption(args), 4))
        rows.push_back({texts[0], texts[1], texts[2], texts[3]});
    Table source("cdsZDS1");
    ReadTable(args.Positional()[0], encoding, source);
    // Sorting happens before anything else uses the source, so CarryRecords and
    // CheckStructureChange both see it in sorted order.
    if (const std::string* sort = args.Value("sort")) SortTable(source, *sort, args.Has("descending"));
    // The changed table goes into the editor's other table object, whose name its messages carry.
    Table target("cdsZDS2");
    // The target is built before the --check branch, so an error raised while building the
    // structure from the rows stops --check too.
    zds::CreateStructureFromRows(rows, target);
    if (!check) {
        zds::CarryRecords(source, rows, target);
        WriteTable(args.Positional()[1], encoding, target);
        return 0;
    }
    const zds::LossReport report = zds::CheckStructureChange(source, rows);
    // loss.kind indexes this array directly, so its order must follow the numbering of the loss
    // kinds. The output looks like
    // {"losses":[{"field":"Price","kind":"rounded","count":2,"examples":["2.345"]}],"lines":[...]}.
    static const char* const kKinds[] = {"dropped", "cut",        "notNumber",
                                         "rounded", "outOfRange", "notBoolean"};
    JsonOut out(stdout);
    out.Raw("{\"losses\":[");
    for (std::size_t i = 0; i < report.losses.size(); ++i) {
        const zds::FieldLoss& loss = report.losses[i];
        out.Raw(i ? ",\n{\"field\":" : "\n{\"field\":");
        out.String(loss.field);
        out.Raw(",\"kind\":\"");
        out.Raw(kKinds[loss.kind]);
        out.Raw("\",\"count\":");
        out.Raw(std::to_string(loss.count));
        out.Raw(",\"examples\":[");
        for (std::size_t e = 0; e < loss.examples.size(); ++e) {
            if (e) out.Char(',');
            out.String(loss.examples[e]);
        }
        out.Raw("]}");
    }
    out.Raw("],\n\"lines\":[");
    // Each of report.Lines() is printed as one JSON string.
    const std::vector<std::string> lines = report.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out.Char(',');
        out.Raw("\n");
        out.String(lines[i]);
    }
    out.Raw("]}\n");
    FinishOutput(out);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// CSV

int CmdExportCsv(const Args& args) {
    // Without options, the settings keep the defaults listed in the usage text.
    args.ExpectPositional(2, "IN.zds OUT.csv");
    Encoding encoding = EncodingOption(args);
    // The export dialog's start-up settings unless an option says otherwise.
    zds::CsvExportSettings settings;
    if (const std::string* d = args.Value("delimiter"))
        settings.Delimiter = d->empty() ? std::nullopt : DelimiterOption(*d, false);
    settings.FirstRowHeaders = !args.Has("no-headers");
    settings.AlwaysQuotes = args.Has("always-quotes");
    settings.QuoteEmptyCells = args.Has("quote-empty");
    settings.MultiLineCells = args.Has("multiline");
    settings.Unicode = !args.Has("ansi");
    zds::CsvSheet sheet;
    // The settings are applied to the sheet before it is filled, so FillExportSheet works on an
    // already configured sheet.
    settings.ApplyTo(sheet);
    {
        // The table is gone before the file's text is built: only one of the three copies of the data
        // (table, sheet, text) needs to be in memory beside another.
        Table table("cdsZDS1");
        LoadTable(args.Positional()[0], encoding, table);
        zds::FillExportSheet(table, settings.FirstRowHeaders, sheet);
    }
    // The losses are taken from the filled sheet, so they count exactly the text that will be
    // written.
    if (!settings.Unicode) WarnAnsiLosses(sheet.AnsiLosses());
    sheet.SaveToCSV(args.Positional()[1], settings.Unicode,
                    TerminalProgress("Writing " + args.Positional()[1]));
    return 0;
}

// Streams the sheet as {"rowCount":R,"colCount":C,"rows":[...]}. Cell takes the column first and
// then the row.
void PrintSheet(const zds::CsvSheet& sheet) {
    JsonOut out(stdout);
    out.Raw("{\"rowCount\":");
    out.Raw(std::to_string(sheet.RowCount()));
    out.Raw(",\"colCount\":");
    out.Raw(std::to_string(sheet.ColCount()));
    out.Raw(",\"rows\":[");
    for (int row = 0; row < sheet.RowCount(); ++row) {
        out.Raw(row ? ",\n[" : "\n[");
        for (int col = 0; col < sheet.ColCount(); ++col) {
            if (col) out.Char(',');
            out.String(sheet.Cell(col, row));
        }
        out.Char(']');
    }
    out.Raw("]}\n");
    FinishOutput(out);
}

int CmdReadCsv(const Args& args) {
    args.ExpectPositional(1, "IN");
    zds::CsvSheet sheet;
    const std::string* d = args.Value("delimiter");
    // An absent --delimiter also leaves the delimiter unset, the same result as "auto".
    sheet.Delimiter = d ? DelimiterOption(*d, true) : std::nullopt;
    sheet.LoadFromCSV(args.Positional()[0], StartRowOption(args), MaxLinesOption(args));
    PrintSheet(sheet);
    return 0;
}

int CmdReadFixed(const Args& args) {
    args.ExpectPositional(1, "IN");
    const std::string* cutsText = args.Value("cuts");
    if (!cutsText) throw UsageError("read-fixed needs --cuts P0,P1,...,Pn");
    std::vector<int> cuts = ParseCountList(*cutsText, "cuts");
    // For example, "0,5,12" has three positions and gives two columns, [0,5) and [5,12). A single
    // position describes no column.
    if (cuts.size() < 2) throw UsageError("--cuts needs at least two positions (the line start and an end)");
    zds::CsvSheet sheet;
    sheet.LoadFromFixed(args.Positional()[0], cuts, StartRowOption(args), MaxLinesOption(args),
                        args.Has("trim"));
    PrintSheet(sheet);
    return 0;
}

int CmdImportCsv(const Args& args) {
    args.ExpectPositional(2, "IN OUT.zds");
    const std::string& in = args.Positional()[0];
    Encoding encoding = EncodingOption(args);
    // The import window's settings, filled from the options.
    zds::CsvImportSettings settings;
    // --no-headers applies to both the delimited and the fixed form.
    settings.FirstRowHeaders = !args.Has("no-headers");
    if (const std::string* fixed = args.Value("fixed")) {
        // The two ways of splitting a line are mutually exclusive, so giving both is a usage
        // error.
        if (args.Has("delimiter")) throw UsageError("--fixed and --delimiter exclude each other");
        settings.Type = zds::itFixed;
        settings.Markers = ParseCountList(*fixed, "fixed");
        if (const std::string* l = args.Value("length"))
            settings.RulerLength = ParseCount(*l, "length");
        else
            settings.RulerLength = zds::ImportLongestLine(in) + 1;
        // A marker may equal the length, which cuts nothing; only a marker beyond it is refused.
        for (int m : settings.Markers)
            if (m > settings.RulerLength)
                throw UsageError("marker " + std::to_string(m) + " lies beyond the length " +
                                 std::to_string(settings.RulerLength));
    } else {
        if (args.Has("length")) throw UsageError("--length goes with --fixed");
        if (const std::string* d = args.Value("delimiter")) {
            const std::optional<char32_t> c = DelimiterOption(*d, true);
            // "auto" gives sepAutomatic with no custom character. Without --delimiter, the
            // settings keep their default.
            settings.Delimiter = c ? zds::sepCustom : zds::sepAutomatic;
            settings.CustomDelimiter = c;
        }
    }
    // The sheet is read and turned into the table, then freed before the table file's text is built.
    auto sheet = std::make_unique<zds::CsvSheet>();
    zds::LoadImportSheet(settings, in, *sheet);
    Table table("cdsZDS1");
    // Consuming: the sheet's memory goes back as the records are filled.
    zds::BuildImportTable(std::move(*sheet), table);
    sheet.reset();
    // This uses WriteTable, so an OUT ending in .json gets the table as dump prints it instead of
    // a table file.
    WriteTable(args.Positional()[1], encoding, table);
    return 0;
}

// ---------------------------------------------------------------------------------------------

struct Command {
    // Matched exactly against the first argument; no abbreviation is accepted.
    std::string_view name;
    int (*run)(const Args&);
    // The options this command accepts; Args refuses any other before run is called.
    std::vector<OptionSpec> options;
};

const std::vector<Command>& Commands() {
    // The list is built once, on the first call, and shared by every lookup in main.
    static const std::vector<Command> commands{
        {"info", CmdInfo, {{"encoding", true}}},
        {"dump", CmdDump, {{"encoding", true}}},
        {"build", CmdBuild, {{"encoding", true}}},
        {"sort", CmdSort, {{"field", true}, {"descending", false}, {"encoding", true}}},
        {"new", CmdNew, {{"rows", true}, {"encoding", true}}},
        {"restructure",
         CmdRestructure,
         {{"rows", true}, {"encoding", true}, {"sort", true}, {"descending", false}, {"check", false}}},
        {"export-csv",
         CmdExportCsv,
         {{"encoding", true},
          {"no-headers", false},
          {"delimiter", true},
          {"always-quotes", false},
          {"quote-empty", false},
          {"multiline", false},
          {"ansi", false}}},
        {"read-csv", CmdReadCsv, {{"delimiter", true}, {"start-row", true}, {"max-lines", true}}},
        {"read-fixed",
         CmdReadFixed,
         {{"cuts", true}, {"start-row", true}, {"max-lines", true}, {"trim", false}}},
        {"import-csv",
         CmdImportCsv,
         {{"delimiter", true}, {"no-headers", false}, {"fixed", true}, {"length", true}, {"encoding", true}}},
    };
    return commands;
}

bool IsHelp(std::string_view arg) {
    // "help" and "-h" count only as the first argument; in any later position only "--help" is
    // checked.
    return arg == "--help" || arg == "-h" || arg == "help";
}

}  // namespace

int main(int argc, char** argv) {
    // The program name is dropped. min(argc, 1) keeps the range valid even when argc is 0.
    std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    if (arguments.empty()) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    // "--help" anywhere wins over everything else, even in a value position. For example, "zds
    // export-csv --delimiter --help" prints the usage.
    if (IsHelp(arguments[0]) || std::any_of(arguments.begin() + 1, arguments.end(),
                                            [](const std::string& a) { return a == "--help"; })) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const std::string& name = arguments[0];
    auto command =
        std::find_if(Commands().begin(), Commands().end(), [&](const Command& c) { return c.name == name; });
    try {
        // The unknown-command error is thrown inside the try so it gets the same usage hint as any
        // other misuse.
        if (command == Commands().end()) throw UsageError("unknown command \"" + name + "\"");
        Args args(std::vector<std::string>(arguments.begin() + 1, arguments.end()), command->options);
        return command->run(args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "zds: %s\nRun \"zds --help\" for the usage.\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fputs("zds: not enough memory\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        // Other errors print their own text with no prefix, so the two-line message for a refused
        // table file keeps its shape.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
