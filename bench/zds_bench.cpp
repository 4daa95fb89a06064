// zds-bench: times the table file writer and loader, sorting, and the CSV reader, import and writer on
// generated data, and prints the figures for each record count side by side.
//
//   zds-bench [--records N[,N...]] [--dir D] [table|sort|structure|csv|all]
//   zds-bench --records N --dir D csv-file      writes the benchmark CSV to D/bench.csv and keeps it
//
// Every record count runs in a forked child, so one count's memory never shows in another's figures.
// Inside a child each measured step starts with the peak resident memory reset to the current
// resident memory (/proc/self/clear_refs "5"), so "peak" is the growth during that step alone.
// MB are 10^6 bytes throughout.
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv_sheet.h"
#include "csv/sheet_table.h"
#include "table/table_file.h"
#include "table/table_model.h"
#include "table/table_structure.h"
#include "text/collation.h"
#include "text/encoding.h"
#include "text/file_io.h"
#include "text/number_text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Measuring

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double CpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Wall time and the process's CPU time of a step. The machine may be shared: the CPU time shows what
// the step costs when other programs take turns on the cores; wall time includes the disk.
class Stopwatch {
  public:
    Stopwatch() : wall_(Clock::now()), cpu_(CpuNow()) {}
    double Wall() const { return Seconds(wall_); }
    double Cpu() const { return CpuNow() - cpu_; }

  private:
    Clock::time_point wall_;
    double cpu_;
};

