// What the radio connection reports for the Link frame: the kind of state the link is in, with
// its details, and which of the frame's buttons may be used. The Link panel turns a state into
// the status line's text and colour and the alert's flash into colours
// (app/panels/link_status.h); the engine names no text of the line and no colour.
//
// Plain values; any thread.
#pragma once

#include <string>

namespace velkor {

enum class LinkKind {
    Offline,           // the link choice is Offline
    NotConnected,      // a radio is chosen, no link, no connect (also after DISCONNECT)
    NoAddress,         // CONNECT with an empty address
    Connecting,        // detail: the address
    Choosing,          // a Bluetooth scan found several radios; the operator chooses one
    Connected,         // node: the node name; detail: the channel label
    ConnectedWarning,  // node: the node name; detail: the channel problem
    NotAnswering,      // connected, but the radio has left a health beat or a piece unanswered; node
    ConnectFailed,     // detail: the error text
    Lost,              // detail: the reason
    Reconnecting,      // lost, tries under way; detail: the reason; retry_in: seconds to the next
};

struct LinkState {
    LinkKind kind = LinkKind::NotConnected;
    std::string node;              // the radio's node name ("" when it reported none)
    std::string detail;            // as the kind says
    bool offline = false;          // the address, channel and CONNECT are not for use
    bool held = false;             // a link is held: the button disconnects
    bool connect_enabled = false;  // CONNECT / DISCONNECT may be pressed
    bool rename_enabled = false;   // SET RADIO NAME may be pressed
    bool fields_enabled = false;   // the address and channel may be edited (no link held or being made)
    int retry_in = -1;             // Reconnecting: seconds to the next try; -1 while one runs
};

// The lost-link alert's flash: lit (white on red), dark (red on the line's own background), or
// over (the state's own colour on the line's own background).
enum class LinkFlash { Lit, Dark, Over };

// A radio name as the operator reads it: "?" while the radio has not said.
std::string or_unknown(const std::string& s);

}  // namespace velkor
