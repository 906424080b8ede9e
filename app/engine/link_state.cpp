#include "app/engine/link_state.h"

namespace velkor {

std::string or_unknown(const std::string& s) {
    return s.empty() ? "?" : s;
}

}  // namespace velkor