// A value of /proc/self/status in kB; 0 when it is not there.
long StatusKb(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long value = 0;
    std::size_t keyLen = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, keyLen) == 0 && line[keyLen] == ':') {
            value = std::strtol(line + keyLen + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

bool ResetPeak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// Resident memory around one step: the baseline is taken after returning freed memory to the system.
class MemProbe {
  public:
    MemProbe() {
        malloc_trim(0);
        baseKb_ = StatusKb("VmRSS");
        peakReset_ = ResetPeak();
    }
    // Growth of the peak during the step, in MB. Without a reset it is the process's peak so far.
    double PeakMB() const { return (StatusKb("VmHWM") - (peakReset_ ? baseKb_ : 0)) * 1024.0 / 1e6; }
    // What the step left resident, in MB.
    double KeptMB() const {
        malloc_trim(0);
        return (StatusKb("VmRSS") - baseKb_) * 1024.0 / 1e6;
    }

  private:
    long baseKb_;
    bool peakReset_;
};

// One figure: sent from the child as one line, printed by the parent in a row per label.
struct Figure {
    std::string section;
    std::string label;
    double value = 0;
    std::string unit;
    std::string target;  // the aim, as text; empty when none
    int met = -1;        // 1 met, 0 missed, -1 no aim
};

class Report {
  public:
    explicit Report(std::FILE* out) : out_(out) {}
    void Section(std::string name) { section_ = std::move(name); }
    void Add(const std::string& label, double value, const std::string& unit, const std::string& target = "",
             int met = -1) {
        std::fprintf(out_, "%s\t%s\t%.17g\t%s\t%s\t%d\n", section_.c_str(), label.c_str(), value,
                     unit.c_str(), target.c_str(), met);
        std::fflush(out_);
    }
    void AtLeast(const std::string& label, double value, const std::string& unit, double aim) {
        Add(label, value, unit, ">= " + Trim(aim) + " " + unit, value >= aim);
    }
    void AtMost(const std::string& label, double value, const std::string& unit, double aim) {
        Add(label, value, unit, "<= " + Trim(aim) + " " + unit, value <= aim);
    }
    void Below(const std::string& label, double value, const std::string& unit, double aim) {
        Add(label, value, unit, "< " + Trim(aim) + " " + unit, value < aim);
    }
    void Check(const std::string& label, long mismatches) {
        Add(label, static_cast<double>(mismatches), "mismatches", "0", mismatches == 0);
    }

  private:
    static std::string Trim(double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    std::FILE* out_;
    std::string section_;
};

// Problems found by a check, with the first few described on stderr.
class Mismatches {
  public:
    explicit Mismatches(std::string what) : what_(std::move(what)) {}
    void Add(const std::string& description) {
        if (count_ < 5) std::fprintf(stderr, "  %s mismatch: %s\n", what_.c_str(), description.c_str());
        ++count_;
    }
    long Count() const { return count_; }

  private:
    std::string what_;
    long count_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Deterministic data: the same seed gives the same records, so a check regenerates what it compares
// against instead of holding a second copy in memory.

class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {  // splitmix64
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(((Next() >> 32) * n) >> 32); }
    bool Percent(std::uint32_t p) { return Below(1000) < p * 10; }
    bool PerMille(std::uint32_t p) { return Below(1000) < p; }
    template <std::size_t N>
    const char* Pick(const char* const (&list)[N]) {
        return list[Below(N)];
    }

  private:
    std::uint64_t state_;
};

const char* const kFirstNames[] = {
    "Anna",    "Jörg",  "Zoë",    "Åsa",    "Björn",  "Chloé", "Dmitri", "Émile", "Fatma", "Hana",   "Ilse",
    "Jürgen",  "Kenji", "Łukasz", "Mårten", "Nuño",   "Olga",  "René",   "Søren", "Tomás", "Ulrike", "Václav",
    "Ярослав", "Ζωή",   "李娜",   "Ørjan",  "Sinéad", "Paul",  "Maria",  "Peter", "Chris", "O'Neil"};
const char* const kLastNames[] = {"Müller",       "Schmidt",  "Weiß",   "Nowak",     "Dvořák",  "García",
                                  "Øster",        "Kovačić",  "Łęcki",  "Smith",     "O'Brien", "Иванов",
                                  "Παπαδόπουλος", "山田",     "Nguyễn", "Fernández", "Brown",   "Jansen",
                                  "Yılmaz",       "Häkkinen", "Stößel", "Lefèvre",   "Rossi",   "Kim"};
const char* const kCities[] = {"München", "Zürich",          "Kraków", "São Paulo", "Reykjavík", "Ōsaka",
                               "Москва",  "Αθήνα",           "Köln",   "Łódź",      "New York",  "Malmö",
                               "Gent",    "Aix-en-Provence", "Lyon",   "Wien",      "Praha",     "İstanbul"};
const char* const kWords[] = {"the",        "order",        "was",         "shipped", "late", "Grüße",
                              "naïve",      "café",         "price",       "incl.",   "50%",  "off",
                              "über",       "größer",       "see",         "note",    "a,b",  "x;y",
                              "\"quoted\"", "C:\\data\\in", "back\\slash", "it's",    "#5",   "&",
                              "tab\there",  "ok",           "€",           "😀",       "—",    "½",
                              "Straße",     "test",         "value",       "and",     "or",   "not",
                              "null",       "true",         "1E-5",        "(x)"};

// One record of the table benchmark; fields: Name, City, Note, Price, Qty, Ratio, Active, Code.
struct TableRecord {
    std::string name;
    std::optional<std::string> city;
    std::optional<std::string> note;
    std::optional<double> price;
    std::optional<std::int32_t> qty;
    std::optional<double> ratio;
    std::optional<bool> active;
    std::optional<std::string> code;
};

void AppendWords(Rng& rng, std::string& out, int count) {
    for (int w = 0; w < count; ++w) {
        if (w) {
            // Line breaks stand between words only, never at the end: the table keeps them, but a
            // break that ends a value must not be taken for trailing blanks by the reader here.
            if (rng.Percent(4))
                out += "\r\n";
            else
                out += ' ';
        }
        out += rng.Pick(kWords);
    }
}

class TableGenerator {
  public:
    explicit TableGenerator(std::uint64_t seed) : rng_(seed) {}

    void Next(TableRecord& r) {
        r.name.clear();
        r.name += rng_.Pick(kLastNames);
        r.name += ", ";
        r.name += rng_.Pick(kFirstNames);
        r.city = rng_.Percent(3) ? std::nullopt : std::optional<std::string>(rng_.Pick(kCities));
        if (rng_.Percent(3)) {
            r.note.reset();
        } else if (rng_.PerMille(5)) {
            r.note = "null";  // the text, quoted in the file; not a null cell
        } else if (rng_.Percent(2)) {
            r.note = "";
        } else {
            r.note.emplace();
            AppendWords(rng_, *r.note, 1 + static_cast<int>(rng_.Below(16)));
        }
        r.price = rng_.Percent(3) ? std::nullopt : std::optional<double>(rng_.Below(10000000) / 100.0);
        r.qty = rng_.Percent(3)
                    ? std::nullopt
                    : std::optional<std::int32_t>(static_cast<std::int32_t>(rng_.Below(200000)) - 1000);
        if (rng_.Percent(3)) {
            r.ratio.reset();
        } else {
            // Full-precision doubles across many magnitudes: the file carries 15 digits of them.
            double mantissa = static_cast<double>(rng_.Next() >> 11) / 9007199254740992.0;
            int exponent = static_cast<int>(rng_.Below(24)) - 10;
            r.ratio = (rng_.Percent(50) ? -1 : 1) * mantissa * std::pow(10.0, exponent);
        }
        r.active = rng_.Percent(3) ? std::nullopt : std::optional<bool>(rng_.Percent(50));
        if (rng_.Percent(2)) {
            r.code.reset();
        } else {
            char code[16];
            std::snprintf(code, sizeof code, "%c%c-%06u", 'A' + rng_.Below(26), 'A' + rng_.Below(26),
                          static_cast<unsigned>(rng_.Below(1000000)));
            r.code = code;
        }
    }

  private:
    Rng rng_;
};

constexpr std::uint64_t kTableSeed = 20240611;
constexpr std::uint64_t kCsvSeed = 19970301;

void DefineBenchTable(zds::Table& table) {
    struct Def {
        const char* name;
        zds::FieldType type;
        int size;
    };
    const Def defs[] = {{"Name", zds::ftString, 60},   {"City", zds::ftString, 40},
                        {"Note", zds::ftString, 4000}, {"Price", zds::ftFloat, 0},
                        {"Qty", zds::ftInteger, 0},    {"Ratio", zds::ftFloat, 0},
                        {"Active", zds::ftBoolean, 0}, {"Code", zds::ftString, 12}};
    for (const Def& d : defs) {
        zds::FieldDef& def = table.GetFieldDefs().AddFieldDef();
        def.SetName(d.name);
        def.SetDataType(d.type);
        if (d.type == zds::ftString) def.SetSize(d.size);
    }
    table.CreateDataSet();
}

void FillBenchTable(zds::Table& table, long records) {
    TableGenerator gen(kTableSeed);
    TableRecord r;
    for (long i = 0; i < records; ++i) {
        gen.Next(r);
        table.Append();
        table.Fields(0).SetAsString(r.name);
        if (r.city) table.Fields(1).SetAsString(*r.city);
        if (r.note) table.Fields(2).SetAsString(*r.note);
        if (r.price) table.Fields(3).SetAsFloat(*r.price);
        if (r.qty) table.Fields(4).SetAsInteger(*r.qty);
        if (r.ratio) table.Fields(5).SetAsFloat(*r.ratio);
        if (r.active) table.Fields(6).SetAsBoolean(*r.active);
        if (r.code) table.Fields(7).SetAsString(*r.code);
        table.Post();
    }
}

// Compares the loaded table with the generated records, allowing the changes a table file makes:
// Integer comes back as Number, numbers carry 15 significant digits, String sizes are recomputed.
long CheckLoadedTable(const zds::Table& table, long records) {
    Mismatches bad("round trip");
    const zds::FieldType expected[] = {zds::ftString, zds::ftString, zds::ftString,  zds::ftFloat,
                                       zds::ftFloat,  zds::ftFloat,  zds::ftBoolean, zds::ftString};
    if (table.FieldCount() != 8) {
        bad.Add("field count " + std::to_string(table.FieldCount()));
        return bad.Count();
    }
    for (int f = 0; f < 8; ++f)
        if (table.Fields(f).DataType() != expected[f])
            bad.Add("type of " + table.Fields(f).FieldName() + " is " +
                    std::to_string(table.Fields(f).DataType()));
    if (table.RecordCount() != records) {
        bad.Add("record count " + std::to_string(table.RecordCount()));
        return bad.Count();
    }
    if (bad.Count()) return bad.Count();

    auto where = [](long row, int field) {
        return "record " + std::to_string(row) + " field " + std::to_string(field);
    };
    auto text = [&](long row, int f, const std::optional<std::string>& want) {
        int r = static_cast<int>(row);
        if (table.IsNullAt(r, f) != !want) return bad.Add(where(row, f) + ": null differs");
        if (want && table.StringAt(r, f) != *want)
            bad.Add(where(row, f) + ": \"" + std::string(table.StringAt(r, f)) + "\" for \"" + *want + "\"");
    };
    auto number = [&](long row, int f, std::optional<double> want) {
        int r = static_cast<int>(row);
        if (table.IsNullAt(r, f) != !want) return bad.Add(where(row, f) + ": null differs");
        if (want && zds::text::FloatText(table.FloatAt(r, f)) != zds::text::FloatText(*want))
            bad.Add(where(row, f) + ": " + zds::text::FloatText(table.FloatAt(r, f)) + " for " +
                    zds::text::FloatText(*want));
    };
    TableGenerator gen(kTableSeed);
    TableRecord rec;
    for (long row = 0; row < records; ++row) {
        gen.Next(rec);
        int r = static_cast<int>(row);
        text(row, 0, rec.name);
        text(row, 1, rec.city);
        text(row, 2, rec.note);
        number(row, 3, rec.price);
        number(row, 4, rec.qty ? std::optional<double>(*rec.qty) : std::nullopt);
        number(row, 5, rec.ratio);
        if (table.IsNullAt(r, 6) != !rec.active)
            bad.Add(where(row, 6) + ": null differs");
        else if (rec.active && table.BooleanAt(r, 6) != *rec.active)
            bad.Add(where(row, 6) + ": value differs");
        text(row, 7, rec.code);
    }
    return bad.Count();
}

// The presented order must be ascending: nulls first, then texts by the collation (then code point),
// numbers by value.
long CheckSorted(const zds::Table& table, int field) {
    Mismatches bad("sort order");
    bool isString = table.Fields(field).DataType() == zds::ftString;
    for (int row = 1; row < table.RecordCount(); ++row) {
        bool prevNull = table.IsNullAt(row - 1, field), null = table.IsNullAt(row, field);
        if (prevNull || null) {
            if (!prevNull && null) bad.Add("null after a value at row " + std::to_string(row));
            continue;
        }
        bool ordered = isString ? zds::text::CompareTexts(table.StringAt(row - 1, field),
                                                          table.StringAt(row, field)) <= 0
                                : table.FloatAt(row - 1, field) <= table.FloatAt(row, field);
        if (!ordered) bad.Add("rows " + std::to_string(row - 1) + " and " + std::to_string(row));
    }
    return bad.Count();
}

// An order-free fingerprint of the records a table presents: their count and the sum of one hash per
// record over every field's null flag and value. Sorting must keep it: an order that drops or repeats a
// record changes the sum, however well its neighbours compare.
struct RecordsFingerprint {
    long records = 0;
    std::uint64_t sum = 0;
    bool operator==(const RecordsFingerprint&) const = default;
};

RecordsFingerprint FingerprintRecords(const zds::Table& table) {
    auto mix = [](std::uint64_t h, std::uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9ull;
        return h ^ (h >> 31);
    };
    RecordsFingerprint print;
    print.records = table.RecordCount();
    for (int row = 0; row < table.RecordCount(); ++row) {
        std::uint64_t h = 0x243F6A8885A308D3ull;
        for (int f = 0; f < table.FieldCount(); ++f) {
            if (table.IsNullAt(row, f)) {
                h = mix(h, 0x6E756C6Cull);
                continue;
            }
            switch (table.Fields(f).DataType()) {
                case zds::ftString:
                    h = mix(h, std::hash<std::string_view>{}(table.StringAt(row, f)));
                    break;
                case zds::ftFloat: {
                    const double v = table.FloatAt(row, f);
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &v, sizeof bits);
                    h = mix(h, bits);
                    break;
                }
                case zds::ftBoolean:
                    h = mix(h, table.BooleanAt(row, f) ? 2 : 1);
                    break;
                default:
                    h = mix(h, static_cast<std::uint64_t>(table.IntegerAt(row, f)));
                    break;
            }
        }
        print.sum += h;
    }
    return print;
}

// The sorted order against the natural one: the same number of records, the same records.
long CheckSameRecords(const zds::Table& table, const RecordsFingerprint& natural) {
    Mismatches bad("sorted records");
    const RecordsFingerprint sorted = FingerprintRecords(table);
    if (sorted.records != natural.records)
        bad.Add(std::to_string(sorted.records) + " records for " + std::to_string(natural.records));
    else if (sorted.sum != natural.sum)
        bad.Add("a record is missing or repeated (the fingerprints differ)");
    return bad.Count();
}

// ---------------------------------------------------------------------------------------------
// The CSV file: semicolons, quoted cells holding the delimiter, doubled quotation marks and line breaks.

constexpr int kCsvColumns = 8;
const char* const kCsvHeader[kCsvColumns] = {"Id",     "Customer", "City", "Comment",
                                             "Amount", "Date",     "Paid", "Ref"};

class CsvGenerator {
  public:
    explicit CsvGenerator(std::uint64_t seed) : rng_(seed) {}

    // The cell texts of record i, as a reader should give them back.
    void Next(long i, std::vector<std::string>& cells) {
        cells.assign(kCsvColumns, std::string());
        cells[0] = std::to_string(i + 1);
        cells[1] =
            std::string(rng_.Pick(kLastNames)) + (rng_.Percent(10) ? "; " : ", ") + rng_.Pick(kFirstNames);
        if (!rng_.Percent(5)) cells[2] = rng_.Pick(kCities);
        if (!rng_.Percent(8)) AppendWords(rng_, cells[3], 1 + static_cast<int>(rng_.Below(10)));
        char buf[64];
        std::snprintf(buf, sizeof buf, "%u,%02u", static_cast<unsigned>(rng_.Below(100000)),
                      static_cast<unsigned>(rng_.Below(100)));
        cells[4] = buf;
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", 1990 + rng_.Below(35), 1 + rng_.Below(12),
                      1 + rng_.Below(28));
        cells[5] = buf;
        cells[6] = rng_.Percent(50) ? "Wahr" : "Falsch";
        std::snprintf(buf, sizeof buf, "R%08u", static_cast<unsigned>(rng_.Below(100000000)));
        cells[7] = buf;
    }

  private:
    Rng rng_;
};

// A cell as another program writes it: quoted when it holds the delimiter, a quotation mark or a line
// break, quotation marks doubled, line breaks kept raw inside the quotes.
void AppendCsvCell(std::string& out, std::string_view cell) {
    if (cell.find_first_of(";\"\r\n") == std::string_view::npos) {
        out += cell;
        return;
    }
    out += '"';
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Writes the file with a UTF-8 byte-order mark and CR LF line ends; returns its size in bytes.
std::uintmax_t WriteBenchCsv(const std::string& path, long records) {
    std::string data = "\xEF\xBB\xBF";
    for (int c = 0; c < kCsvColumns; ++c) {
        if (c) data += ';';
        data += kCsvHeader[c];
    }
    data += "\r\n";
    CsvGenerator gen(kCsvSeed);
    std::vector<std::string> cells;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    for (long i = 0; i < records; ++i) {
        gen.Next(i, cells);
        for (int c = 0; c < kCsvColumns; ++c) {
            if (c) data += ';';
            AppendCsvCell(data, cells[c]);
        }
        data += "\r\n";
        if (data.size() > (1 << 22)) {
            std::fwrite(data.data(), 1, data.size(), f);
            data.clear();
        }
    }
    std::fwrite(data.data(), 1, data.size(), f);
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
    return fs::file_size(path);
}

long CheckImportedSheet(const zds::CsvSheet& sheet, long records) {
    Mismatches bad("CSV read");
    if (sheet.RowCount() != records + 1 || sheet.ColCount() != kCsvColumns) {
        bad.Add("shape " + std::to_string(sheet.RowCount()) + " x " + std::to_string(sheet.ColCount()));
        return bad.Count();
    }
    for (int c = 0; c < kCsvColumns; ++c)
        if (sheet.Cell(c, 0) != kCsvHeader[c]) bad.Add("header " + std::to_string(c));
    CsvGenerator gen(kCsvSeed);
    std::vector<std::string> cells;
    for (long i = 0; i < records; ++i) {
        gen.Next(i, cells);
        for (int c = 0; c < kCsvColumns; ++c)
            if (sheet.Cell(c, static_cast<int>(i + 1)) != cells[c])
                bad.Add("row " + std::to_string(i + 1) + " column " + std::to_string(c) + ": \"" +
                        std::string(sheet.Cell(c, static_cast<int>(i + 1))) + "\" for \"" + cells[c] + "\"");
    }
    return bad.Count();
}

// The import table against the generated cells: one String field per column named by the header,
// every cell's text as generated (the generator makes no text the table's storing rules change).
long CheckImportedTable(const zds::Table& table, long records) {
    Mismatches bad("CSV import");
    if (table.RecordCount() != records || table.FieldCount() != kCsvColumns) {
        bad.Add("shape " + std::to_string(table.RecordCount()) + " x " + std::to_string(table.FieldCount()));
        return bad.Count();
    }
    for (int c = 0; c < kCsvColumns; ++c) {
        if (table.Fields(c).FieldName() != kCsvHeader[c]) bad.Add("field name " + std::to_string(c));
        if (table.Fields(c).DataType() != zds::ftString) bad.Add("field type " + std::to_string(c));
    }
    if (bad.Count()) return bad.Count();
    const zds::TableCellView view(table);
    CsvGenerator gen(kCsvSeed);
    std::vector<std::string> cells;
    for (long i = 0; i < records; ++i) {
        gen.Next(i, cells);
        const int row = static_cast<int>(i);
        for (int c = 0; c < kCsvColumns; ++c) {
            // An empty cell is an empty text, never null.
            if (view.IsNullAt(row, c) || view.StringAt(row, c) != cells[c])
                bad.Add("record " + std::to_string(i) + " field " + std::to_string(c) + ": \"" +
                        std::string(view.StringAt(row, c)) + "\" for \"" + cells[c] + "\"");
        }
    }
    return bad.Count();
}

// ---------------------------------------------------------------------------------------------
// The runs

struct Options {
    std::vector<long> records{100000, 1000000};
    std::string dir;
    bool table = true, sort = true, structure = true, csv = true;
    bool csvFileOnly = false;
    bool tableFileOnly = false;
};

double MB(std::uintmax_t bytes) {
    return static_cast<double>(bytes) / 1e6;
}

// Writes the bytes with plain write calls and no fsync: what the page cache takes, beside the durable
// figures of the atomic writers, which wait for the disk. Returns the size in bytes.
std::uintmax_t WriteToPageCache(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
    if (std::fclose(f) != 0 || written != bytes.size()) throw std::runtime_error("cannot write " + path);
    return bytes.size();
}

// The disk's own durable rate for a file of `bytes`, as "dd if=/dev/zero bs=1M conv=fsync" measures it:
// 1 MiB writes of zeros, one fsync at the end. Returns the seconds; the file is removed.
double DiskDurableSeconds(const std::string& path, std::uintmax_t bytes) {
    const std::string block(std::size_t{1} << 20, '\0');
    Stopwatch watch;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    for (std::uintmax_t left = bytes; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(left, block.size()));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n))
            throw std::runtime_error("cannot write " + path);
        left -= n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error("cannot flush " + path);
    const double seconds = watch.Wall();
    fs::remove(path);
    return seconds;
}

