// What the operator is told when a number committed in a settings field is not the number in use:
// the field then shows the number in use, and the note says why it changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/settings/number_settings.h"

namespace velkor {

// A ceiling that another setting puts on this one (the Farnsworth speed's is the WPM).
struct NumberCap {
    double value;
    std::string_view name;  // "the WPM"
};

// `label` names the field as the window does; `typed` is its text; `used` the text of the value
// in use (as saved). Nothing when the typed text reads as the value in use (blanks, "15.0").
std::optional<std::string> number_note(std::string_view label, const NumberSetting& setting,
                                       std::string_view typed, std::string_view used,
                                       std::optional<NumberCap> cap = std::nullopt);

}  // namespace velkor
