// Fuzzes the rich text to plain text conversion: it must never crash or hang, and what it gives
// must be valid UTF-8 whenever its input is.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/encoding.h"
#include "text/rich_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto plain = zds::text::RichTextToPlain(in);
    if (plain && zds::text::IsValidUtf8(in) && !zds::text::IsValidUtf8(*plain)) __builtin_trap();
    return 0;
}
