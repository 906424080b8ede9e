// Diagnostic lines on standard output: "[TAG] text", one line per call, flushed at once.
#pragma once

#include <string_view>

namespace velkor {

void diag(std::string_view line);

}  // namespace velkor