// The structure change of the loaded benchmark table: a field renamed, one moved, a String retyped to Number
// (texts that are no numbers, so every value is counted), one dropped and one inserted. tableMB is what the
// loaded table holds in memory; the peak is compared with it.
void RunStructure(const zds::Table& table, double tableMB, Report& report) {
    report.Section("Structure change");
    std::vector<zds::StructureRow> rows = zds::StructureRowsOf(table);  // Name, City, Note, Price, ...
    auto row = [&](const char* name) {
        return std::find_if(rows.begin(), rows.end(),
                            [&](const zds::StructureRow& r) { return r.oldName == name; });
    };
    row("Name")->newName = "FullName";
    std::iter_swap(row("Note"), row("Price"));
    row("Code")->typeText = "Number";
    rows.erase(row("Active"));
    rows.push_back({"", "Extra", "String", "32"});
    MemProbe checkMem;
    Stopwatch check;
    const zds::LossReport losses = zds::CheckStructureChange(table, rows);
    report.Add("loss report (CheckStructureChange)", check.Wall(), "s");
    report.Add("  loss report peak memory", checkMem.PeakMB(), "MB");
    report.Add("  fields with losses", static_cast<double>(losses.Lines().size()), "");

    auto target = std::make_unique<zds::Table>("cdsZDS2");
    MemProbe mem;
    Stopwatch change;
    zds::ChangeStructure(table, rows, *target);
    const double seconds = change.Wall(), cpu = change.Cpu();
    const double peak = mem.PeakMB();
    report.Below("structure change (ChangeStructure)", seconds, "s", 1.0);
    report.Add("  CPU time", cpu, "s");
    report.Add("  changed table in memory", mem.KeptMB(), "MB");
    report.AtMost("  peak (source + growth) / source table", (tableMB + peak) / tableMB, "x", 2.5);
    long bad = target->RecordCount() == table.RecordCount() ? 0 : 1;
    for (int r = 0; r < table.RecordCount() && r < 1000; ++r)
        if (target->StringAt(r, 0) != table.StringAt(r, 0)) ++bad;
    report.Check("  carried values (first 1000 names)", bad);
}

