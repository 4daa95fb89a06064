#pragma once
// The window benchmarks' table: eight fields as a user's table has them (texts of different lengths,
// numbers, flags, some nulls).
#include <cmath>
#include <cstddef>
#include <string>

#include "table/table_model.h"

// Fills `table` with `records` records. `variant` changes the values, so that variant 1 is another table
// of about the same size as variant 0.
inline void FillWindowBenchTable(zds::Table& table, int records, int variant = 0) {
    struct Def {
        const char* name;
        zds::FieldType type;
        int size;
    };
    const Def defs[] = {
        {"Name", zds::ftString, 30},   {"City", zds::ftString, 20}, {"Code", zds::ftString, 8},
        {"Amount", zds::ftFloat, 0},   {"Rate", zds::ftFloat, 0},   {"Paid", zds::ftBoolean, 0},
        {"Active", zds::ftBoolean, 0}, {"Note", zds::ftString, 60},
    };
    for (const Def& d : defs) {
        auto& def = table.GetFieldDefs().AddFieldDef();
        def.SetName(d.name);
        def.SetDataType(d.type);
        if (d.type == zds::ftString) def.SetSize(d.size);
    }
    table.CreateDataSet();
    const char* cities[] = {"Berlin", "Hamburg", "München", "Köln", "Frankfurt", "Stuttgart"};
    zds::TableFiller filler(table, static_cast<std::size_t>(records));
    for (int r = 0; r < records; ++r) {
        const auto rec = static_cast<std::size_t>(r);
        const int v = r + variant * 7919;
        filler.SetString(0, rec, (variant ? "Kunde " : "Name ") + std::to_string(v));
        filler.SetString(1, rec, cities[(v + variant) % 6]);
        // Appending, not "C" + to_string: g++ 12 warns falsely (-Wrestrict) on the latter at -O2.
        filler.SetString(2, rec, std::string("C").append(std::to_string(v % 9973)));
        if (v % 7 != 0) filler.SetFloat(3, rec, v * 0.25);
        filler.SetFloat(4, rec, std::sqrt(static_cast<double>(v)));
        if (v % 5 != 0) filler.SetBoolean(5, rec, v % 2 == 0);
        filler.SetBoolean(6, rec, v % 3 == 0);
        if (v % 11 == 0) filler.SetString(7, rec, "A note for record " + std::to_string(v));
    }
    filler.Finish();
}
