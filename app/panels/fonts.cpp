/*
 * Chooses the terminal's fixed-width font and measures widths in characters of a font.
 */
#include "app/panels/fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>

namespace velkor {

QFont mono_font(int point_size, bool bold) {
    // Looked up on the first call and kept for the run, so a font installed later is not noticed.
    static const bool has_consolas = QFontDatabase::hasFamily(QStringLiteral("Consolas"));
    QFont f = has_consolas ? QFont(QStringLiteral("Consolas"))
                           : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(point_size);
    f.setBold(bold);
    return f;
}

int char_width(const QFont& font, int n) {
    return QFontMetrics(font).horizontalAdvance(QLatin1Char('0')) * n;
}

}  // namespace velkor