void RunTable(const Options& opt, long records, const std::string& dir, Report& report) {
    const std::string path = dir + "/bench.zds";
    std::uintmax_t fileSize = 0;
    {
        report.Section("Table file");
        auto table = std::make_unique<zds::Table>("cdsZDS1");
        MemProbe mem;
        Stopwatch gen;
        DefineBenchTable(*table);
        FillBenchTable(*table, records);
        double genSeconds = gen.Wall();
        double genMB = mem.KeptMB();

        // The text alone first, to tell the formatting from the file system's part of a write; then
        // that text written plainly, which shows what the page cache takes without the disk's wait.
        Stopwatch text;
        std::string fileText = zds::BuildTableFile(*table, zds::Encoding::UTF8);
        double textSeconds = text.Wall(), textCpu = text.Cpu();
        // Where the text's time goes, by CPU time on one thread: the number texts of the Float cells,
        // and the conversion an ANSI file adds.
        double numbersCpu = 0, ansiCpu = 0;
        {
            Stopwatch numbers;
            std::string number;
            for (int r = 0; r < table->RecordCount(); ++r)
                for (int f : {3, 5})
                    if (!table->IsNullAt(r, f)) {
                        number.clear();
                        zds::text::AppendFloatText(number, table->FloatAt(r, f));
                    }
            numbersCpu = numbers.Cpu();
            Stopwatch ansi;
            const std::string converted = zds::text::Utf8ToCp1252(fileText);
            ansiCpu = ansi.Cpu();
        }
        Stopwatch cached;
        WriteToPageCache(path, fileText);
        double cachedSeconds = cached.Wall();
        fs::remove(path);  // its pages go unwritten instead of competing with the durable write
        const std::size_t textSize = fileText.size();
        fileText = std::string();
        malloc_trim(0);

        MemProbe writeMem;
        Stopwatch write;
        zds::WriteTableFile(path, zds::Encoding::UTF8, '"', *table);
        double writeSeconds = write.Wall(), writeCpu = write.Cpu();
        fileSize = fs::file_size(path);
        if (opt.table) {
            report.Add("file size", MB(fileSize), "MB");
            report.Add("generate + fill the table", genSeconds, "s");
            report.Add("generated table in memory", genMB, "MB");
            report.Add("file text in memory (BuildTableFile)", textSeconds, "s");
            report.Add("  text speed (the writer without the disk)", MB(textSize) / textSeconds, "MB/s");
            report.Add("  text speed by CPU time (one thread)", MB(textSize) / textCpu, "MB/s");
            report.Add("    of its CPU time: Float texts (AppendFloatText)", 100 * numbersCpu / textCpu, "%");
            report.Add("    an ANSI file's conversion, CPU time beside it", 100 * ansiCpu / textCpu, "%");
            report.Add("  plain write of that text, no fsync", MB(textSize) / cachedSeconds, "MB/s");
            report.Add("write (WriteTableFile, with fsync)", writeSeconds, "s");
            report.AtLeast("  write speed", MB(fileSize) / writeSeconds, "MB/s", 300);
            const double diskSeconds = DiskDurableSeconds(dir + "/dd.bin", fileSize);
            report.Add("  the disk's durable write of that size (dd conv=fsync)", MB(fileSize) / diskSeconds,
                       "MB/s");
            report.AtLeast("  write speed / the disk's durable rate", diskSeconds / writeSeconds, "x", 0.8);
            report.Add("  write speed by CPU time", MB(fileSize) / writeCpu, "MB/s");
            report.Add("  write peak memory", writeMem.PeakMB(), "MB");
        }
    }  // the generated table is gone before the load is measured

    zds::Table table("cdsZDS1");
    MemProbe loadMem;
    Stopwatch load;
    bool loaded = zds::LoadTableFile(path, zds::Encoding::UTF8, table);
    double loadSeconds = load.Wall(), loadCpu = load.Cpu();
    double peak = loadMem.PeakMB();
    if (!loaded) throw std::runtime_error("the benchmark table file was refused");
    table.Open();
    double kept = loadMem.KeptMB();
    if (opt.table) {
        report.Add("load (LoadTableFile)", loadSeconds, "s");
        report.AtLeast("  load speed", MB(fileSize) / loadSeconds, "MB/s", 400);
        report.Add("  load speed by CPU time (both threads)", MB(fileSize) / loadCpu, "MB/s");
        report.Add("  load peak memory", peak, "MB");
        report.AtMost("  load peak / file size", peak / MB(fileSize), "x", 1.3);
        report.Add("  loaded table in memory", kept, "MB");
        report.AtMost("  loaded table / file size", kept / MB(fileSize), "x", 1.5);
        Stopwatch check;
        long bad = CheckLoadedTable(table, records);
        report.Check("round trip (values after load)", bad);
        report.Add("  check time", check.Wall(), "s");
    }
    if (opt.sort) {
        report.Section("Sorting (AddIndex + SetIndexName)");
        const RecordsFingerprint natural = FingerprintRecords(table);
        if (natural.records != records) throw std::runtime_error("the loaded table lost records");
        struct SortCase {
            const char* label;
            const char* field;
        };
        for (SortCase s :
             {SortCase{"String, many equal keys", "Name"}, SortCase{"String, distinct keys", "Code"},
              SortCase{"Number, cents", "Price"}, SortCase{"Number, full precision", "Ratio"}}) {
            const std::string field = s.field;
            const std::string index = "ix" + field;
            MemProbe mem;
            Stopwatch sort;
            table.AddIndex(index, field);
            table.SetIndexName(index);
            double seconds = sort.Wall(), cpu = sort.Cpu();
            const bool isString = table.FieldByName(field).DataType() == zds::ftString;
            report.Below("sort by " + field + " (" + s.label + ")", seconds, "s", isString ? 0.5 : 0.15);
            report.Add("  CPU time (" + field + ")", cpu, "s");
            report.Add("  index memory (" + field + ")", mem.KeptMB(), "MB");
            report.Check("  order (" + field + ")", CheckSorted(table, table.FieldByName(field).Index()));
            report.Check("  same records (" + field + ")", CheckSameRecords(table, natural));
            Stopwatch back;
            table.SetIndexName("");
            report.Add("  back to the natural order (" + field + ")", back.Wall(), "s");
        }
    }
    if (opt.structure) RunStructure(table, kept, report);
    fs::remove(path);
}

