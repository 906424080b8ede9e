// parse_heartbeat: no crash on any bytes; what it reads comes from a four-field hb1 line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/heartbeat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto hb = velkor::parse_heartbeat(line)) {
        if (!line.starts_with("hb1|")) std::abort();
        if (hb->station.find('|') != std::string::npos || hb->checksum.find('|') != std::string::npos)
            std::abort();
    }
    return 0;
}
