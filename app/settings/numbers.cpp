#include "app/settings/numbers.h"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/unicode.h"

namespace velkor {

namespace {

bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// Copies a run of digits (with single underscores between digits) to out; returns how many
// digits were taken, or -1 when an underscore is misplaced.
int take_digits(std::string_view s, std::size_t& i, std::string& out) {
    int n = 0;
    while (i < s.size()) {
        char c = s[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            out += c;
            ++n;
            ++i;
        } else if (c == '_') {
            if (n == 0 || i + 1 >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i + 1]))) return -1;
            ++i;
        } else {
            break;
        }
    }
    return n;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
    const std::string t = trim(text);
    std::string_view s = t;
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    std::string_view rest = s.substr(i);
    if (ieq(rest, "inf") || ieq(rest, "infinity")) return neg ? -HUGE_VAL : HUGE_VAL;
    if (ieq(rest, "nan")) return std::nan("");

    std::string clean = neg ? "-" : "";
    int int_digits = take_digits(s, i, clean);
    if (int_digits < 0) return std::nullopt;
    int frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        clean += '.';
        ++i;
        frac_digits = take_digits(s, i, clean);
        if (frac_digits < 0) return std::nullopt;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        clean += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
        if (take_digits(s, i, clean) <= 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // strtod under the "C" locale, whatever the process locale says about the decimal point.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(clean.c_str(), nullptr, c_locale);
}

double num(std::string_view text, double def, double lo, double hi) {
    auto v = parse_number(text);
    if (!v || std::isnan(*v)) return def;
    return std::clamp(*v, lo, hi);
}

std::string one_decimal(double v) {
    // printf rounds the exact binary value, ties to even: the same as rounding to a tenth first.
    char buf[64];
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    locale_t old = uselocale(c_locale);
    std::snprintf(buf, sizeof buf, "%.1f", v);
    uselocale(old);
    std::string s = buf;
    if (s == "-0.0") s = "0.0";
    return s;
}

}  // namespace velkor
