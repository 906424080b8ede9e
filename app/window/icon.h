// The program's icon, drawn here: a dark disc with a dit and a dah, and radio waves.
#pragma once

#include <QImage>
#include <QString>

namespace velkor {

QImage draw_icon(int size);

// Writes an ICO file holding PNG images of 16, 24, 32, 48, 64 and 256 pixels. False on failure.
bool write_icon_file(const QString& path);

}  // namespace velkor
