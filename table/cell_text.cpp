/*
 * Turns a field's value into the text its grid cell shows, and stores an edited text back by the
 * field's type. A Boolean shows "true" or "false" instead of its AsString text. A number cell
 * parses its text strictly and throws Error on a text that is no number, before the field is
 * written, so the cell keeps its old value. Every other type takes the text through SetAsString.
 */
#include "table/cell_text.h"

#include <cstdint>
#include <optional>

#include "text/number_text.h"

namespace zds {
namespace {

// Quotes the refused text in the Error message; the throw leaves the field untouched.
[[noreturn]] void RefuseNumber(std::string_view text, const char* what) {
    throw Error("'" + std::string(text) + "' is not a valid " + what + ".");
}

}  // namespace

std::string ShownCellText(const Field& field) {
    if (field.DataType() == ftBoolean) {
        if (field.IsNull()) return {};
        return field.AsBoolean() ? "true" : "false";
    }
    return field.AsString();
}

void StoreCellText(Field& field, std::string_view text) {
    const FieldType type = field.DataType();
    if (type == ftBoolean) {
        std::string folded(text);
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        field.SetAsBoolean(!(folded.empty() || folded == "false" || folded == "f" || folded == "0"));
        return;
    }
    if (type == ftFloat || IsIntegerType(type)) {
        // An emptied cell is null, as Ctrl+0 makes it; a text that is no number is refused, never stored as
        // 0.
        if (text.empty()) {
            field.Clear();
            return;
        }
        if (type == ftFloat) {
            const std::optional<double> value = text::ParseFloat(text);
            if (!value) RefuseNumber(text, "number");
            field.SetAsFloat(*value);
            return;
        }
        const std::optional<std::int32_t> value = text::ParseInt32(text);
        // Any Int32 passes for the other integer types; Smallint also needs the 16-bit range, so
        // "40000" parses but is refused.
        if (!value || (type == ftSmallint && (*value < -32768 || *value > 32767)))
            RefuseNumber(text, "whole number");
        field.SetAsInteger(*value);
        return;
    }
    field.SetAsString(text);
}

}  // namespace zds
