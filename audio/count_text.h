// Counts in the player's log lines: "1 underflow", "3 underflows".
#pragma once

#include <cstdint>
#include <string>

namespace velkor {

inline std::string count_of(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace velkor
