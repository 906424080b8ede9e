// The window's colours that more than one part shows.
#pragma once

namespace velkor {

// Hint text: the Net log's hint line, the Vail hint and the sidetone label of the key row.
inline constexpr const char* HINT_GREY = "#777777";

}  // namespace velkor
