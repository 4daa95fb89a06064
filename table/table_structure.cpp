#include "table/table_structure.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "table/table_budget.h"
#include "text/encoding.h"
#include "text/number_text.h"

namespace zds {

namespace {

// How many examples a loss line quotes, and how many characters of a text it shows.
constexpr std::size_t kExamples = 3;
constexpr std::size_t kExampleChars = 30;

FieldType Normalized(FieldType type) {
    return IsIntegerType(type) ? ftInteger : type;
}

// --- Conversions that can lose something. Each answers the value and whether it arrived unchanged.

// A text read as a Number in the structure change: its first "," stands for ".". Nothing for a text that
// is no number (or lies beyond the range of a double).
std::optional<double> TextAsNumber(std::string_view text, std::string& scratch) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return text::ParseFloat(text);
    scratch.assign(text);
    scratch[comma] = '.';
    return text::ParseFloat(scratch);
}

enum class IntegerFit { Exact, Rounded, OutOfRange };

// The nearest whole number, halves away from zero; 0 when that lies outside the 32-bit range.
std::int32_t NumberAsInteger(double value, IntegerFit& fit) {
    const double r = std::round(value);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) {
        fit = IntegerFit::OutOfRange;
        return 0;
    }
    fit = r == value ? IntegerFit::Exact : IntegerFit::Rounded;
    return static_cast<std::int32_t>(r);
}

enum class BooleanFit { FalseWord, TrueWord, Other };

// False for "false", "f", "0" and the empty text, after removing blanks and control characters around it
// and lowering A to Z; true for every other text. Tells apart the words that mean a Boolean.
bool TextAsBoolean(std::string_view text, BooleanFit& fit) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    const std::size_t length = end - begin;
    if (length > 5) {
        fit = BooleanFit::Other;
        return true;
    }
    char lowered[5];
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[begin + i];
        lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    const std::string_view word(lowered, length);
    if (word.empty() || word == "false" || word == "f" || word == "0") {
        fit = BooleanFit::FalseWord;
        return false;
    }
    fit = word == "true" ? BooleanFit::TrueWord : BooleanFit::Other;
    return true;
}

std::string QuotedExample(std::string_view text) {
    std::string out = "'";
    if (text::Utf8Length(text) > kExampleChars) {
        out.append(text.substr(0, text::Utf8PrefixBytes(text, kExampleChars)));
        out.append("...");
    } else {
        out.append(text);
    }
    out.push_back('\'');
    return out;
}

// --- Where the converted values go: into the target (Fill) or into a count of what would change (Count).

class Fill {
  public:
    Fill(TableFiller& filler, int column) : filler_(filler), column_(column) {}
    void String(int row, std::string_view text) { filler_.SetString(column_, Rec(row), text); }
    void Float(int row, double value) { filler_.SetFloat(column_, Rec(row), value); }
    void Integer(int row, std::int32_t value) { filler_.SetInteger(column_, Rec(row), value); }
    void Boolean(int row, bool value) { filler_.SetBoolean(column_, Rec(row), value); }
    template <class Example>
    void Loss(FieldLoss::Kind, Example&&) {}

  private:
    static std::size_t Rec(int row) { return static_cast<std::size_t>(row); }
    TableFiller& filler_;
    int column_;
};

class Count {
  public:
    Count(std::string field, int size) : field_(std::move(field)), size_(size) {}
    void String(int, std::string_view text) {
        // Bytes never number fewer than characters: only a longer text needs counting.
        if (text.size() > static_cast<std::size_t>(std::max(size_, 0)) &&
            text::Utf8Length(text) > static_cast<std::size_t>(std::max(size_, 0)))
            Loss(FieldLoss::Cut, [&] { return QuotedExample(text); });
    }
    void Float(int, double) {}
    void Integer(int, std::int32_t) {}
    void Boolean(int, bool) {}
    template <class Example>
    void Loss(FieldLoss::Kind kind, Example&& example) {
        FieldLoss& loss = losses_[kind];
        if (loss.count++ == 0) {
            loss.field = field_;
            loss.kind = kind;
            loss.size = size_;
        }
        if (loss.examples.size() < kExamples) {
            std::string text = example();
            if (std::find(loss.examples.begin(), loss.examples.end(), text) == loss.examples.end())
                loss.examples.push_back(std::move(text));
        }
    }
    void AppendTo(std::vector<FieldLoss>& out) {
        for (auto& [kind, loss] : losses_) out.push_back(std::move(loss));
    }

