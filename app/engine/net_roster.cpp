/*
 * Keeps the rows and the message log of one radio net in memory. A received message goes through
 * heard, which filters it, logs it, parses its text for a check-in and then updates or creates the
 * sender's row, while a line this station sent goes through sent straight to the log. Both add
 * nothing unless open has started a net, but the hand changes do not test for that. Rows are found
 * by a linear, case-blind search on the station name, and row indexes stay good only until a row
 * is removed or the roster is replaced.
 */
#include "app/engine/net_roster.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "app/engine/checkin_parser.h"

namespace velkor {

namespace {

// The order must follow RosterStatus, because both conversions below cast between position and
// enum value: index 2 is "traffic" and RosterStatus::Traffic is 2.
constexpr std::array<std::string_view, 4> kRosterStatusTexts = {"heard", "checked in", "traffic",
                                                                "checked out"};

bool same_station_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast matters: toupper is undefined for a negative char, which a byte above
               // 127 can be where char is signed.
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// "Name Bob, QTH Boston": what the station said of itself, merged into what the remarks hold.
void add_station_remark(std::string& remarks, std::string_view label, const std::string& value) {
    if (value.empty()) return;
    const std::string part = std::string(label) + " " + value;
    if (remarks.find(part) != std::string::npos) return;
    if (!remarks.empty()) remarks += ", ";
    remarks += part;
}

}  // namespace

std::string_view roster_status_text(RosterStatus s) {
    return kRosterStatusTexts[static_cast<std::size_t>(s)];
}

std::optional<RosterStatus> roster_status_of(std::string_view text) {
    for (std::size_t i = 0; i < kRosterStatusTexts.size(); ++i)
        if (kRosterStatusTexts[i] == text) return static_cast<RosterStatus>(i);
    return std::nullopt;
}

// Starting a net discards the previous one's rows and log, so anything still wanted from them must
// be taken out first.
void NetRoster::open(std::string name, std::string ncs) {
    open_ = true;
    name_ = std::move(name);
    ncs_ = std::move(ncs);
    opened_at_ = clock_();
    closed_at_ = 0;
    entries_.clear();
    log_.clear();
}

// Rows and log stay readable after closing. A second call changes nothing, so the first closing
// time stands.
void NetRoster::close() {
    if (!open_) return;
    open_ = false;
    closed_at_ = clock_();
}

std::optional<std::size_t> NetRoster::find(std::string_view station) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (same_station_name(entries_[i].station, station)) return i;
    return std::nullopt;
}

std::optional<std::size_t> NetRoster::heard(const NetMessage& m) {
    if (!open_ || m.direct || m.sender.empty() || m.sender == "?") return std::nullopt;
    const double now = clock_();
    // Earlier traffic counts when its sender stamped it inside the net.
    if (m.earlier && (m.sender_timestamp == 0 || m.sender_timestamp < opened_at_)) return std::nullopt;
    // Our own station's lines come back through the loopback or as echoes; the log has them
    // from `sent`.
    if (!ncs_.empty() && same_station_name(m.sender, ncs_)) return std::nullopt;
    // An earlier message is dated by its sender's stamp rather than by its arrival, in the log and
    // in the row alike.
    const double at = m.earlier ? static_cast<double>(m.sender_timestamp) : now;
    log_line(at, m.sender, m.text);

    const Checkin c = read_checkin(m.sender, m.text);
    std::optional<std::size_t> row = find(m.sender);
    if (!row) {
        entries_.push_back(RosterEntry{.station = m.sender});
        row = entries_.size() - 1;
    }
    // The reference is taken only after the possible push_back, which may move the rows in memory.
    RosterEntry& e = entries_[*row];
    ++e.messages;
    // An earlier message can arrive after a newer one: with 5000 already held, one stamped 4000
    // leaves 5000.
    e.last_heard = std::max(e.last_heard, at);
    e.hops = m.hops;
    e.snr = m.snr;
    e.rssi = m.rssi;
    // Such a message still counts in the row and the log, but changes neither remarks nor status.
    if (c.kind == CheckinKind::Foreign) return row;
    add_station_remark(e.remarks, "Name", c.name);
    add_station_remark(e.remarks, "QTH", c.qth);
    switch (c.kind) {
        case CheckinKind::CheckIn:
            // The first check-in time is kept, also when a station that checked out comes back.
            if (!e.checked_in_at) e.checked_in_at = at;
            // A station with traffic keeps its mark when it checks in again.
            if (e.status != RosterStatus::Traffic) e.status = RosterStatus::CheckedIn;
            break;
        case CheckinKind::Traffic:
            if (!e.checked_in_at) e.checked_in_at = at;
            e.status = RosterStatus::Traffic;
            // A later traffic message without a count leaves the one given before.
            if (c.traffic) e.traffic = c.traffic;
            break;
        case CheckinKind::CheckOut:
            // A station that was only heard stays so, since it never checked in.
            if (e.status == RosterStatus::CheckedIn || e.status == RosterStatus::Traffic)
                e.status = RosterStatus::CheckedOut;
            break;
        case CheckinKind::Heard:
        case CheckinKind::Foreign:
            break;
    }
    return row;
}

void NetRoster::sent(const std::string& text) {
    if (!open_) return;
    log_line(clock_(), ncs_, text);
}

// Walks back from the newest entry and stops at the first one more than REPEAT_S older than `at`:
// for a line at 1000, an entry at 700 is still compared and one at 699 ends the search.
void NetRoster::log_line(double at, const std::string& from, const std::string& text) {
    // A line sent again (no repeater heard it the first time) is one message of the net.
    for (auto it = log_.rbegin(); it != log_.rend() && at - it->time <= REPEAT_S; ++it)
        if (it->from == from && it->text == text) return;
    log_.push_back({at, from, text});
}

bool NetRoster::set_status(std::string_view station, RosterStatus status) {
    const auto row = find(station);
    if (!row) return false;
    RosterEntry& e = entries_[*row];
    e.status = status;
    if ((status == RosterStatus::CheckedIn || status == RosterStatus::Traffic) && !e.checked_in_at)
        e.checked_in_at = clock_();
    return true;
}

bool NetRoster::set_remarks(std::string_view station, std::string remarks) {
    const auto row = find(station);
    if (!row) return false;
    entries_[*row].remarks = std::move(remarks);
    return true;
}

// The name is looked up before it is moved into the row. Message count and last-heard time stay 0
// until heard sees the station.
bool NetRoster::add(std::string station) {
    if (station.empty() || find(station)) return false;
    // A station added by hand checked in where we could not hear it.
    entries_.push_back(RosterEntry{
        .station = std::move(station), .status = RosterStatus::CheckedIn, .checked_in_at = clock_()});
    return true;
}

bool NetRoster::remove(std::string_view station) {
    const auto row = find(station);
    if (!row) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*row));
    return true;
}

// Takes the values as given, without checking them or reading the clock, and replaces all that was
// held.
void NetRoster::restore(std::string name, std::string ncs, double opened_at, double closed_at, bool open,
                        std::vector<RosterEntry> entries, std::vector<NetLogEntry> log) {
    name_ = std::move(name);
    ncs_ = std::move(ncs);
    opened_at_ = opened_at;
    closed_at_ = closed_at;
    open_ = open;
    entries_ = std::move(entries);
    log_ = std::move(log);
}

}  // namespace velkor
