#include "table/table_memory.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "text/error.h"

namespace zds {

namespace {

// A field's own objects: its definition, field object, column, edit-buffer cell and hooks.
constexpr std::uint64_t kFieldBytes = 1024;
// A stored value: a text reference or a number.
constexpr std::uint64_t kValueBytes = 8;

std::string Megabytes(double bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
    return text;
}

// In floating point: the product of two counts read from a file may not fit 64 bits.
double Estimate(std::uint64_t records, std::uint64_t fields, std::uint64_t textBytes) {
    const double cells = static_cast<double>(records) * static_cast<double>(fields);
    const double valued = std::min(cells, static_cast<double>(textBytes));
    return static_cast<double>(fields) * kFieldBytes + cells / 8 + valued * kValueBytes +
           static_cast<double>(textBytes) + static_cast<double>(records) * 8;
}

}  // namespace

std::uint64_t EstimateTableBytes(std::uint64_t records, std::uint64_t fields, std::uint64_t textBytes) {
    const double bytes = Estimate(records, fields, textBytes);
    return bytes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

std::optional<std::uint64_t> AvailableMemoryBytes() {
    // Lines of "Name:   <number> kB" (some without the unit).
    std::ifstream info("/proc/meminfo");
    std::string line;
    while (std::getline(info, line)) {
        unsigned long long kilobytes = 0;
        if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kilobytes) == 1) return kilobytes * 1024;
    }
    return std::nullopt;
}

void CheckTableMemory(std::uint64_t records, std::uint64_t fields, std::uint64_t textBytes,
                      std::optional<std::uint64_t> available) {
    if (!available) return;
    const std::uint64_t margin = std::max<std::uint64_t>(*available / 4, 256'000'000);
    const std::uint64_t usable = *available > margin ? *available - margin : 0;
    const double need = Estimate(records, fields, textBytes);
    if (need <= static_cast<double>(usable)) return;
    throw Error("Not enough memory for a table of " + std::to_string(records) + " records and " +
                std::to_string(fields) + " fields: it would need about " + Megabytes(need) + ", and " +
                Megabytes(static_cast<double>(usable)) + " can be spared");
}

}  // namespace zds