void RunCsv(long records, const std::string& dir, Report& report) {
    report.Section("CSV");
    const std::string path = dir + "/bench.csv";
    const std::string outPath = dir + "/bench-out.csv";
    Stopwatch gen;
    std::uintmax_t fileSize = WriteBenchCsv(path, records);
    report.Add("file size", MB(fileSize), "MB");
    report.Add("generate the file", gen.Wall(), "s");

    // The import command's path: the sheet is read, then consumed by the table it fills.
    zds::Table table("cdsZDS1");
    {
        zds::CsvSheet sheet;
        MemProbe mem;
        Stopwatch import;
        sheet.Delimiter = U';';
        sheet.LoadFromCSV(path, 0);
        double readSeconds = import.Wall();
        double readPeak = mem.PeakMB();
        Stopwatch build;
        zds::BuildImportTable(std::move(sheet), table);
        double buildSeconds = build.Wall();
        double importSeconds = import.Wall(), importCpu = import.Cpu();
        double importPeak = mem.PeakMB();
        double kept = mem.KeptMB();
        report.Add("read (LoadFromCSV)", readSeconds, "s");
        report.Add("  read speed", MB(fileSize) / readSeconds, "MB/s");
        report.Add("  read peak memory", readPeak, "MB");
        report.Add("build the table (BuildImportTable, consuming)", buildSeconds, "s");
        report.AtLeast("import speed (read + build)", MB(fileSize) / importSeconds, "MB/s", 200);
        report.Add("  import speed by CPU time", MB(fileSize) / importCpu, "MB/s");
        report.Add("  import peak memory", importPeak, "MB");
        report.AtMost("  import peak / file size", importPeak / MB(fileSize), "x", 3);
        report.Add("  imported table in memory", kept, "MB");
    }
    report.Check("imported table", CheckImportedTable(table, records));

    // The export command's path: the table's texts into a sheet, then the file.
    zds::CsvSheet sheet;
    sheet.Delimiter = U';';
    MemProbe exportMem;
    Stopwatch fill;
    zds::FillExportSheet(table, true, sheet);
    double fillSeconds = fill.Wall();
    double fillPeak = exportMem.PeakMB();
    report.Add("export: fill the sheet (FillExportSheet)", fillSeconds, "s");
    report.Add("  fill speed", MB(fileSize) / fillSeconds, "MB/s");
    report.Add("  fill peak memory", fillPeak, "MB");

    Stopwatch text;
    std::string csvText = sheet.SaveToCSVText(true);
    double textSeconds = text.Wall();
    Stopwatch cached;
    WriteToPageCache(outPath, csvText);
    double cachedSeconds = cached.Wall();
    fs::remove(outPath);
    report.Add("CSV text in memory (SaveToCSVText)", textSeconds, "s");
    report.Add("  text speed (the writer without the disk)", MB(csvText.size()) / textSeconds, "MB/s");
    report.Add("  plain write of that text, no fsync", MB(csvText.size()) / cachedSeconds, "MB/s");
    csvText = std::string();
    malloc_trim(0);

    MemProbe saveMem;
    Stopwatch save;
    sheet.SaveToCSV(outPath, true);
    double saveSeconds = save.Wall(), saveCpu = save.Cpu();
    std::uintmax_t outSize = fs::file_size(outPath);
    report.Add("write (SaveToCSV, with fsync)", saveSeconds, "s");
    report.AtLeast("  write speed", MB(outSize) / saveSeconds, "MB/s", 300);
    const double diskSeconds = DiskDurableSeconds(dir + "/dd.bin", outSize);
    report.Add("  the disk's durable write of that size (dd conv=fsync)", MB(outSize) / diskSeconds, "MB/s");
    report.AtLeast("  write speed / the disk's durable rate", diskSeconds / saveSeconds, "x", 0.8);
    report.Add("  write speed by CPU time", MB(outSize) / saveCpu, "MB/s");
    report.Add("  write peak memory", saveMem.PeakMB(), "MB");
    report.Add("  export speed (fill + write)", MB(outSize) / (fillSeconds + saveSeconds), "MB/s");
    {
        zds::CsvSheet back;
        back.Delimiter = U';';
        back.LoadFromCSV(outPath, 0);
        report.Check("exported file read back", CheckImportedSheet(back, records));
    }
    fs::remove(path);
    fs::remove(outPath);
}

