// Texts of the key row: the pattern being keyed and the operator's speed.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// Rounds to the nearest whole number, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
// Values beyond +-1e9 give +-1e9 (a hand-edited setting can start the decoder at any speed, and
// converting a number beyond the integer's range is undefined); not a number gives 0.
long round_half_even(double value);

// The pattern label: the elements keyed so far, followed by "▮" while the key is down.
std::string pattern_text(std::string_view elems, bool key_is_down);

// The speed label: "Your speed ~%d WPM" with the speed rounded halves to even, shown within
// 0..999.
std::string speed_text(double wpm);

// The speed label in the paddle modes: "Keyer %d WPM", the keyer's set speed.
std::string keyer_speed_text(double wpm);

}  // namespace velkor
