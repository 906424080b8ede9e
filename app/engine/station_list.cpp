/*
 * Keeps the heard stations ordered by latest message, and words ages, hop counts and signal
 * readings for display. Each message takes its sender's entry out of the list, or starts a blank
 * one, updates it and puts it in front, so the message count survives the move and a call is
 * listed once.
 */
#include "app/engine/station_list.h"

#include <cmath>
#include <cstdio>

namespace velkor {

std::optional<std::size_t> StationList::heard(const HeardFrom& h) {
    Station s;
    std::optional<std::size_t> was;
    for (std::size_t i = 0; i < stations_.size(); ++i) {
        if (stations_[i].call == h.call) {
            was = i;
            s = std::move(stations_[i]);
            stations_.erase(stations_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    s.call = h.call;
    s.last_heard = clock_();
    ++s.messages;
    // The last message's path and signal; a message that came without them says nothing of them.
    s.hops = h.hops;
    s.snr = h.snr;
    s.rssi = h.rssi;
    stations_.insert(stations_.begin(), std::move(s));
    return was;
}

std::string ago_text(double seconds) {
    // Negated so that NaN also ends here and never reaches the cast; negative ages do too.
    if (!(seconds >= 10)) return "just now";
    const long s = static_cast<long>(std::floor(seconds));
    if (s < 60) return std::to_string(s) + " s ago";
    // Division drops the remainder: 119 s reads "1 min ago".
    if (s < 3600) return std::to_string(s / 60) + " min ago";
    return std::to_string(s / 3600) + " h ago";
}

std::string hops_text(std::optional<int> hops) {
    if (!hops) return {};
    if (*hops == 0) return "direct";
    return std::to_string(*hops) + (*hops == 1 ? " hop" : " hops");
}

std::string signal_text(std::optional<double> snr, std::optional<int> rssi) {
    std::string out;
    if (snr) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "SNR %.2f dB", *snr);
        out = buf;
    }
    // The two blanks are put in only when an SNR part precedes.
    if (rssi) out += (out.empty() ? "" : "  ") + std::string("RSSI ") + std::to_string(*rssi) + " dBm";
    return out;
}

}  // namespace velkor