// Runs one record count in a child that writes its figures to fd.
void RunChild(const Options& opt, long records, int fd) {
    std::FILE* out = fdopen(fd, "w");
    Report report(out);
    std::string dir = opt.dir + "/n" + std::to_string(records);
    fs::create_directories(dir);
    if (opt.table || opt.sort || opt.structure) RunTable(opt, records, dir, report);
    if (opt.csv) RunCsv(records, dir, report);
    std::fclose(out);
    fs::remove_all(dir);
}

std::string Grouped(long n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string FormatValue(const Figure& f) {
    char buf[64];
    if (f.unit == "s")
        std::snprintf(buf, sizeof buf, "%.3f s", f.value);
    else if (f.unit == "MB/s")
        std::snprintf(buf, sizeof buf, "%.0f MB/s", f.value);
    else if (f.unit == "MB")
        std::snprintf(buf, sizeof buf, "%.1f MB", f.value);
    else if (f.unit == "x")
        std::snprintf(buf, sizeof buf, "%.2f x", f.value);
    else if (f.unit == "%")
        std::snprintf(buf, sizeof buf, "%.0f %%", f.value);
    else if (f.unit == "mismatches")
        std::snprintf(buf, sizeof buf, f.value == 0 ? "ok" : "%.0f BAD", f.value);
    else
        std::snprintf(buf, sizeof buf, "%g %s", f.value, f.unit.c_str());
    std::string s = buf;
    if (f.met == 0 && f.unit != "mismatches") s += " (!)";
    return s;
}

// The figures of one record count; `ok` is false when the child failed (it may have sent part of them).
struct CountRun {
    std::vector<Figure> figures;
    bool ok = false;
};

CountRun RunCount(const Options& opt, long records) {
    CountRun run;
    int fds[2];
    if (pipe(fds) != 0) {
        std::fprintf(stderr, "zds-bench: cannot start the run for %s records\n", Grouped(records).c_str());
        return run;
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int status = 0;
        try {
            RunChild(opt, records, fds[1]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zds-bench: %s records: %s\n", Grouped(records).c_str(), e.what());
            status = 1;
        }
        std::_Exit(status);
    }
    close(fds[1]);
    std::vector<Figure>& figures = run.figures;
    std::FILE* in = fdopen(fds[0], "r");
    char line[1024];
    while (std::fgets(line, sizeof line, in)) {
        std::vector<std::string> parts;
        std::string_view rest(line);
        if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
        while (true) {
            auto tab = rest.find('\t');
            parts.emplace_back(rest.substr(0, tab));
            if (tab == std::string_view::npos) break;
            rest.remove_prefix(tab + 1);
        }
        if (parts.size() != 6) continue;
        figures.push_back({parts[0], parts[1], std::strtod(parts[2].c_str(), nullptr), parts[3], parts[4],
                           std::atoi(parts[5].c_str())});
    }
    std::fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok) std::fprintf(stderr, "zds-bench: the run for %s records failed\n", Grouped(records).c_str());
    return run;
}

void PrintTable(const Options& opt, const std::vector<std::vector<Figure>>& runs) {
    // One row per section and label, in the order the runs reported them; one column per record count.
    std::vector<std::pair<std::string, std::string>> order;
    std::map<std::pair<std::string, std::string>, std::vector<const Figure*>> cells;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        for (const Figure& f : runs[r]) {
            auto key = std::make_pair(f.section, f.label);
            auto& slot = cells[key];
            if (slot.empty()) {
                order.push_back(key);
                slot.resize(runs.size(), nullptr);
            }
            slot[r] = &f;
        }
    }
    const int labelWidth = 46, colWidth = 18;
    std::printf("%-*s", labelWidth, "");
    for (long n : opt.records) std::printf("%*s", colWidth, (Grouped(n) + " rec").c_str());
    std::printf("   aim\n");
    std::string section;
    for (const auto& row : order) {
        if (row.first != section) {
            section = row.first;
            std::printf("\n%s\n", section.c_str());
        }
        std::printf("  %-*s", labelWidth - 2, row.second.c_str());
        std::string target;
        for (const Figure* f : cells[row]) {
            std::printf("%*s", colWidth, f ? FormatValue(*f).c_str() : "-");
            if (f && !f->target.empty()) target = f->target;
        }
        std::printf("   %s\n", target.c_str());
    }
    std::printf(
        "\n(!) marks a figure that misses its aim. MB = 10^6 bytes. Memory: growth of the resident\n"
        "memory during the step (peak) or what the step left resident (in memory).\n");
}

