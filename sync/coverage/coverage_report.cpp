/*
 * Turns the text of one routing capture into a plain-text coverage report. build_coverage_report
 * parses the capture, settles which station is its own, then sorts each reception once into own
 * echoes, peers or other traffic. The add_ helpers each append a section to one shared list of
 * lines, which is joined at the end, so the order of the calls is the order of the report.
 * Receptions are passed around as pointers, and map keys are views into their strings, so the
 * parsed capture must stay alive and unchanged until the report is built.
 */
#include "sync/coverage/coverage_report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "common/repr.h"
#include "common/unicode.h"
#include "sync/coverage/capture_message.h"
#include "sync/coverage/capture_reader.h"
#include "sync/coverage/echo_check.h"

namespace velkor {

namespace {

// These limits shorten only what is listed. Section totals still count every entry, and a closing
// "more" line gives the number left out. The text limits are in characters, not bytes.
constexpr std::size_t MAX_EVENTS_LISTED = 20;
constexpr std::size_t EVENT_TEXT_CHARS = 100;
constexpr std::size_t MAX_UNECHOED_LISTED = 25;
constexpr std::size_t UNECHOED_TEXT_CHARS = 60;

// Formats into a stack buffer first and allocates a larger one only when the result does not fit.
// A formatting error gives an empty string. The attribute lets the compiler check arguments
// against the format, so formats should stay literals.
[[gnu::format(printf, 1, 2)]] std::string fmt(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a possible second pass needs its own copy. Both paths
    // out must end that copy.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    if (n < 0) {
        va_end(again);
        return out;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else {
        // vsnprintf also writes a terminating zero, hence one byte more than n; the second resize
        // drops it again. A result of exactly 256 characters already takes this path, because the
        // small buffer holds 255 plus the zero.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

// Left-aligned in `width` characters (not bytes); a longer text is never cut.
std::string pad(std::string_view s, std::size_t width) {
    std::string out(s);
    // Counting bytes would misalign names with accents: "Zoé" is 4 bytes but 3 characters, so a
    // width of 6 needs 3 spaces, not 2.
    const std::size_t n = char_count(s);
    if (n < width) out.append(width - n, ' ');
    return out;
}

// Minimum, mean and maximum of a series; the sum is compensated so that a long capture's
// mean does not drift.
class Stats {
public:
    void add(double x) {
        // The first value must seed both limits. Starting from the initial 0, a series of negative
        // readings such as -9.5 and -4.0 would report a maximum of 0.
        if (n_ == 0 || x < min_) min_ = x;
        if (n_ == 0 || x > max_) max_ = x;
        const double t = sum_ + x;
        // The part of the smaller operand that rounding loses is recovered by subtracting from the
        // larger one first. With a sum of 1e16 and x = 1, t stays 1e16 and comp_ gains the missing
        // 1.
        if (std::fabs(sum_) >= std::fabs(x))
            comp_ += (sum_ - t) + x;
        else
            comp_ += (x - t) + sum_;
        sum_ = t;
        ++n_;
    }
    // An absent reading is skipped rather than counted as zero, so the mean covers only receptions
    // that carried the value.
    void add(const std::optional<double>& x) {
        if (x) add(*x);
    }
    bool any() const { return n_ > 0; }
    double min() const { return min_; }
    double max() const { return max_; }
    // Call only after any() has returned true; with no values this divides zero by zero.
    double mean() const {
        // An infinite reading makes the compensation infinity minus infinity, which is not a
        // number, so an infinite sum is used without it.
        const double total = std::isfinite(sum_) ? sum_ + comp_ : sum_;
        return total / static_cast<double>(n_);
    }

private:
    double min_ = 0, max_ = 0, sum_ = 0, comp_ = 0;
    std::size_t n_ = 0;
};

using Receptions = std::vector<const CaptureReception*>;

// "  SNR a/b/c  RSSI d/e/f", each part only when the list has such values.
std::string signal_summary(const Receptions& rx) {
    // SNR and RSSI are gathered independently, so a reception with only one of them still counts
    // for that one. The result is empty when neither occurs, which lets callers append it
    // unconditionally.
    Stats snr, rssi;
    for (const CaptureReception* r : rx) {
        snr.add(r->snr);
        rssi.add(r->rssi);
    }
    std::string out;
    if (snr.any()) out += fmt("  SNR %.1f/%.1f/%.1f", snr.min(), snr.mean(), snr.max());
    if (rssi.any()) out += fmt("  RSSI %.0f/%.0f/%.0f", rssi.min(), rssi.mean(), rssi.max());
    return out;
}

// A message is the same message when heard again: by its hash when it has one, else by its
// text. Hashes and texts are kept apart, so a text that reads like a hash is not one.
template <typename T>
struct ByMessage {
    // The keys are views into the receptions' own strings, so those receptions must outlive the
    // map and stay where they are.
    std::unordered_map<std::string_view, T> by_hash, by_text;
    // Creates a default entry on first sight of a message, as a standard map does. Summary
    // receptions have no hash and are therefore matched by text.
    T& operator[](const CaptureReception& r) {
        return r.msg_hash ? by_hash[*r.msg_hash] : by_text[r.message];
    }
    std::size_t size() const { return by_hash.size() + by_text.size(); }
    template <typename F>
    void each(F f) const {
        // The visiting order is unspecified, so f must not depend on it.
        for (const auto& [k, v] : by_hash) f(v);
        for (const auto& [k, v] : by_text) f(v);
    }
};

std::string plural(std::size_t n) {
    return n == 1 ? "" : "s";
}

// A station given by the caller wins. Otherwise the station named most often in the capture's own
// sends is taken, and the result is empty when no send names one.
std::string own_station_of(std::string_view given, const std::vector<CaptureSend>& sends) {
    std::string own = trim(given);
    if (!own.empty()) return own;
    std::vector<std::pair<std::string, std::size_t>> counts;  // first-seen order breaks ties
    for (const CaptureSend& s : sends) {
        std::string st = station_of(s.message);
        if (st.empty()) continue;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == st; });
        if (it == counts.end())
            counts.emplace_back(std::move(st), 1);
        else
            ++it->second;
    }
    std::size_t best = 0;
    for (const auto& [st, n] : counts) {
        // Strictly greater keeps the earliest station on a tie: sends from A, B, B, A count 2 each
        // and give A.
        if (n > best) {
            best = n;
            own = st;
        }
    }
    return own;
}

// Belongs to one message, not one reception: the flags add up over every copy heard, and both set
// means that it arrived both ways.
struct HeardVia {
    bool direct = false;    // heard with no repeater path
    bool repeater = false;  // heard through a repeater
};

struct Peer {
    // Every reception, repeats included, while messages below holds one entry per distinct
    // message. Signal figures come from the former and message counts from the latter.
    Receptions rx;
    ByMessage<HeardVia> messages;
    std::set<std::string_view> paths;  // repeater paths, text order
};

// Works on all receptions, other traffic included, and counts physical packets rather than
// distinct messages.
void add_hop_and_path_lines(std::vector<std::string>& out, const Receptions& rx) {
    std::size_t direct = 0, one = 0, more = 0;
    for (const CaptureReception* r : rx) {
        if (r->path_len <= 0)
            ++direct;  // a negative length cannot be read: it counts as none
        else if (r->path_len == 1)
            ++one;
        else
            ++more;
    }
    out.push_back(fmt("  Direct (0 hops):     %zu", direct));
    out.push_back(fmt("  Via 1 repeater hop:  %zu", one));
    out.push_back(fmt("  Via 2+ hops:         %zu", more));
    out.push_back("");

    out.push_back("BY PATH (repeater hash):");
    // Ordered by hop count as a number and then by path text, so the shortest routes come first
    // and the same capture gives the same listing.
    std::map<std::pair<std::int64_t, std::string_view>, Receptions> groups;
    for (const CaptureReception* r : rx) groups[{r->path_len, r->path}].push_back(r);
    for (const auto& [key, members] : groups) {
        const auto& [len, path] = key;
        // Length 2 with path "a1b2" reads "via a1b2 (2 hops)", 17 characters, which pad then fills
        // to 20. The cast to long long makes the argument match %lld whatever type int64_t is on
        // the platform.
        const std::string label =
            (len == 0 || path.empty())
                ? std::string("direct (0 hop)")
                : "via " + std::string(path) +
                      fmt(" (%lld hop%s)", static_cast<long long>(len), len == 1 ? "" : "s");
        Stats snr, rssi;
        for (const CaptureReception* r : members) {
            snr.add(r->snr);
            rssi.add(r->rssi);
        }
        std::string line = "  " + pad(label, 20) + fmt(" pkts=%-4zu", members.size());
        if (snr.any()) line += fmt(" SNR %.1f/%.1f/%.1f", snr.min(), snr.mean(), snr.max());
        if (rssi.any()) line += fmt(" RSSI %.0f/%.0f/%.0f", rssi.min(), rssi.mean(), rssi.max());
        out.push_back(std::move(line));
    }
    out.push_back("  (min/avg/max; SNR in dB, RSSI in dBm)");
    out.push_back("");
}

void add_signal_lines(std::vector<std::string>& out, const Receptions& rx) {
    Stats snr, rssi;
    const CaptureReception* weakest = nullptr;
    for (const CaptureReception* r : rx) {
        snr.add(r->snr);
        rssi.add(r->rssi);
        // Strictly less keeps the earliest reception among equal lows. Receptions without SNR are
        // passed over, so weakest always has a value to compare and print.
        if (r->snr && (!weakest || *r->snr < *weakest->snr)) weakest = r;
    }
    // This return also protects the lines below: weakest is set exactly when at least one SNR was
    // read. A capture with RSSI alone therefore gets no signal section.
    if (!snr.any()) return;
    out.push_back("SIGNAL:");
    out.push_back(fmt("  SNR  %.1f to %.1f dB  (avg %.1f)", snr.min(), snr.max(), snr.mean()));
    if (rssi.any())
        out.push_back(fmt("  RSSI %.0f to %.0f dBm (avg %.0f)", rssi.min(), rssi.max(), rssi.mean()));
    // The weakest reception may lack an RSSI even when others have one, so its own value is tested
    // rather than rssi.any().
    const std::string weak_rssi = weakest->rssi ? repr_real(*weakest->rssi) : std::string("None");
    out.push_back(fmt("  Weakest: SNR %.1f dB, RSSI %s dBm at ", *weakest->snr, weak_rssi.c_str()) +
                  std::string(weakest->ts) + " via " +
                  std::string(weakest->path.empty() ? "direct" : weakest->path));
    out.push_back("");
}

void add_peer_block(std::vector<std::string>& out, const std::string& station, const Peer& peer) {
    std::size_t n_direct = 0, n_repeater = 0, n_both = 0;
    // build_coverage_report sets a flag as soon as it creates an entry, so no entry has both flags
    // clear and the last branch means repeater only.
    peer.messages.each([&](const HeardVia& v) {
        if (v.direct && v.repeater)
            ++n_both;
        else if (v.direct)
            ++n_direct;
        else
            ++n_repeater;
    });
    // Receptions are grouped by how their message was heard overall. A message heard once directly
    // and twice through a repeater adds 1 to n_both, one reception to both_direct and two to
    // both_repeater.
    Receptions direct_only, repeater_only, both_direct, both_repeater;
    for (const CaptureReception* r : peer.rx) {
        // The lookup inserts nothing, because each reception in peer.rx was entered into messages
        // when the peer was filled. The cast is needed only because operator[] is not const; keep
        // the two in step.
        const HeardVia& v = const_cast<Peer&>(peer).messages[*r];
        if (v.direct && v.repeater)
            (r->path.empty() ? both_direct : both_repeater).push_back(r);
        else if (v.direct)
            direct_only.push_back(r);
        else
            repeater_only.push_back(r);
    }
    std::string paths;
    // Puts a slash before each path except the first, giving for example "a1/b2" in text order.
    for (std::string_view p : peer.paths) (paths += paths.empty() ? "" : "/") += p;
    const std::string repeater_label =
        "Repeater only" + (paths.empty() ? std::string() : " [" + paths + "]") + ":";

    out.push_back(fmt("  From %s - %zu message(s):", station.c_str(), peer.messages.size()));
    out.push_back("     " + pad("Direct only:", 20) + fmt("%3zu", n_direct) + signal_summary(direct_only));
    out.push_back("     " + pad(repeater_label, 20) + fmt("%3zu", n_repeater) +
                  signal_summary(repeater_only));
    out.push_back("     " + pad("Both paths:", 20) + fmt("%3zu", n_both));
    if (n_both != 0) {
        auto or_none = [](const Receptions& rx) {
            // signal_summary starts with two spaces meant for appending to a label; trim removes
            // them here, where the text follows its own label.
            std::string s = trim(signal_summary(rx));
            return s.empty() ? std::string("(no signal)") : s;
        };
        out.push_back("        via direct:  " + or_none(both_direct));
        out.push_back("        via repeater: " + or_none(both_repeater));
    }
    out.push_back("");
}

void add_tent_lines(std::vector<std::string>& out, const std::string& own, const Receptions& own_rx,
                    const std::map<std::string, Peer>& peers, const std::vector<std::string>& tents) {
    out.push_back("PER-TENT COVERAGE (how each tent's messages reach you):");
    // With no own station, build_coverage_report files every sync message that names a station
    // under peers, so the blocks below may include this node's own echoes.
    if (own.empty()) {
        out.push_back("  (Own station unknown - can't separate your own echoes.)");
    } else if (own_rx.empty()) {
        out.push_back(fmt("  This node = station '%s'.", own.c_str()));
    } else {
        ByMessage<bool> unique;
        for (const CaptureReception* r : own_rx) unique[*r] = true;
        out.push_back(
            fmt("  This node = station '%s'.  Your own sends echoed back: %zu reception(s), %zu unique "
                "(all via repeater).",
                own.c_str(), own_rx.size(), unique.size()));
    }
    out.push_back("");

    std::vector<std::string> silent;
    for (const std::string& t : tents) {
        std::string name = trim(t);
        // Names are compared exactly after trimming, so an expected tent must be spelled as in its
        // messages. This node and tents already heard are not gaps.
        if (name.empty() || name == own || peers.count(name) != 0) continue;
        silent.push_back(std::move(name));
    }
    if (peers.empty() && silent.empty()) {
        out.push_back("  (No peer tents heard yet.)");
        return;
    }
    // Heard stations come in text order from the map; silent ones follow in the order the caller
    // gave.
    for (const auto& [station, peer] : peers) add_peer_block(out, station, peer);
    for (const std::string& name : silent) {
        out.push_back(fmt("  From %s:  SILENT - expected but not heard (gap)", name.c_str()));
        out.push_back("");
    }
}

void add_other_traffic(std::vector<std::string>& out, const Receptions& other) {
    out.push_back(fmt("OTHER TRAFFIC ON THIS CHANNEL: %zu packet(s)", other.size()));
    if (other.empty()) {
        out.push_back("  (none - everything heard was Corvane's.)");
        return;
    }
    out.push_back("  Not Corvane messages. They can't affect your data, but they");
    out.push_back("  share the airtime with your check-ins.");
    struct Device {
        std::string name;
        std::size_t count = 0;
        Stats snr;
    };
    std::vector<Device> devices;
    // Holds positions in devices rather than pointers, because the vector may move its elements as
    // it grows. The positions stop being valid once devices is sorted below, so the index must not
    // be used after that.
    std::unordered_map<std::string, std::size_t> index;
    for (const CaptureReception* r : other) {
        std::string name = device_of(r->message);
        // Messages without a usable sender name share a single row, so its count may cover several
        // devices.
        if (name.empty()) name = "(unnamed device)";
        auto [it, fresh] = index.try_emplace(name, devices.size());
        if (fresh) devices.push_back({name, 0, {}});
        Device& d = devices[it->second];
        ++d.count;
        d.snr.add(r->snr);
    }
    // The stable sort leaves devices with equal counts in the order they were first heard.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const Device& a, const Device& b) { return a.count > b.count; });
    for (const Device& d : devices) {
        std::string line = "    " + pad(d.name, 24) + fmt(" %zu packet(s)", d.count);
        if (d.snr.any()) line += fmt("   SNR %.1f/%.1f/%.1f", d.snr.min(), d.snr.mean(), d.snr.max());
        out.push_back(std::move(line));
    }
}

void add_events(std::vector<std::string>& out, const std::vector<CaptureEvent>& events) {
    out.push_back(fmt("ADVERTS / PATH EVENTS: %zu", events.size()));
    if (events.empty()) {
        out.push_back("  (none - press Advertise on each repeater during a capture to");
        out.push_back("   see whether adverts + SNR surface here.)");
        return;
    }
    for (std::size_t i = 0; i < events.size() && i < MAX_EVENTS_LISTED; ++i)
        out.push_back("  " + std::string(events[i].ts) + "  " +
                      char_prefix(events[i].text, EVENT_TEXT_CHARS));
    if (events.size() > MAX_EVENTS_LISTED)
        out.push_back(fmt("  ... (%zu more)", events.size() - MAX_EVENTS_LISTED));
}

void add_echo_check(std::vector<std::string>& out, const std::vector<CaptureSend>& sends,
                    const Receptions& pool) {
    const std::vector<const CaptureSend*> missing = sends_without_echo(sends, pool);
    out.push_back("COVERAGE (TX echo check):");
    // The echoed count is an unsigned subtraction, so it relies on missing being a subset of
    // sends.
    out.push_back(fmt("  Sends: %zu   Echoed back (relayed): %zu   No echo: %zu", sends.size(),
                      sends.size() - missing.size(), missing.size()));
    if (!missing.empty()) {
        out.push_back("  Sends with no echo (possible out-of-range moments):");
        for (std::size_t i = 0; i < missing.size() && i < MAX_UNECHOED_LISTED; ++i)
            out.push_back("    " + std::string(missing[i]->ts) + "  " +
                          char_prefix(missing[i]->message, UNECHOED_TEXT_CHARS));
        if (missing.size() > MAX_UNECHOED_LISTED)
            out.push_back(fmt("    ... (%zu more)", missing.size() - MAX_UNECHOED_LISTED));
    }
    out.push_back("  (A send that never comes back = no repeater/peer heard it there.");
    out.push_back("   On a site walk, unechoed bursts mark weak-coverage spots.)");
}

}  // namespace

std::string build_coverage_report(std::string_view text, std::string_view source,
                                  const std::vector<std::string>& tents, std::string_view my_station) {
    // Owns the receptions that the pointers and views below refer to, while sends, events and
    // timestamps remain views into text. Both must last until the report is joined.
    const Capture cap = read_capture(text);
    // A capture holds both lines for every packet; the summaries serve only captures
    // written without raw lines.
    const std::vector<CaptureReception>& chosen = cap.raw.empty() ? cap.summary : cap.raw;
    // Must be settled before the loop below, which uses it to tell own echoes from peers.
    const std::string own = own_station_of(my_station, cap.sends);

    Receptions all, own_rx, other, with_message;
    std::map<std::string, Peer> peers;
    std::size_t peer_count = 0;
    all.reserve(chosen.size());
    for (const CaptureReception& r : chosen) {
        all.push_back(&r);
        // Collected for every kind of traffic, since it becomes the pool of the echo check when
        // the own station is unknown.
        if (!r.message.empty()) with_message.push_back(&r);
        if (!is_sync_message(r.message)) {
            other.push_back(&r);
            continue;
        }
        std::string st = station_of(r.message);
        // A sync message that names no station counts toward the received total and the hop and
        // signal sections, but toward neither own echoes, peers nor other traffic.
        if (st.empty()) continue;
        if (!own.empty() && st == own) {
            own_rx.push_back(&r);
            continue;
        }
        ++peer_count;
        Peer& p = peers[std::move(st)];
        p.rx.push_back(&r);
        HeardVia& via = p.messages[r];
        // Direct is decided here by an empty path, whereas the hop totals go by path_len.
        if (r.path.empty()) {
            via.direct = true;
        } else {
            via.repeater = true;
            p.paths.insert(r.path);
        }
    }

    std::vector<std::string> out;
    out.push_back("MESH COVERAGE REPORT");
    if (!source.empty()) out.push_back("Source: " + std::string(source));
    if (!cap.first_ts.empty())
        out.push_back("Captured: " + std::string(cap.first_ts) + "  ->  " + std::string(cap.last_ts) +
                      fmt("   (%zu session%s)", cap.headers, plural(cap.headers).c_str()));
    out.push_back("");
    out.push_back(fmt("RECEIVED PACKETS: %zu  (physical receptions, incl. duplicates)", all.size()));
    // Without receptions the hop, signal and per-tent sections are left out, so expected tents are
    // not listed as silent. The sections on other traffic, events and echoes are still written.
    if (all.empty()) {
        out.push_back("  (Nothing received yet - another node must transmit on the");
        out.push_back("   same channel for any RX/coverage data to appear.)");
    } else {
        // The breakdown needs a known own station; without one, echoes could not be told from peer
        // receptions.
        if (!own.empty()) {
            std::string line =
                fmt("  = your own echoes %zu + peer receptions %zu", own_rx.size(), peer_count);
            if (!other.empty()) line += fmt(" + other traffic %zu", other.size());
            out.push_back(std::move(line));
        }
        add_hop_and_path_lines(out, all);
        add_signal_lines(out, all);
        add_tent_lines(out, own, own_rx, peers, tents);
    }
    add_other_traffic(out, other);
    out.push_back("");
    add_events(out, cap.events);
    out.push_back("");
    // Own echoes are the natural pool, but with no own station that list is always empty, so every
    // reception with a message is offered instead.
    add_echo_check(out, cap.sends, own.empty() ? with_message : own_rx);

    std::string report;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Line breaks go between lines only, so the report does not end with one.
        if (i) report += '\n';
        report += out[i];
    }
    return report;
}

}  // namespace velkor
