// The roster of an open net, kept by the net control station: who checked in (and when), who has
// traffic, who checked out, who was only heard; the messages of each station, when it was last
// heard and how its last message came; the NCS's remarks. Beside it, the net's communications
// log (every message of the net once, in order), which is handed in when the net closes.
//
// It counts only the net's own traffic: live channel messages, and earlier traffic whose sender
// stamped it after the net opened; never direct messages, nor this station's own lines (those
// go into the log only, through `sent`). The NCS may change any status or remark by hand, add a
// station heard elsewhere and remove one; a hand change stands until the station's next message
// says otherwise.
//
// No clock inside: the owner injects one (Unix seconds, wall clock, as the log shows times).
// Window thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/net_message.h"

namespace velkor {

enum class RosterStatus { Heard, CheckedIn, Traffic, CheckedOut };

// "heard", "checked in", "traffic", "checked out"; the roster file and the export use them too.
std::string_view roster_status_text(RosterStatus s);
std::optional<RosterStatus> roster_status_of(std::string_view text);

struct RosterEntry {
    std::string station{};
    RosterStatus status = RosterStatus::Heard;
    std::optional<int> traffic{};           // the count given with QTC / TFC
    std::optional<double> checked_in_at{};  // Unix seconds
    int messages = 0;
    double last_heard = 0;  // Unix seconds; 0: added by hand, not heard yet
    std::optional<int> hops{};
    std::optional<double> snr{};
    std::optional<int> rssi{};
    std::string remarks{};
};

struct NetLogEntry {
    double time = 0;  // Unix seconds
    std::string from;
    std::string text;
};

class NetRoster {
public:
    // The same text from the same station within this long is a repeat: logged once.
    static constexpr double REPEAT_S = 300;

    explicit NetRoster(std::function<double()> clock) : clock_(std::move(clock)) {}

    // START NET: a new, empty net. `name` is the net's name, `ncs` this station's call.
    void open(std::string name, std::string ncs);
    // END NET.
    void close();
    bool is_open() const { return open_; }

    // A message of the channel. Returns the row it changed or added (none when it does not
    // count for the roster).
    std::optional<std::size_t> heard(const NetMessage& m);
    // A line this station sent on the net: into the log only.
    void sent(const std::string& text);

    // Hand changes; each returns false for an unknown station (or, for add, a known one).
    bool set_status(std::string_view station, RosterStatus status);
    bool set_remarks(std::string_view station, std::string remarks);
    bool add(std::string station);
    bool remove(std::string_view station);

    const std::vector<RosterEntry>& entries() const { return entries_; }
    const std::vector<NetLogEntry>& log() const { return log_; }
    const std::string& name() const { return name_; }
    const std::string& ncs() const { return ncs_; }
    double opened_at() const { return opened_at_; }
    double closed_at() const { return closed_at_; }
    std::optional<std::size_t> find(std::string_view station) const;

    // Restores a net as a roster file held it (see net_file.h); the clock stays the owner's.
    void restore(std::string name, std::string ncs, double opened_at, double closed_at, bool open,
                 std::vector<RosterEntry> entries, std::vector<NetLogEntry> log);

private:
    void log_line(double at, const std::string& from, const std::string& text);

    std::function<double()> clock_;
    bool open_ = false;
    std::string name_;
    std::string ncs_;
    double opened_at_ = 0;
    double closed_at_ = 0;
    std::vector<RosterEntry> entries_;  // in the order first heard or added
    std::vector<NetLogEntry> log_;
};

}  // namespace velkor
