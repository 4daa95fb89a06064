#pragma once
// The texts a grid cell shows and takes: the rules behind the editor's field hooks.
#include <string>
#include <string_view>

#include "table/table_model.h"

namespace zds {

// The text a cell shows and its editor starts with: Boolean "true"/"false", every other type its
// AsString text; the empty text for null.
std::string ShownCellText(const Field& field);

// Stores a confirmed cell text by the field's type. The field's record must be in edit or insert mode.
// - Boolean: the letters A-Z folded to lower case, no trimming; "false", "f", "0" and the empty text store
//   false, every other text true (" false", "no" and "yes" are true).
// - Float and Integer: the empty text makes the cell null; a number (a whole number in range for
//   Integer) is stored; any other text is refused with "'<text>' is not a valid number." (or "... valid
//   whole number."), and the cell keeps its value.
// - String: stored by the table's rules (ends at a NUL, cut to the size, trailing spaces dropped).
void StoreCellText(Field& field, std::string_view text);

}  // namespace zds
