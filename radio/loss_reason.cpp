#include "radio/loss_reason.h"

namespace velkor {

namespace {

// What a link of one kind is called when it ends ("tcp", "serial", "ble").
std::string_view loss_connection_of(std::string_view kind) {
    if (kind == "serial") return "the radio's serial port";
    if (kind == "ble") return "the Bluetooth connection to the radio";
    return "the connection to the radio";
}

}  // namespace

std::string loss_reason(std::string_view code) {
    // Commands in a row went unanswered: the radio is there no more, though its socket is.
    if (code == "tcp_no_response") return "radio stopped answering";
    // Only this program's own close says so; a loss report of it is not expected to be shown.
    if (code == "manual_disconnect") return "the connection was closed here";
    const std::size_t cut = code.find('_');
    if (cut != std::string_view::npos) {
        const std::string_view kind = code.substr(0, cut);
        const std::string_view what = code.substr(cut + 1);
        if (what == "disconnect") {
            // An orderly end from the far side: the radio (or, over Bluetooth, the radio gone out
            // of reach or switched off).
            if (kind == "ble") return "the Bluetooth connection to the radio dropped";
            if (kind == "serial") return "the radio's serial port closed (unplugged?)";
            return "the radio closed the connection";
        }
        if (what == "transport_lost") return std::string(loss_connection_of(kind)) + " broke";
        if (what.starts_with("write_failed")) {
            std::string words = std::string(loss_connection_of(kind)) + " failed while sending";
            const std::size_t colon = what.find(": ");
            if (colon != std::string_view::npos) words += " (" + std::string(what.substr(colon + 2)) + ")";
            return words;
        }
    }
    if (code.empty()) return "the connection to the radio ended";
    return "the connection to the radio ended (" + std::string(code) + ")";
}

}  // namespace velkor
