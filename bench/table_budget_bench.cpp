// Sets the estimate of a table's memory beside what a built table takes on the heap, for shapes the
// editor meets: the padded import of the wide first line, a typical many-record table, a single
// line of very many cells, and number columns. Prints one line per shape: estimate, measured, ratio.
#include <malloc.h>

#include <cstdio>
#include <string>

#include "table/table_budget.h"
#include "table/table_model.h"

namespace {

std::size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

struct Shape {
    const char* name;
    std::size_t records;
    int stringFields, floatFields, integerFields, booleanFields;
    std::size_t textPerCell;  // bytes of each String cell of the first `textColumns` String fields
    int textColumns;
};

void Measure(const Shape& s) {
    const std::size_t before = HeapInUse();
    std::uint64_t textBytes = 0;
    {
        zds::Table table("cdsZDS1");
        auto define = [&](int count, zds::FieldType type, const char* prefix) {
            for (int i = 0; i < count; ++i) {
                zds::FieldDef& d = table.GetFieldDefs().AddFieldDef();
                d.SetName(prefix + std::to_string(i));
                d.SetDataType(type);
            }
        };
        define(s.stringFields, zds::ftString, "S");
        define(s.floatFields, zds::ftFloat, "F");
        define(s.integerFields, zds::ftInteger, "I");
        define(s.booleanFields, zds::ftBoolean, "B");
        for (int i = 0; i < s.stringFields; ++i) table.GetFieldDefs().Items(i).SetSize(1000);
        table.CreateDataSet();
        {
            zds::TableFiller filler(table, s.records);
            const std::string text(s.textPerCell, 'x');
            for (std::size_t r = 0; r < s.records; ++r) {
                int c = 0;
                for (int i = 0; i < s.stringFields; ++i, ++c) {
                    if (i < s.textColumns) {
                        std::string t = text;
                        if (!t.empty()) t[0] = static_cast<char>('a' + r % 26);
                        filler.SetString(c, r, t);
                        textBytes += t.size();
                    } else {
                        filler.SetString(c, r, {});
                    }
                }
                for (int i = 0; i < s.floatFields; ++i, ++c)
                    filler.SetFloat(c, r, static_cast<double>(r) * 0.5);
                for (int i = 0; i < s.integerFields; ++i, ++c) filler.SetInteger(c, r, static_cast<int>(r));
                for (int i = 0; i < s.booleanFields; ++i, ++c) filler.SetBoolean(c, r, r % 2 == 0);
            }
            filler.Finish();
        }
        // The editor sorts: a sort index holds a second record order.
        table.AddIndex("ix", table.Fields(0).FieldName());
        table.SetIndexName("ix");
        const std::size_t measured = HeapInUse() - before;
        zds::TableShape shape;
        shape.records = s.records;
        shape.AddField(zds::ftString, static_cast<std::uint64_t>(s.stringFields));
        shape.AddField(zds::ftFloat, static_cast<std::uint64_t>(s.floatFields));
        shape.AddField(zds::ftInteger, static_cast<std::uint64_t>(s.integerFields));
        shape.AddField(zds::ftBoolean, static_cast<std::uint64_t>(s.booleanFields));
        shape.textBytes = textBytes;
        const std::uint64_t estimate = zds::EstimateTableBytes(shape);
        std::printf("%-34s estimate %12llu  measured %12zu  estimate/measured %.3f\n", s.name,
                    static_cast<unsigned long long>(estimate), measured,
                    static_cast<double>(estimate) / static_cast<double>(measured));
    }
}

}  // namespace

int main() {
    const Shape shapes[] = {
        {"wide first line, 1-letter rows", 20000, 2001, 0, 0, 0, 1, 1},
        {"8 mixed fields, 20-byte texts", 500000, 4, 2, 1, 1, 20, 4},
        {"one record, 200,000 fields", 1, 200000, 0, 0, 0, 3, 200000},
        {"numbers only", 1000000, 0, 2, 2, 1, 0, 0},
        {"long texts", 20000, 2, 0, 0, 0, 900, 2},
        {"empty table, 10,000 fields", 0, 10000, 0, 0, 0, 0, 0},
    };
    for (const Shape& s : shapes) Measure(s);
    return 0;
}
