// The number settings in one table: key in config.json, default, range, arrow step and decimals.
// The spin boxes, the saved record and every reader (playback, sidetone, decoder) take their
// figures from here, so a range is written once.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/settings/numbers.h"

namespace velkor {

struct NumberSetting {
    std::string_view key;
    double def;
    double lo;
    double hi;
    double step;
    int decimals;  // 0: saved as a whole number (truncated); 1: rounded to a tenth

    // A control's text read as this setting: clamped into range, the default when not a number.
    double read(std::string_view text) const { return num(text, def, lo, hi); }
    // The same with another fallback (Farnsworth falls back to the WPM).
    double read(std::string_view text, double fallback) const { return num(text, fallback, lo, hi); }
    // The default as its control shows it: "15", "2.5".
    std::string default_text() const {
        return decimals ? one_decimal(def) : std::to_string(static_cast<long long>(def));
    }
};

inline constexpr NumberSetting WPM_SETTING{"wpm", 15, 5, 40, 1, 0};
inline constexpr NumberSetting FWPM_SETTING{"fwpm", 15, 3, 40, 1, 0};
inline constexpr NumberSetting TONE_SETTING{"tone", 600, 300, 1200, 10, 0};
inline constexpr NumberSetting VOLUME_SETTING{"volume", 60, 5, 100, 5, 0};
inline constexpr NumberSetting LETTER_GAP_SETTING{"letter_gap", 2.5, 1.5, 4.0, 0.1, 1};
inline constexpr NumberSetting KEYER_WPM_SETTING{"keyer_wpm", 20, 5, 50, 1, 0};

inline constexpr std::array<const NumberSetting*, 5> NUMBER_SETTINGS = {
    &WPM_SETTING, &FWPM_SETTING, &TONE_SETTING, &VOLUME_SETTING, &LETTER_GAP_SETTING};

}  // namespace velkor