  private:
    std::string field_;
    int size_;
    std::map<FieldLoss::Kind, FieldLoss> losses_;
};

// Carries one column: every non-null value of source field `src`, converted to `to`. A null stays null
// (the target's cells start null). The conversion table:
// clang-format off
//
//   from \ to | String                    | Number (Float)         | Boolean                 | Integer
//   ----------+---------------------------+------------------------+-------------------------+------------------------
//   String    | the text, cut to the size | first "," as "."; a    | false for "false", "f", | read as for Number, then
//             |                           | number, else 0         | "0", "" (trimmed, A-Z   | as a Number (0 if none)
//             |                           |                        | lowered), else true     |
//   Number    | general number text, cut  | the value              | 0 false, else true      | nearest, halves away
//             |                           |                        |                         | from 0; 0 beyond 32 bits
//   Boolean   | "true" / "false", cut     | 1 / 0                  | the value               | 1 / 0
//   Integer   | decimal text, cut         | the value              | 0 false, else true      | the value
// clang-format on
template <class Out>
void CarryColumn(const TableCellView& view, int src, FieldType to, Out& out, Progress& progress,
                 std::uint64_t& done) {
    const FieldType from = Normalized(view.DataType(src));
    const int rows = view.RecordCount();
    std::string scratch;
    // Reports a loss with an example made only when it is kept.
    const auto textExample = [&](std::string_view text) { return [text] { return QuotedExample(text); }; };
    const auto numberExample = [](double value) { return [value] { return text::FloatText(value); }; };
    // A number that is no whole 32-bit number arrives rounded, or as 0.
    const auto integerLoss = [&out](IntegerFit fit, const auto& example) {
        if (fit == IntegerFit::Rounded)
            out.Loss(FieldLoss::Rounded, example);
        else if (fit == IntegerFit::OutOfRange)
            out.Loss(FieldLoss::OutOfRange, example);
    };
    for (int row = 0; row < rows; ++row) {
        progress.Step(++done);
        if (view.IsNullAt(row, src)) continue;
        switch (from) {
            case ftString: {
                const std::string_view text = view.StringAt(row, src);
                switch (to) {
                    case ftString:
                        out.String(row, text);
                        break;
                    case ftFloat: {
                        const std::optional<double> value = TextAsNumber(text, scratch);
                        if (!value) out.Loss(FieldLoss::NotNumber, textExample(text));
                        out.Float(row, value.value_or(0));
                        break;
                    }
                    case ftBoolean: {
                        BooleanFit fit;
                        const bool value = TextAsBoolean(text, fit);
                        if (fit == BooleanFit::Other) out.Loss(FieldLoss::NotBoolean, textExample(text));
                        out.Boolean(row, value);
                        break;
                    }
                    default: {
                        const std::optional<double> number = TextAsNumber(text, scratch);
                        IntegerFit fit = IntegerFit::Exact;
                        const std::int32_t value = number ? NumberAsInteger(*number, fit) : 0;
                        if (!number)
                            out.Loss(FieldLoss::NotNumber, textExample(text));
                        else
                            integerLoss(fit, textExample(text));
                        out.Integer(row, value);
                    }
                }
                break;
            }
            case ftFloat: {
                const double value = view.FloatAt(row, src);
                switch (to) {
                    case ftString:
                        scratch.clear();
                        text::AppendFloatText(scratch, value);
                        out.String(row, scratch);
                        break;
                    case ftFloat:
                        out.Float(row, value);
                        break;
                    case ftBoolean:
                        out.Boolean(row, value != 0);
                        break;
                    default: {
                        IntegerFit fit;
                        const std::int32_t whole = NumberAsInteger(value, fit);
                        integerLoss(fit, numberExample(value));
                        out.Integer(row, whole);
                    }
                }
                break;
            }
            case ftBoolean: {
                const bool value = view.BooleanAt(row, src);
                switch (to) {
                    case ftString:
                        out.String(row, value ? "true" : "false");
                        break;
                    case ftFloat:
                        out.Float(row, value ? 1 : 0);
                        break;
                    case ftBoolean:
                        out.Boolean(row, value);
                        break;
                    default:
                        out.Integer(row, value ? 1 : 0);
                }
                break;
            }
            default: {
                const std::int32_t value = view.IntegerAt(row, src);
                switch (to) {
                    case ftString:
                        scratch = text::IntegerText(value);
                        out.String(row, scratch);
                        break;
                    case ftFloat:
                        out.Float(row, value);
                        break;
                    case ftBoolean:
                        out.Boolean(row, value != 0);
                        break;
                    default:
                        out.Integer(row, value);
                }
            }
        }
    }
}

