#include "app/diag.h"

#include <cstdio>
#include <string>

namespace velkor {

void diag(std::string_view line) {
    // One write per line, so that lines from several threads never interleave.
    std::string s(line);
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

}  // namespace velkor