[[noreturn]] void Usage(int status) {
    std::fprintf(status ? stderr : stdout,
                 "Usage: zds-bench [--records N[,N...]] [--dir D] [table|sort|structure|csv|all]\n"
                 "       zds-bench --records N --dir D csv-file|table-file\n"
                 "Default: 100000 and 1000000 records, all parts, files in a temporary folder.\n");
    std::exit(status);
}

Options ParseOptions(int argc, char** argv) {
    Options opt;
    bool partGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--help" || a == "-h") Usage(0);
        if (a == "--records" && i + 1 < argc) {
            opt.records.clear();
            std::string_view list = argv[++i];
            while (!list.empty()) {
                auto comma = list.find(',');
                std::string item(list.substr(0, comma));
                char* end = nullptr;
                long n = std::strtol(item.c_str(), &end, 10);
                if (item.empty() || *end || n < 1 || n > 100000000) Usage(1);
                opt.records.push_back(n);
                if (comma == std::string_view::npos) break;
                list.remove_prefix(comma + 1);
            }
            if (opt.records.empty()) Usage(1);
        } else if (a == "--dir" && i + 1 < argc) {
            opt.dir = argv[++i];
        } else if (a == "table" || a == "sort" || a == "structure" || a == "csv" || a == "all" ||
                   a == "csv-file" || a == "table-file") {
            if (!partGiven) opt.table = opt.sort = opt.structure = opt.csv = false;
            partGiven = true;
            if (a == "table" || a == "all") opt.table = true;
            if (a == "sort" || a == "all") opt.sort = true;
            if (a == "structure" || a == "all") opt.structure = true;
            if (a == "csv" || a == "all") opt.csv = true;
            if (a == "csv-file") opt.csvFileOnly = true;
            if (a == "table-file") opt.tableFileOnly = true;
        } else {
            Usage(1);
        }
    }
    return opt;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt = ParseOptions(argc, argv);
    try {
        if (opt.csvFileOnly) {
            if (opt.dir.empty() || opt.records.size() != 1) Usage(1);
            fs::create_directories(opt.dir);
            std::string path = opt.dir + "/bench.csv";
            std::uintmax_t size = WriteBenchCsv(path, opt.records[0]);
            std::printf("%s\t%ju\n", path.c_str(), size);
            return 0;
        }
        if (opt.tableFileOnly) {
            // The table of the table-file figures, as a UTF-8 table file for timing whole processes.
            if (opt.dir.empty() || opt.records.size() != 1) Usage(1);
            fs::create_directories(opt.dir);
            const std::string path = opt.dir + "/bench.zds";
            {
                zds::Table table("cdsZDS1");
                DefineBenchTable(table);
                FillBenchTable(table, opt.records[0]);
                zds::WriteTableFile(path, zds::Encoding::UTF8, '"', table);
            }
            std::printf("%s\t%ju\n", path.c_str(), fs::file_size(path));
            return 0;
        }
        bool ownDir = opt.dir.empty();
        if (ownDir)
            opt.dir = (fs::temp_directory_path() / ("zds-bench-" + std::to_string(getpid()))).string();
        fs::create_directories(opt.dir);
#ifdef NDEBUG
        const char* build = "optimised build";
#else
        const char* build = "DEBUG BUILD: figures are not representative";
#endif
        std::printf("zds-bench (%s), files in %s\n\n", build, opt.dir.c_str());
        std::vector<std::vector<Figure>> runs;
        bool allRan = true;
        for (long n : opt.records) {
            std::fprintf(stderr, "zds-bench: running %s records...\n", Grouped(n).c_str());
            CountRun run = RunCount(opt, n);
            allRan = allRan && run.ok && !run.figures.empty();
            runs.push_back(std::move(run.figures));
        }
        PrintTable(opt, runs);
        if (ownDir) fs::remove_all(opt.dir);
        // Figures of a wrong result are no figures: a failed run or any mismatch fails the benchmark.
        long mismatches = 0;
        for (const auto& run : runs)
            for (const Figure& f : run)
                if (f.unit == "mismatches" && f.value != 0) ++mismatches;
        if (mismatches) std::fprintf(stderr, "zds-bench: %ld checks found mismatches\n", mismatches);
        if (!allRan) std::fprintf(stderr, "zds-bench: not every run finished\n");
        return allRan && mismatches == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zds-bench: %s\n", e.what());
        return 1;
    }
}
