#include "table/table_budget.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

namespace zds {

namespace {

// What each part of a table costs in bytes, after the column storage of table_model.cpp: a null bit
// and a typed slot per cell (String: an 8-byte reference into the column's text chunks), a 4-byte
// position per record in the insertion order and another in a sort index, and per field its
// definition, field object, column and edit slot with their names and hooks. Measured with
// bench/table_budget_bench, which prints the estimate beside the heap a built table takes.
constexpr double kNullBitBytes = 1.0 / 8.0;
constexpr std::uint64_t kStringSlotBytes = 8;
constexpr std::uint64_t kFloatSlotBytes = 8;
constexpr std::uint64_t kIntegerSlotBytes = 4;
constexpr std::uint64_t kBooleanSlotBytes = 1;
constexpr std::uint64_t kOrderBytesPerRecord = 2 * 4;
constexpr std::uint64_t kBytesPerField = 560;
// A String field that holds any text has its first text chunks.
constexpr std::uint64_t kBytesPerStringField = 192;
// Text chunks keep a little room at their ends, and each is a string of its own.
constexpr double kTextOverhead = 1.02;
// Columns of a few hundred KiB come from whole pages of the system.
constexpr double kSlotOverhead = 1.02;

// The margin kept back from what the machine has available. A table that only just fits is of
// little use: saving builds the whole file text beside it, the CSV export a whole sheet, a sort its
// keys, and the window, its fonts and every other program need their share as well. So a table
// may take half of what is available, and never the last 256 MiB.
constexpr std::uint64_t kMinMarginBytes = std::uint64_t{256} << 20;

std::mutex injectedMutex;
std::optional<std::uint64_t> injected;

std::optional<std::uint64_t> ParseBytes(std::string_view text) {
    std::uint64_t value = 0;
    bool any = false;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        any = true;
    }
    if (!any) return std::nullopt;
    return value;
}

std::string Grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    const std::size_t lead = digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (i + 3 - lead) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

void TableShape::AddField(FieldType type, std::uint64_t count) {
    switch (type) {
        case ftFloat:
            floatFields += count;
            break;
        case ftBoolean:
            booleanFields += count;
            break;
        case ftSmallint:
        case ftInteger:
        case ftAutoInc:
            integerFields += count;
            break;
        default:
            stringFields += count;
            break;
    }
}

TableShape TableShape::Strings(std::uint64_t records, std::uint64_t fields, std::uint64_t textBytes) {
    TableShape shape;
    shape.records = records;
    shape.stringFields = fields;
    shape.textBytes = textBytes;
    return shape;
}

TableShape TableShape::Of(const FieldDefs& defs, std::uint64_t records, std::uint64_t textBytes) {
    TableShape shape;
    shape.records = records;
    shape.textBytes = textBytes;
    for (int i = 0; i < defs.Count(); ++i) shape.AddField(defs.Items(i).DataType());
    return shape;
}

std::uint64_t EstimateTableBytes(const TableShape& s) {
    // Doubles: a shape from a hostile file may be far beyond 64 bits of bytes when multiplied out.
    const double records = static_cast<double>(s.records);
    const double fields = static_cast<double>(s.Fields());
    const double perRecord =
        static_cast<double>(s.stringFields * kStringSlotBytes + s.floatFields * kFloatSlotBytes +
                            s.integerFields * kIntegerSlotBytes + s.booleanFields * kBooleanSlotBytes) +
        fields * kNullBitBytes + static_cast<double>(kOrderBytesPerRecord);
    const double total = records * perRecord * kSlotOverhead + fields * static_cast<double>(kBytesPerField) +
                         static_cast<double>(s.stringFields * kBytesPerStringField) +
                         static_cast<double>(s.textBytes) * kTextOverhead;
    if (total >= 1.8e19) return UINT64_MAX;
    return static_cast<std::uint64_t>(total);
}

std::optional<std::uint64_t> TableBudgetFromMeminfo(std::string_view meminfo) {
    // "MemAvailable:    8123456 kB"
    constexpr std::string_view key = "MemAvailable:";
    std::size_t at = 0;
    while (true) {
        at = meminfo.find(key, at);
        if (at == std::string_view::npos) return std::nullopt;
        if (at == 0 || meminfo[at - 1] == '\n') break;
        at += key.size();
    }
    std::string_view rest = meminfo.substr(at + key.size());
    rest = rest.substr(0, rest.find('\n'));
    const std::size_t begin = rest.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return std::nullopt;
    rest = rest.substr(begin);
    const std::size_t end = rest.find_first_not_of("0123456789");
    const std::optional<std::uint64_t> kib = ParseBytes(rest.substr(0, end));
    if (!kib || *kib > (UINT64_MAX >> 10)) return std::nullopt;
    const std::uint64_t available = *kib << 10;
    const std::uint64_t margin = std::max(available / 2, kMinMarginBytes);
    return available > margin ? available - margin : 0;
}

std::optional<std::uint64_t> TableBudget() {
    {
        const std::lock_guard<std::mutex> lock(injectedMutex);
        if (injected) return injected;
    }
    if (const char* env = std::getenv("ZDS_TABLE_BUDGET")) {
        if (const std::optional<std::uint64_t> bytes = ParseBytes(env)) return bytes;
    }
    std::ifstream in("/proc/meminfo", std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return TableBudgetFromMeminfo(text);
}

std::string ByteSizeText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char buffer[32];
    // One decimal below 10 ("1.6 GB"), none above ("812 MB").
    if (value < 9.95)
        std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
    else
        std::snprintf(buffer, sizeof buffer, "%.0f %s", value, units[unit]);
    return buffer;
}

void CheckTableBudget(const TableShape& shape) {
    const std::optional<std::uint64_t> budget = TableBudget();
    if (!budget) return;
    const std::uint64_t need = EstimateTableBytes(shape);
    if (need <= *budget) return;
    const std::uint64_t fields = shape.Fields();
    throw Error("Not enough memory for a table of " + Grouped(shape.records) +
                (shape.records == 1 ? " record" : " records") + " and " + Grouped(fields) +
                (fields == 1 ? " field" : " fields") + ": it would need about " + ByteSizeText(need) +
                ", but only " + ByteSizeText(*budget) + " can be used.");
}

void CheckTableBudget(std::uint64_t records, const std::vector<FieldType>& types, std::uint64_t textBytes) {
    TableShape shape;
    shape.records = records;
    shape.textBytes = textBytes;
    for (const FieldType type : types) shape.AddField(type);
    CheckTableBudget(shape);
}

ScopedTableBudget::ScopedTableBudget(std::uint64_t bytes) {
    const std::lock_guard<std::mutex> lock(injectedMutex);
    saved_ = injected;
    injected = bytes;
}

ScopedTableBudget::~ScopedTableBudget() {
    const std::lock_guard<std::mutex> lock(injectedMutex);
    injected = saved_;
}

}  // namespace zds
