#pragma once
// The memory a table will take, and the refusal of a table the machine cannot hold. A small file can
// describe a huge table (an import pads every line to the widest one; a line of a million delimiters
// makes a million fields), and a process the system kills for its memory loses the user's unsaved
// document with it. Whatever builds a table checks it here first, from what it knows before storing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/table_model.h"

namespace zds {

// What a table will hold, as far as its memory goes.
struct TableShape {
    std::uint64_t records = 0;
    std::uint64_t stringFields = 0;
    std::uint64_t floatFields = 0;
    std::uint64_t integerFields = 0;  // Integer, Smallint and AutoInc
    std::uint64_t booleanFields = 0;
    std::uint64_t textBytes = 0;  // UTF-8 bytes of all String values together

    std::uint64_t Fields() const { return stringFields + floatFields + integerFields + booleanFields; }
    void AddField(FieldType type, std::uint64_t count = 1);
    // `fields` String fields (the loaders' bound while the types are not known yet).
    static TableShape Strings(std::uint64_t records, std::uint64_t fields, std::uint64_t textBytes);
    // The fields of the definitions; a String field's Size does not matter (texts take what they hold).
    static TableShape Of(const FieldDefs& defs, std::uint64_t records, std::uint64_t textBytes);
};

// Bytes the table will take once built: the column storage, the record order, a sort index, and
// each field's definition, field object and edit slot.
std::uint64_t EstimateTableBytes(const TableShape& shape);

// The bytes a table may take, from the text of /proc/meminfo: MemAvailable less a margin (see the
// definition). Empty when the text has no MemAvailable line.
std::optional<std::uint64_t> TableBudgetFromMeminfo(std::string_view meminfo);

// The bytes a table may take now: an injected budget when one is set (ScopedTableBudget, or the
// environment variable ZDS_TABLE_BUDGET in bytes, for tests of the programs), else the machine's
// from /proc/meminfo; no limit when neither can be read.
std::optional<std::uint64_t> TableBudget();

// Throws a zds::Error naming the records, the fields and the estimate when the table would need
// more than TableBudget().
void CheckTableBudget(const TableShape& shape);

// The same for a table of `records` records over fields of these types.
void CheckTableBudget(std::uint64_t records, const std::vector<FieldType>& types, std::uint64_t textBytes);

// "1.6 GB", "812 MB", "640 KB", "12 bytes": a byte count as a user reads it (powers of 1024).
std::string ByteSizeText(std::uint64_t bytes);

// Sets the budget for the life of the object (tests); restores the previous one after.
class ScopedTableBudget {
  public:
    explicit ScopedTableBudget(std::uint64_t bytes);
    ~ScopedTableBudget();
    ScopedTableBudget(const ScopedTableBudget&) = delete;
    ScopedTableBudget& operator=(const ScopedTableBudget&) = delete;

  private:
    std::optional<std::uint64_t> saved_;
};

}  // namespace zds
