// What the window needs of a connected CW net link. The radio connection provides the real one;
// until a link is connected the window holds none.
#pragma once

#include <string>

namespace velkor {

class NetLink {
public:
    virtual ~NetLink() = default;
    // The radio's node name as it reports it (may be empty).
    virtual std::string node_name() const = 0;
    // Queues one channel message for the radio and returns at once.
    virtual void send(const std::string& text) = 0;
    virtual void set_raw_debug(bool on) = 0;
    // Disconnects and stops the link; may block for a while.
    virtual void stop() = 0;
};

}  // namespace velkor
