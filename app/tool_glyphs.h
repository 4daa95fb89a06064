// The glyphs of the main window's tool buttons, drawn rather than loaded: they look the same on every
// platform and need no files. Each icon has a coloured normal image and a pale grey disabled one, so an
// enabled button never looks disabled.
#pragma once

#include <QIcon>

enum class ToolGlyph { New, Open, Save, SaveAs, EditTable };

QIcon ToolGlyphIcon(ToolGlyph glyph);

// The disabled image of a glyph: its grey values, lightened and faded.
QPixmap DisabledGlyph(const QPixmap& normal);
