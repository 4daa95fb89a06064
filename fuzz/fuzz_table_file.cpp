// Fuzzes the table file reader and loader with both encodings. Beyond never crashing: the loader
// takes only what the reader takes, its single-pass shortcut agrees with its two passes, it settles
// the types the inference names, the loader in pieces gives the same table as on the whole text, and a
// loaded table written out again loads back the same; a number is stored as the typed cell's
// conversion gives it.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "table/table_file.h"
#include "text/error.h"
#include "text/number_text.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

void Run(std::string_view bytes, zds::Encoding encoding) {
    std::vector<std::string> tokens;
    std::vector<zds::FieldType> kinds;
    bool scanned = false;
    try {
        scanned = zds::ScanTableText(bytes, encoding, tokens, kinds);
    } catch (const zds::Error&) {
        return;  // undecodable UTF-8: the loader raises the same failure
    }
    zds::Table table("cdsZDS1");
    const bool loaded = zds::LoadTableBytes(bytes, encoding, table);
    Check(!table.Active());
    Check(!loaded || scanned);
    zds::Table exact("cdsZDS1");
    Check(zds::LoadTableBytesTwoPass(bytes, encoding, exact) == loaded);
    // The loader in pieces, as files are read: a piece size from the input, on two threads for odd ones.
    zds::Table pieces("cdsZDS1");
    const std::size_t pieceBytes = bytes.empty() ? 1 : 1 + static_cast<unsigned char>(bytes.back()) % 13;
    Check(zds::LoadTableBytesInPieces(bytes, encoding, pieces, pieceBytes, pieceBytes % 2 == 1) == loaded);
    if (!loaded) return;
    exact.Open();
    pieces.Open();
    table.Open();
    for (zds::Table* other : {&exact, &pieces}) {
        Check(other->FieldCount() == table.FieldCount() && other->RecordCount() == table.RecordCount());
        for (int f = 0; f < table.FieldCount(); ++f) {
            Check(other->Fields(f).DataType() == table.Fields(f).DataType());
            Check(other->Fields(f).Size() == table.Fields(f).Size());
            // A null and an empty text give the same AsString: the null flags are compared on their own.
            for (int r = 0; r < table.RecordCount(); ++r) {
                Check(other->IsNullAt(r, f) == table.IsNullAt(r, f));
                Check(other->AsStringAt(r, f) == table.AsStringAt(r, f));
            }
        }
    }

    std::vector<zds::FieldType> types;
    std::vector<int> widths;
    zds::InferFieldTypes(tokens, kinds, types, widths);
    table.Open();
    Check(static_cast<std::size_t>(table.FieldCount()) == types.size());
    for (int f = 0; f < table.FieldCount(); ++f) {
        const zds::Field& field = table.Fields(f);
        Check(field.DataType() == types[static_cast<std::size_t>(f)]);
        if (field.DataType() == zds::ftString) {
            const long long want = static_cast<long long>(widths[static_cast<std::size_t>(f)]) + 16;
            Check(field.Size() == (want > zds::kMaxStringSize ? zds::kMaxStringSize : want));
        }
    }

    // Every loader stores a number as the typed cell's conversion of its token does, to the bit.
    const auto n = static_cast<std::size_t>(table.FieldCount());
    for (int f = 0; f < table.FieldCount(); ++f) {
        if (table.Fields(f).DataType() != zds::ftFloat) continue;
        for (int r = 0; r < table.RecordCount(); ++r) {
            if (table.IsNullAt(r, f)) continue;
            const auto v = zds::text::ParseFloat(tokens[n + static_cast<std::size_t>(r) * n + f]);
            if (!v) continue;  // a point without digits, which the loader stores as 0
            for (zds::Table* t : {&table, &exact, &pieces})
                Check(std::bit_cast<std::uint64_t>(t->FloatAt(r, f)) == std::bit_cast<std::uint64_t>(*v));
        }
    }

    const std::string written = zds::BuildTableFile(table, zds::Encoding::UTF8);
    zds::Table back("cdsZDS2");
    Check(zds::LoadTableBytes(written, zds::Encoding::UTF8, back));
    back.Open();
    Check(back.FieldCount() == table.FieldCount());
    Check(back.RecordCount() == table.RecordCount());
    for (int f = 0; f < table.FieldCount(); ++f)
        Check(back.Fields(f).FieldName() == table.Fields(f).FieldName());
    for (int r = 0; r < table.RecordCount(); ++r) {
        for (int f = 0; f < table.FieldCount(); ++f) {
            Check(back.IsNullAt(r, f) == table.IsNullAt(r, f));
            Check(back.AsStringAt(r, f) == table.AsStringAt(r, f));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Run(bytes, zds::Encoding::UTF8);
    Run(bytes, zds::Encoding::ANSI);
    return 0;
}
