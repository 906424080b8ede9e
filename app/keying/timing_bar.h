// The timing bar's drawing, worked out as plain shapes: the painter only draws what this gives.
//
// Every element of the letter being keyed is a horizontal bar whose length is its duration, drawn
// against three dashed markers: the dit average, the classification threshold and the dah target
// (three dits). Coordinates are pixels with the origin at the top left of the canvas.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velkor {

// One classified element as the decoder reported it.
struct BarElem {
    std::string element;  // "." or "-"
    double duration_ms = 0;
    double threshold_ms = 0;  // the threshold in force when it was classified
};

// What the drawing is made from.
struct BarInput {
    double width = 0;    // the canvas's current width
    double height = 96;  // its configured height
    double dit_ms = 0;
    double threshold_ms = 0;
    std::vector<BarElem> rows;
    std::optional<double> live_ms;  // duration of the element being keyed, while the key is down
    std::string letter;             // the letter that has ended, or empty
};

enum class Anchor { Centre, North, West, SouthEast };

struct BarText {
    std::string text;
    double x = 0, y = 0;
    Anchor anchor = Anchor::Centre;
    std::string family = "Consolas";
    int points = 8;
    bool bold = false;
    std::string colour;
};

struct BarMarker {
    double x = 0;
    double y0 = 0, y1 = 0;
    std::string colour;
    double dash_on = 0, dash_off = 0;
    BarText label;
};

struct BarRect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string colour;
};

struct BarRow {
    BarRect rect;
    BarText label;
};

struct BarGeometry {
    static constexpr double MIN_WIDTH = 400;
    static constexpr double LEFT = 10, RIGHT = 90, TOP = 6, BOTTOM = 20;
    static constexpr double MIN_SPAN_MS = 300;
    static constexpr double NEAR = 0.15;  // within 15 % of its threshold an element is a near call

    double w = 0, h = 0;
    double span_ms = 0;
    double row_height = 0, bar_height = 0;
    std::vector<BarMarker> markers;  // dit average, threshold, dah target
    std::vector<BarRow> rows;
    std::optional<BarRect> live;
    std::optional<BarText> big;      // the ended letter, or the pattern so far
    std::optional<BarText> pattern;  // under an ended letter: its pattern
    BarText legend;

    // x position of a duration; durations beyond the span sit at the right edge of the plot.
    double x_of(double ms) const;
};

inline constexpr const char* BAR_GREEN = "#3a9a4a";
inline constexpr const char* BAR_RED = "#d03030";
inline constexpr const char* BAR_BLUE = "#3a6ac8";
inline constexpr const char* BAR_ORANGE = "#e08a00";
inline constexpr const char* BAR_GREY = "#aaaaaa";
inline constexpr const char* BAR_BACKGROUND = "#fafafa";
inline constexpr const char* BAR_BORDER = "#cccccc";

// The colour of one element's row: orange for a near call, else green (dit) or blue (dah).
std::string row_colour(const BarElem& e);

BarGeometry layout_bar(const BarInput& in);

}  // namespace velkor
