// parse: no crash on any bytes, and every line that parses serialises back to an equal event.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/mesh_event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    try {
        velkor::MeshEvent e = velkor::parse(line);
        const std::string again = velkor::serialize(e);
        if (!(velkor::parse(again) == e)) std::abort();
        if (velkor::serialize(velkor::parse(again)) != again) std::abort();
    } catch (const velkor::MalformedLine&) {
    }
    if (velkor::unesc(velkor::esc(line)) != line) std::abort();
    return 0;
}
