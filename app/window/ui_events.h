// The events other threads hand to the window thread, one struct per kind. The window's pump
// visits them with one handler per kind, so an event without a handler, or a handler for the
// wrong argument, does not compile.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "app/engine/link_events.h"
#include "radio/net_message.h"

namespace velkor {

// Reveal a hidden message of the Net log (its playback ended in "CW-Reveal after RX" mode).
struct RevealEvent {
    int index = 0;
};

// Run a function on the window thread (the completion of a looped-back piece, for one).
struct CallEvent {
    std::function<void()> fn;
};

// A message heard on the net, or a direct message to the operator.
struct RxEvent {
    NetMessage message;
};

// A repeater's copy of one of our own transmissions: counted on its sent line, never shown as
// traffic or played.
struct OwnCopyEvent {
    OwnCopy copy;
};

// The player's sound output has settled (its device opened, or the file back-ends took over):
// the sidetone label shows the player's text again.
struct SidetoneEvent {};

// LinkEvent: what the radio connection's workers and the link report (app/engine/link_events.h).
using UiEvent = std::variant<RevealEvent, CallEvent, RxEvent, SidetoneEvent, LinkEvent, OwnCopyEvent>;

// The kind's name for diagnostic lines.
inline const char* event_kind(const UiEvent& e) {
    struct Names {
        const char* operator()(const RevealEvent&) const { return "reveal"; }
        const char* operator()(const CallEvent&) const { return "call"; }
        const char* operator()(const RxEvent&) const { return "rx"; }
        const char* operator()(const SidetoneEvent&) const { return "sidetone"; }
        const char* operator()(const LinkEvent&) const { return "link"; }
        const char* operator()(const OwnCopyEvent&) const { return "own copy"; }
    };
    return std::visit(Names{}, e);
}

}  // namespace velkor
