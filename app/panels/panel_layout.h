// Layout pieces shared by the window's panels: rows with margins, titled frames, right-aligned
// setting labels and widths given in characters of the control's font.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "app/settings/number_settings.h"

class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace velkor {

class TextSpin;

inline QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// A layout with the given outer margins and no spacing, installed on `on`.
QHBoxLayout* row_layout(QWidget* on, int left, int top, int right, int bottom);
// A titled frame with the standard outer margin around it, added to `parent_layout`; returns the
// frame, for its own layout.
QGroupBox* add_framed(QVBoxLayout* parent_layout, const char* title, int stretch = 0);
// A panel that is one titled frame taking all its height: the frame's own layout, with a narrow
// margin, for the frame's contents; what the panel adds below the frame goes into `outer`.
QVBoxLayout* framed_panel(QWidget* panel, const char* title, QVBoxLayout** outer = nullptr);
QLabel* settings_label(const char* text);
void fit_chars(QWidget* w, int chars);
void fit_combo(QComboBox* c, int chars);
// As fit_combo, widened where an entry needs more, so that every entry reads whole in the box.
void fit_combo_to_entries(QComboBox* c, int chars);
// A spin box for a number setting, showing the stored value as stored.
TextSpin* number_spin(const NumberSetting& s, const std::string& shown);

}  // namespace velkor
