/*
 * Turns what the radio transport sees and sends into text lines and appends them to the capture
 * file. The entry builders format their text and hand it to write(), which adds the time stamp.
 * Whole payloads go through mask_secrets before they are printed. Received packets are handled by
 * rx(), and event() leaves them out so that they are not recorded twice.
 */
#include "sync/meshcore/route_capture.h"

#include <array>
#include <fstream>

#include "common/repr.h"
#include "common/unicode.h"
#include "radio/meshcore/secret_mask.h"
#include "sync/meshcore/mesh_debug_log.h"

namespace velkor {

namespace {

// The signal and route fields, under every name a radio client may use for them.
constexpr std::array<std::string_view, 13> kKnownFields = {
    "snr",     "rssi",        "path",   "path_len", "hops",   "hop_count", "route",
    "channel", "channel_idx", "sender", "src",      "pubkey", "origin"};

// A text longer than `limit` characters, cut and marked with "..." before it is printed.
Value cut(const Value& v, std::size_t limit) {
    // The limit counts characters, not bytes, and the dots come on top: with a limit of 80, a text
    // of 80 stays whole and one of 81 becomes 83 long.
    if (!v.is_text() || char_count(v.as_text()) <= limit) return v;
    return Value(char_prefix(v.as_text(), limit) + "...");
}

}  // namespace

RouteCapture::RouteCapture(std::optional<std::string> path) {
    if (path) {
        std::string t = trim(*path);
        if (!t.empty()) path_ = std::move(t);
    }
}

void RouteCapture::write(std::string_view entry) const {
    // header() and subscribe_failed() rely on this check; the other writers also test first, which
    // spares them the formatting while paused.
    if (!capturing()) return;
    try {
        // Binary mode keeps the line end a single '\n' on Windows too.
        std::ofstream f(*path_, std::ios::app | std::ios::binary);
        if (!f) return;
        f << local_stamp() << "  " << entry << '\n';
    } catch (...) {
    }
}

void RouteCapture::header(int channel, std::string_view channel_name) const {
    write("=== routing log started  channel=" + std::to_string(channel) + " name=" + repr_text(channel_name) +
          " ===");
}

void RouteCapture::subscribe_failed(std::string_view error_text) const {
    write("route catch-all subscribe failed: " + std::string(error_text));
}

void RouteCapture::event(std::string_view kind_name, const Value& payload) const {
    if (!capturing()) return;
    // Upper-casing first makes the match independent of the case of the event name.
    if (to_upper(kind_name).find("RX_LOG") != std::string::npos) return;  // written by rx()
    write("[EVT " + std::string(kind_name) + "] " + repr(meshcore::mask_secrets(payload)));
}

void RouteCapture::tx(int channel, std::string_view line) const {
    if (!capturing()) return;
    write("[TX] channel=" + std::to_string(channel) + " | msg=" + repr(cut(Value(line), 80)));
}

void RouteCapture::rx(const Value& payload) const {
    if (!capturing()) return;
    if (!payload.is_record()) {
        write("[RX] payload=" + repr(meshcore::mask_secrets(payload)));
        return;
    }
    std::string known;
    // Fields appear in table order, not payload order: a payload holding rssi -90 and then snr 5
    // gives "snr=5 rssi=-90".
    for (auto name : kKnownFields) {
        if (const Value* v = payload.get(name)) {
            if (!known.empty()) known += ' ';
            known += std::string(name) + "=" + repr(*v);
        }
    }
    if (known.empty()) known = "(no known fields)";
    const Value* msg = payload.get("message");
    write("[RX] " + known + " | msg=" + repr(msg ? cut(*msg, 48) : Value()));
    write("[RX-RAW] " + repr(meshcore::mask_secrets(payload)));
}

}  // namespace velkor
