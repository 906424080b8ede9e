// What the radio connection's worker threads and the link's loop thread report to the window
// thread. Each event carries the link it is about, so that a late result or report for a
// dropped link is recognised. A loss report comes from the link's own loop thread and holds it
// weakly: the last owner of a link must never be its own loop.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "radio/ble/ble_port.h"

namespace velkor {

class PinQuestion;
class RadioLink;

struct LinkConnected {
    std::shared_ptr<RadioLink> link;
};
struct LinkConnectFailed {
    std::string text;
    // The link that did not connect (a cancelled try's late failure is told apart by it). Held
    // weakly: an event nobody drains must not keep the link, whose callbacks hold the queue.
    std::weak_ptr<RadioLink> link;
    // A Bluetooth scan found these radios and none was named: the operator chooses.
    std::vector<ble::BleRadio> radios;
    // Trying again does not mend it until the operator acts (no adapter, pairing refused or
    // cancelled, a wrong PIN): reconnect tries end.
    bool lasting = false;
};
// The pairing of a connect under way asks for the radio's PIN.
struct LinkPinAsked {
    std::shared_ptr<PinQuestion> question;
};
struct LinkHealth {
    std::shared_ptr<RadioLink> link;
    bool answered = false;
};
struct LinkLost {
    std::weak_ptr<RadioLink> link;
    std::string reason;
};
// The link's radio fell silent or is heard again (from the link's loop thread: held weakly).
struct LinkAnswering {
    std::weak_ptr<RadioLink> link;
    bool answering = true;
};
struct LinkRenamed {
    std::shared_ptr<RadioLink> link;
    bool ok = false;
    std::string message;
};

using LinkEvent = std::variant<LinkConnected, LinkConnectFailed, LinkPinAsked, LinkHealth, LinkLost,
                               LinkAnswering, LinkRenamed>;

}  // namespace velkor
