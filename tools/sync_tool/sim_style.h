// Colours and fonts of the two-station simulator window.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace velkor::sim {

inline const QString BG = QStringLiteral("#1b1e26");
inline const QString PANEL = QStringLiteral("#222632");
inline const QString SIDEBAR = QStringLiteral("#2a2f3b");
inline const QString FG = QStringLiteral("#e7ecf3");
inline const QString MUTED = QStringLiteral("#8a93a6");
inline const QString GREEN = QStringLiteral("#36c98d");
inline const QString AMBER = QStringLiteral("#e0a83a");
inline const QString ACCENT = QStringLiteral("#46c6c6");
inline const QString DARK_TEXT = QStringLiteral("#0d1117");  // on buttons and selected rows
inline const QString HIGHLIGHT = QStringLiteral("#3a4a44");  // the row of the bib just changed

inline constexpr int ROW_HEIGHT = 24;
inline constexpr int TABLE_ROWS = 15;

inline QFont helvetica(int points, bool bold = false) {
    QFont f(QStringLiteral("Helvetica"), points, bold ? QFont::Bold : QFont::Normal);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

}  // namespace velkor::sim
