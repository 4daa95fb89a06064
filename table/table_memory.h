#pragma once
// What a table will cost in memory, and the refusal to build one the machine cannot hold: a small file
// can describe a table of many fields and records, and a table built past the available memory ends
// with the system killing the program, the user's unsaved document with it.
#include <cstdint>
#include <optional>

namespace zds {

// The bytes a table of `records` records and `fields` fields whose texts take `textBytes` bytes will
// hold at most: each field's objects, a null bit per cell, a stored value for every cell that can hold
// one (a cell that is null or empty costs its null bit only, and no more cells hold text than there
// are text bytes), the texts themselves and the record order.
std::uint64_t EstimateTableBytes(std::uint64_t records, std::uint64_t fields, std::uint64_t textBytes);

// The physical memory available to a new allocation (MemAvailable of /proc/meminfo), or nothing when
// the system does not say.
std::optional<std::uint64_t> AvailableMemoryBytes();

// Throws zds::Error naming the records, the fields and the estimate when the table would need more
// than the available memory less a margin (a quarter of it, and 256 MB at least, are left to the rest
// of the program and the system). Nothing is checked when the available memory is unknown.
void CheckTableMemory(std::uint64_t records, std::uint64_t fields, std::uint64_t textBytes,
                      std::optional<std::uint64_t> available = AvailableMemoryBytes());

}  // namespace zds