// For each row, the position (among the source's fields in column order) of the field it carries, or -1.
// A source field goes to the first row whose old name is its name, letter case counting.
std::vector<int> LinkRows(const Table& source, const std::vector<StructureRow>& rows) {
    std::vector<int> links(rows.size(), -1);
    std::map<std::string_view, std::size_t> firstRow;
    for (std::size_t r = 0; r < rows.size(); ++r) firstRow.try_emplace(rows[r].oldName, r);
    for (int f = 0; f < source.FieldCount(); ++f) {
        const auto found = firstRow.find(source.Fields(f).FieldName());
        if (found != firstRow.end()) links[found->second] = f;
    }
    return links;
}

// The target type and size a row defines, as AddFieldFromTexts would define them.
struct RowType {
    FieldType type;
    int size;
};

RowType TypeOfRow(const StructureRow& row) {
    if (row.typeText == "String") return {ftString, SizeFromText(row.sizeText)};
    if (row.typeText == "Integer") return {ftInteger, 0};
    if (row.typeText == "Number") return {ftFloat, 0};
    if (row.typeText == "Boolean") return {ftBoolean, 0};
    return {ftString, 20};
}

std::string ValueExample(const TableCellView& view, int row, int field) {
    switch (Normalized(view.DataType(field))) {
        case ftString:
            return QuotedExample(view.StringAt(row, field));
        case ftFloat:
            return text::FloatText(view.FloatAt(row, field));
        case ftBoolean:
            return view.BooleanAt(row, field) ? "true" : "false";
        default:
            return text::IntegerText(view.IntegerAt(row, field));
    }
}

std::string Counted(std::size_t count, const char* singular, const char* plural, const char* verbOne,
                    const char* verbMany) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural) + " " +
           (count == 1 ? verbOne : verbMany);
}

std::string LossPhrase(const FieldLoss& loss) {
    const std::size_t n = loss.count;
    std::string phrase;
    switch (loss.kind) {
        case FieldLoss::Dropped:
            phrase = Counted(n, "value", "values", "is", "are") + " dropped with the field";
            break;
        case FieldLoss::Cut:
            phrase = Counted(n, "text", "texts", "is", "are") + " cut to " + std::to_string(loss.size) +
                     (loss.size == 1 ? " character" : " characters");
            break;
        case FieldLoss::NotNumber:
            phrase = Counted(n, "text", "texts", "is not a number", "are not numbers") + " and become" +
                     (n == 1 ? "s" : "") + " 0";
            break;
        case FieldLoss::Rounded:
            phrase = Counted(n, "number", "numbers", "is", "are") + " rounded to a whole number";
            break;
        case FieldLoss::OutOfRange:
            phrase = Counted(n, "number", "numbers", "lies", "lie") + " beyond the Integer range and become" +
                     (n == 1 ? "s" : "") + " 0";
            break;
        case FieldLoss::NotBoolean:
            phrase = Counted(n, "text", "texts", "is", "are") + " no Boolean word and become" +
                     (n == 1 ? "s" : "") + " true";
            break;
    }
    if (!loss.examples.empty()) {
        phrase += ", e.g. ";
        for (std::size_t i = 0; i < loss.examples.size(); ++i) {
            if (i) phrase += ", ";
            phrase += loss.examples[i];
        }
    }
    return phrase;
}

}  // namespace

