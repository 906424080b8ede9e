// What the window needs of a connected CW net link. The radio connection provides the real one;
// until a link is connected the window holds none.
//
// Threads: the window thread calls every member. node_name() and set_raw_debug() read or write a
// single value shared with the link's loop thread and never block; send() only queues the text
// for the loop thread and returns at once; stop() blocks (disconnect, loop stopped, thread
// joined, each bounded by the link), so the window calls it only while closing or from a worker
// thread of its own.
#pragma once

#include <string>

#include "sync/send_result.h"

namespace velkor {

class NetLink {
public:
    virtual ~NetLink() = default;
    // The radio's node name as it reports it (may be empty).
    virtual std::string node_name() const = 0;
    // Queues one channel message for the radio and returns at once; `done` (may be empty) is
    // told on the link's thread what became of it (see SendResult).
    virtual void send(const std::string& text, SendDone done) = 0;
    virtual void set_raw_debug(bool on) = 0;
    // Disconnects and stops the link; blocks for a while.
    virtual void stop() = 0;
};

}  // namespace velkor
