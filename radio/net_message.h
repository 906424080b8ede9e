// One message for the operator, as the CW net link hands it over: net traffic heard on the
// channel, or a direct message to the radio. Plain data, copied between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkor {

struct NetMessage {
    // The sender's name ("?" when the text named none); for a direct message the sender's key
    // prefix in hex, which is all the radio's message frame tells.
    std::string sender;
    std::string text;
    // A direct message to this radio, not traffic of the net.
    bool direct = false;
    // Waiting in the radio's queue from before the connect: shown with the sender's time, not
    // played unless asked for.
    bool earlier = false;
    // Unix seconds as the sender's radio stamped the message (0: not known).
    std::uint32_t sender_timestamp = 0;
    // The transmission's identity, the same for every copy (0 for a direct message).
    std::uint32_t msg_hash = 0;
    // How the first copy came, when the radio said: hops travelled (0: direct) and its signal.
    std::optional<int> hops{};
    std::optional<double> snr{};
    std::optional<int> rssi{};
};

// A copy of this station's own transmission that came back through the mesh (a repeater sent
// it on): never traffic for the operator, only a sign of who heard it. Plain data.
struct OwnCopy {
    std::uint32_t msg_hash = 0;
    std::vector<std::uint8_t> path{};  // the hops' hashes, first hop first
    int path_hash_size = 1;            // bytes of one hop's hash
    std::optional<double> snr{};
    std::optional<int> rssi{};
};

}  // namespace velkor