std::string_view TypeText(FieldType type) {
    if (type == ftString) return "String";
    if (IsIntegerType(type)) return "Integer";
    if (type == ftFloat) return "Number";
    if (type == ftBoolean) return "Boolean";
    return "Unknown";
}

namespace {

// A size cell read as SizeFromText reads it; nothing for a text it refuses.
std::optional<int> SizeOfText(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, ec] = std::from_chars(digits.data(), end, value);
    // from_chars takes a "-" but no "+", and the "+" above must not be followed by a sign.
    const bool signAfterPlus = digits.size() != text.size() && !digits.empty() && digits.front() == '-';
    if (digits.empty() || ec != std::errc() || stop != end || signAfterPlus) return std::nullopt;
    return value;
}

Error NotASize(std::string_view text) {
    return Error("'" + std::string(text) + "' ist kein gültiger Integerwert");
}

}  // namespace

int SizeFromText(std::string_view text) {
    const std::optional<int> size = SizeOfText(text);
    if (!size) throw NotASize(text);
    return *size;
}

void AddField(FieldDefs& defs, std::string name, FieldType type, int size) {
    FieldDef& def = defs.AddFieldDef();
    def.SetName(std::move(name));
    def.SetDataType(type);
    if (type == ftString) def.SetSize(size);
}

void AddFieldFromTexts(FieldDefs& defs, std::string_view name, std::string_view typeText,
                       std::string_view sizeText) {
    if (typeText == "String") {
        // A row is read from left to right: a repeated name is refused before a size that is no number.
        const std::optional<int> size = SizeOfText(sizeText);
        AddField(defs, std::string(name), ftString, size.value_or(20));
        if (!size) throw NotASize(sizeText);
    } else if (typeText == "Integer") {
        AddField(defs, std::string(name), ftInteger);
    } else if (typeText == "Number") {
        AddField(defs, std::string(name), ftFloat);
    } else if (typeText == "Boolean") {
        AddField(defs, std::string(name), ftBoolean);
    } else {
        AddField(defs, std::string(name), ftString, 20);  // the table's default size
    }
}

namespace {

// Step 4 of both commands: the table starts without definitions, indexes or an index name.
// The bytes of text the carried records will hold: a String kept as String brings its texts, any other
// value carried into a String becomes a number or Boolean text of at most 24 bytes.
std::uint64_t CarriedTextBytes(const TableCellView& view, const std::vector<int>& links,
                               const Table& target) {
    std::uint64_t bytes = 0;
    for (std::size_t r = 0; r < links.size(); ++r) {
        if (links[r] < 0 || target.GetFieldDefs().Items(static_cast<int>(r)).DataType() != ftString) continue;
        if (view.DataType(links[r]) != ftString) {
            bytes += 24 * static_cast<std::uint64_t>(view.RecordCount());
            continue;
        }
        for (int row = 0; row < view.RecordCount(); ++row) bytes += view.StringAt(row, links[r]).size();
    }
    return bytes;
}

void ResetStructure(Table& table) {
    table.Close();
    table.GetFieldDefs().Clear();
    table.ClearIndexDefs();
}

}  // namespace

void CreateTableFromRows(const std::vector<FieldRow>& rows, Table& table) {
    ResetStructure(table);
    for (const FieldRow& row : rows)
        AddFieldFromTexts(table.GetFieldDefs(), row.name, row.typeText, row.sizeText);
    CheckTableBudget(TableShape::Of(table.GetFieldDefs(), 0, 0));
    table.CreateDataSet();
}

