/*
 * Works out the timing bar's shapes from durations in milliseconds and a canvas size in pixels.
 * layout_bar fixes the width and time span first, because markers, rows and the live bar all get
 * their positions from x_of, which reads both. Row height follows from the number of elements, and
 * the right margin holds the letter or its pattern.
 */
#include "app/keying/timing_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velkor {

namespace {

// Milliseconds as the bar prints them: truncated toward zero.
// Beyond +-1e9 ms the value is clamped: converting a number beyond the integer's range is
// undefined, and a decoder started from a hand-edited speed can hold such values.
long ms_int(double ms) {
    // A NaN would pass through clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(ms)) return 0;
    return static_cast<long>(std::trunc(std::clamp(ms, -1e9, 1e9)));
}

std::string with_ms(const char* fmt, const std::string& prefix, double ms) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, prefix.c_str(), ms_int(ms));
    return buf;
}

BarMarker marker(const BarGeometry& g, double ms, const char* colour, double on, double off,
                 const std::string& name) {
    BarMarker m;
    m.x = g.x_of(ms);
    m.y0 = BarGeometry::TOP;
    m.y1 = g.h - BarGeometry::BOTTOM;
    m.colour = colour;
    m.dash_on = on;
    m.dash_off = off;
    m.label.text = with_ms("%s %ld", name, ms);
    m.label.x = m.x;
    m.label.y = g.h - BarGeometry::BOTTOM + 3;
    m.label.anchor = Anchor::North;
    m.label.points = 8;
    m.label.colour = colour;
    return m;
}

}  // namespace

double BarGeometry::x_of(double ms) const {
    // Written as a negation so that a NaN span is caught along with zero and negative ones, before
    // the division.
    if (!(span_ms > 0)) return LEFT;
    const double clamped = std::clamp(ms, 0.0, span_ms);
    // With a width of 400 and a span of 300 ms the plot is 300 pixels wide, so 150 ms lands at x =
    // 160.
    return LEFT + (w - LEFT - RIGHT) * clamped / span_ms;
}

std::string row_colour(const BarElem& e) {
    // For a threshold of 120 ms the margin is 18 ms: an element of 110 ms is orange, while one of
    // 90 ms takes its dit or dah colour.
    if (std::fabs(e.duration_ms - e.threshold_ms) < BarGeometry::NEAR * e.threshold_ms) return BAR_ORANGE;
    return e.element == "-" ? BAR_BLUE : BAR_GREEN;
}

BarGeometry layout_bar(const BarInput& in) {
    BarGeometry g;
    g.w = std::max(BarGeometry::MIN_WIDTH, in.width);
    g.h = in.height;

    const double dit = in.dit_ms;
    const double thresh = in.threshold_ms;
    const double target = 3.0 * dit;

    double longest = 0;
    for (const auto& r : in.rows) longest = std::max(longest, r.duration_ms);
    if (in.live_ms) longest = std::max(longest, *in.live_ms);
    // Leaves room beyond the dah target and the longest element. A dit of 60 ms and a longest
    // element of 200 ms give 225 and 220, so the minimum of 300 applies; a dit of 100 ms gives
    // 375.
    g.span_ms = std::max({1.25 * target, 1.1 * longest, BarGeometry::MIN_SPAN_MS});

    g.markers.push_back(marker(g, dit, BAR_GREEN, 2, 3, "dit"));
    g.markers.push_back(marker(g, thresh, BAR_RED, 5, 3, "threshold"));
    g.markers.push_back(marker(g, target, BAR_BLUE, 2, 3, "3x dit"));

    const std::size_t n = in.rows.size() + (in.live_ms ? 1 : 0);
    // Counting at least four rows keeps the height steady until a fifth arrives. At a height of
    // 96, 66 pixels are shared: four rows get 16.5 each and eight get 8.25.
    g.row_height =
        (g.h - BarGeometry::TOP - BarGeometry::BOTTOM - 4) / static_cast<double>(std::max<std::size_t>(n, 4));
    g.bar_height = std::max(4.0, g.row_height - 3);

    for (std::size_t i = 0; i < in.rows.size(); ++i) {
        const BarElem& e = in.rows[i];
        const double y = BarGeometry::TOP + static_cast<double>(i) * g.row_height;
        BarRow row;
        row.rect = {BarGeometry::LEFT, y, g.x_of(e.duration_ms), y + g.bar_height, row_colour(e)};
        row.label.text = with_ms("%s %ld", e.element, e.duration_ms);
        row.label.x = row.rect.x1 + 4;
        row.label.y = y + g.bar_height / 2;
        row.label.anchor = Anchor::West;
        row.label.points = 8;
        row.label.colour = "#444444";
        g.rows.push_back(std::move(row));
    }
    if (in.live_ms) {
        // The live bar takes the slot after the finished rows, which n has already counted.
        const double y = BarGeometry::TOP + static_cast<double>(in.rows.size()) * g.row_height;
        g.live = BarRect{BarGeometry::LEFT, y, g.x_of(*in.live_ms), y + g.bar_height, BAR_GREY};
    }

    std::string so_far;
    for (const auto& r : in.rows) so_far += r.element;
    const double cx = g.w - BarGeometry::RIGHT / 2;
    const double mid = (g.h - BarGeometry::BOTTOM) / 2;
    // An ended letter is shown large with its pattern beneath; before that the pattern takes the
    // large place, and with no elements both stay unset.
    if (!in.letter.empty()) {
        g.big = BarText{in.letter, cx, mid - 6, Anchor::Centre, "Consolas", 22, true, "#222222"};
        g.pattern = BarText{so_far, cx, mid + 16, Anchor::Centre, "Consolas", 10, false, "#666666"};
    } else if (!so_far.empty()) {
        g.big = BarText{so_far, cx, mid - 6, Anchor::Centre, "Consolas", 14, true, "#999999"};
    }

    g.legend = BarText{
        "orange = near threshold", g.w - 4, g.h - 3, Anchor::SouthEast, "Consolas", 7, false, "#999999"};
    return g;
}

}  // namespace velkor
