// One message for the operator, as the CW net link hands it over: net traffic heard on the
// channel, or a direct message to the radio. Plain data, copied between threads.
#pragma once

#include <cstdint>
#include <string>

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
};

}  // namespace velkor
