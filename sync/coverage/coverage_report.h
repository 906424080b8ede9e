// The coverage report: a routing capture turned into a readable summary of who was heard,
// over how many repeater hops and how well, how each other station's messages reach this
// one, which expected stations stayed silent, what other traffic shares the channel, the
// adverts and path events heard, and which of this station's sends never came back.
//
// Pure text processing (no radio, no files, no clock beyond the capture's own timestamps);
// any thread. It never fails on its input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// `text` is the whole capture; `source` labels it (shown when not empty); `tents` are the
// stations expected to be heard (trimmed, blank ones ignored); `my_station` is this
// station's name, taken from the capture's sends when blank. Lines are joined by line
// feeds, without one at the end.
std::string build_coverage_report(std::string_view text, std::string_view source = {},
                                  const std::vector<std::string>& tents = {},
                                  std::string_view my_station = {});

}  // namespace velkor
