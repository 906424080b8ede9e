// What the radio connection's worker threads and the link's loop thread report to the window
// thread. Each event carries the link it is about (except a loss, which applies to the link
// held when it is handled), so that a late result for a dropped link is recognised.
#pragma once

#include <memory>
#include <string>
#include <variant>

namespace velkor {

class RadioLink;

struct LinkConnected {
    std::shared_ptr<RadioLink> link;
};
struct LinkConnectFailed {
    std::string text;
};
struct LinkHealth {
    std::shared_ptr<RadioLink> link;
    bool answered = false;
};
struct LinkLost {
    std::string reason;
};
struct LinkRenamed {
    std::shared_ptr<RadioLink> link;
    bool ok = false;
    std::string message;
};

using LinkEvent = std::variant<LinkConnected, LinkConnectFailed, LinkHealth, LinkLost, LinkRenamed>;

}  // namespace velkor
