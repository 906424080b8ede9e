// The terminal's fixed-width font: "Consolas" where installed, else the system's fixed font.
#pragma once

#include <QFont>

namespace velkor {

QFont mono_font(int point_size, bool bold = false);

// Width in pixels of n average characters ('0') of a font, as a character-width setting means.
int char_width(const QFont& font, int n);

}  // namespace velkor
