/*
 * Explains in one sentence why a typed number was not used as it stands, or returns nothing when
 * it was. The checks run from unreadable to out of range to over the cap, and the first that fits
 * gives the text.
 */
#include "app/settings/number_note.h"

#include <cmath>

#include "app/settings/numbers.h"
#include "common/unicode.h"

namespace velkor {

namespace {

// A bound as the field would show it: whole, or with its one decimal.
std::string bound_text(const NumberSetting& s, double v) {
    return s.decimals == 0 ? std::to_string(static_cast<long long>(v)) : one_decimal(v);
}

}  // namespace

std::optional<std::string> number_note(std::string_view label, const NumberSetting& setting,
                                       std::string_view typed, std::string_view used,
                                       std::optional<NumberCap> cap) {
    const std::string shown = trim(typed);
    const std::optional<double> v = parse_number(shown);
    const std::optional<double> in_use = parse_number(used);
    const std::string tail = "; " + std::string(used) + " is used.";
    if (!v || std::isnan(*v)) {
        if (shown.empty()) return std::string(label) + " is empty" + tail;
        return std::string(label) + " \"" + shown + "\" is not a number" + tail;
    }
    // Values are compared, not texts: "5.0" typed with "5" in use needs no note.
    if (in_use && *v == *in_use) return std::nullopt;
    const std::string head = std::string(label) + " " + shown;
    if (*v > setting.hi) return head + " is above " + bound_text(setting, setting.hi) + tail;
    if (*v < setting.lo) return head + " is below " + bound_text(setting, setting.lo) + tail;
    if (cap && *v > cap->value)
        return head + " is above " + std::string(cap->name) + " (" + bound_text(setting, cap->value) + ")" +
               tail;
    // In range and under any cap, yet different from the value used, so the decimals are blamed:
    // "12.5" typed with "12" used, for a setting of whole numbers.
    if (setting.decimals == 0) return head + " is not a whole number" + tail;
    return head + " has more than one decimal" + tail;
}

}  // namespace velkor
