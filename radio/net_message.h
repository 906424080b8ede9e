// One message for the operator, as the CW net link hands it over: net traffic heard on the
// channel, or a direct message to the radio. Plain data, copied between threads.
#pragma once

#include <cstdint>
#include <functional>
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

// What a CW net link reports, each on the link's loop thread.
struct NetLinkCallbacks {
    std::function<void(const NetMessage& message)> on_message;
    std::function<void(const std::string& line)> on_diag;
    std::function<void(const std::string& reason)> on_lost;
    // A repeater's copy of one of our own transmissions, heard in the receive log.
    std::function<void(const OwnCopy& copy)> on_own_copy;
    // The radio fell silent (false: a command went unanswered with nothing heard from it since)
    // or is heard again (true). Only changes are told, from the end of start() on.
    std::function<void(bool answering)> on_answering;
};

}  // namespace velkor
