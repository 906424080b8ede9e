// wire_identity: no crash on any bytes; identities carry their kind's prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/line_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto id = velkor::wire_identity(line)) {
        // The line's tag and the identity's prefix must name the same kind, so a v1 line with a
        // chat1: identity aborts. An hb1: identity is exactly 20 characters, 4 of prefix and 16
        // more.
        const bool ok = (line.starts_with("v1|") && id->starts_with("v1:")) ||
                        (line.starts_with("chat1|") && id->starts_with("chat1:")) ||
                        (line.starts_with("hb1|") && id->starts_with("hb1:") && id->size() == 20);
        if (!ok) std::abort();
    }
    return 0;
}