std::vector<StructureRow> StructureRowsOf(const Table& table) {
    std::vector<StructureRow> rows;
    rows.reserve(static_cast<std::size_t>(table.FieldCount()));
    for (int f = 0; f < table.FieldCount(); ++f) {
        const Field& field = table.Fields(f);
        StructureRow& row = rows.emplace_back();
        row.oldName = field.FieldName();
        row.newName = field.FieldName();
        row.typeText = TypeText(field.DataType());
        row.sizeText = field.DataType() == ftString ? std::to_string(field.Size()) : std::string(kNoSizeText);
    }
    return rows;
}

void CreateStructureFromRows(const std::vector<StructureRow>& rows, Table& target) {
    ResetStructure(target);
    for (const StructureRow& row : rows)
        AddFieldFromTexts(target.GetFieldDefs(), row.newName, row.typeText, row.sizeText);
    target.CreateDataSet();
}

LossReport CheckStructureChange(const Table& source, const std::vector<StructureRow>& rows,
                                const ProgressFn& progressFn) {
    const TableCellView view(source);
    const std::vector<int> links = LinkRows(source, rows);
    Progress progress(progressFn, 0);
    std::uint64_t done = 0;
    LossReport report;
    std::vector<bool> kept(static_cast<std::size_t>(source.FieldCount()), false);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (links[r] < 0) continue;
        kept[static_cast<std::size_t>(links[r])] = true;
        const RowType type = TypeOfRow(rows[r]);
        Count count(rows[r].newName, type.size);
        CarryColumn(view, links[r], type.type, count, progress, done);
        count.AppendTo(report.losses);
    }
    for (int f = 0; f < source.FieldCount(); ++f) {
        if (kept[static_cast<std::size_t>(f)]) continue;
        FieldLoss loss;
        loss.field = source.Fields(f).FieldName();
        loss.kind = FieldLoss::Dropped;
        for (int row = 0; row < view.RecordCount(); ++row) {
            if (view.IsNullAt(row, f)) continue;
            if (loss.count++ < kExamples) loss.examples.push_back(ValueExample(view, row, f));
        }
        if (loss.count) report.losses.push_back(std::move(loss));
    }
    return report;
}

void CarryRecords(const Table& source, const std::vector<StructureRow>& rows, Table& target,
                  const ProgressFn& progressFn) {
    const TableCellView view(source);
    const std::vector<int> links = LinkRows(source, rows);
    const bool anyKept = std::any_of(links.begin(), links.end(), [](int f) { return f >= 0; });
    const std::size_t records = anyKept ? static_cast<std::size_t>(view.RecordCount()) : 0;
    Progress progress(progressFn, records * static_cast<std::uint64_t>(std::count_if(
                                                links.begin(), links.end(), [](int f) { return f >= 0; })));
    std::uint64_t done = 0;
    // Refused before a record is carried; the target stays empty.
    CheckTableBudget(TableShape::Of(target.GetFieldDefs(), records, CarriedTextBytes(view, links, target)));
    TableFiller filler(target, records);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (links[r] < 0) continue;
        const int column = static_cast<int>(r);
        Fill fill(filler, column);
        CarryColumn(view, links[r], filler.ColumnType(column), fill, progress, done);
    }
    filler.Finish();
}

void ChangeStructure(const Table& source, const std::vector<StructureRow>& rows, Table& target,
                     const ProgressFn& progress) {
    CreateStructureFromRows(rows, target);
    CarryRecords(source, rows, target, progress);
}

std::vector<std::string> LossReport::Lines() const {
    std::vector<std::string> lines;
    // A dropped field may share its name with a field of the new structure: each gets a line of its own.
    std::vector<std::pair<std::string, bool>> fields;
    for (const FieldLoss& loss : losses) {
        const std::pair<std::string, bool> key{loss.field, loss.kind == FieldLoss::Dropped};
        const auto at = std::find(fields.begin(), fields.end(), key);
        const std::string phrase = LossPhrase(loss);
        if (at == fields.end()) {
            fields.push_back(key);
            lines.push_back(loss.field + ": " + phrase);
        } else {
            lines[static_cast<std::size_t>(at - fields.begin())] += "; " + phrase;
        }
    }
    return lines;
}

}  // namespace zds
