/*
 * Maps a link state to the words and colours of the status line, by plain switches that keep
 * nothing between calls. What detail holds depends on the kind: for Connected it is put where the
 * channel stands, for ConnectedWarning it is the warning, and for Lost and Reconnecting it is the
 * reason.
 */
#include "app/panels/link_status.h"

namespace velkor {

std::string link_status_text(const LinkState& s) {
    switch (s.kind) {
        case LinkKind::Offline:
            return "OFFLINE - loopback (no radio)";
        case LinkKind::NotConnected:
            return "Not connected";
        case LinkKind::NoAddress:
            return "Enter the radio's IP (WiFi) or COM port (USB)";
        case LinkKind::Connecting:
            return "Connecting to " + s.detail + " ...";
        case LinkKind::Choosing:
            return "Several MeshCore radios in range - choose yours";
        case LinkKind::Connected:
            return "CONNECTED as " + or_unknown(s.node) + " on '" + s.detail + "'  (others see you as " +
                   or_unknown(s.node) + ")";
        case LinkKind::ConnectedWarning:
            return "CONNECTED as " + or_unknown(s.node) + " - WARNING: " + s.detail;
        case LinkKind::NotAnswering:
            return "CONNECTED as " + or_unknown(s.node) + " - radio not answering";
        case LinkKind::ConnectFailed:
            return "Connect failed: " + s.detail;
        case LinkKind::Lost:
            return "CONNECTION LOST (" + s.detail + ") - press CONNECT";
        case LinkKind::Reconnecting:
            // A negative retry_in stands for a try under way and is not shown as a number; 0 still
            // counts as a wait and reads "next try in 0 s".
            if (s.retry_in < 0) return "CONNECTION LOST (" + s.detail + ") - trying to connect again ...";
            return "CONNECTION LOST (" + s.detail + ") - next try in " + std::to_string(s.retry_in) + " s";
    }
    // Reached only by a value outside the cases above, as each of them returns. A new kind needs a
    // case here and in link_status_colour, or its line is blank and grey.
    return {};
}

std::string link_status_colour(LinkKind kind) {
    switch (kind) {
        case LinkKind::Offline:
            return "#b06000";
        case LinkKind::NotConnected:
            return "#888888";
        case LinkKind::Connecting:
        case LinkKind::Choosing:
            return "#b08000";
        case LinkKind::Connected:
            return "#2a7a3a";
        case LinkKind::ConnectedWarning:
        case LinkKind::NotAnswering:
            return "#c06000";
        case LinkKind::NoAddress:
        case LinkKind::ConnectFailed:
        case LinkKind::Lost:
        case LinkKind::Reconnecting:
            return "#c03030";
    }
    return "#888888";
}

// Lit and Dark swap the same red between background and text, whatever the state. Over breaks out
// of the switch to the state's own colour, so a link that is Connected again by then ends in
// green.
std::pair<std::string, std::string> link_flash_colours(LinkFlash flash, const LinkState& state) {
    switch (flash) {
        case LinkFlash::Lit:
            return {"#ffffff", "#c03030"};
        case LinkFlash::Dark:
            return {"#c03030", ""};
        case LinkFlash::Over:
            break;
    }
    return {link_status_colour(state.kind), ""};
}

}  // namespace velkor
