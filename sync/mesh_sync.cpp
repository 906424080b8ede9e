#include "sync/mesh_sync.h"

#include <limits>
#include <vector>

#include "common/unicode.h"
#include "sync/edit_text.h"

namespace velkor {

MeshNode::MeshNode(std::string station_, RecordTable& rows_, Transport& transport_, UpdateCallback on_update_,
                   bool send_comments_, HeartbeatCallback on_heartbeat_, SyncClock clock_)
    : station(std::move(station_)),
      rows(rows_),
      transport(transport_),
      on_update(std::move(on_update_)),
      send_comments(send_comments_),
      on_heartbeat(std::move(on_heartbeat_)),
      clock(std::move(clock_)) {
    std::weak_ptr<int> alive = alive_;
    transport.on_receive([this, alive](const std::string& line) {
        if (alive.lock()) on_text(line);
    });
}

void MeshNode::send_event(std::string_view bib, std::int64_t ts, std::string tent, std::string intime,
                          std::string outtime, const std::string& comment) {
    MeshEvent ev;
    ev.station = station;
    ev.seq = ++seq;
    ev.ts = ts;
    ev.bib = std::string(bib);
    ev.tent = std::move(tent);
    ev.intime = std::move(intime);
    ev.outtime = std::move(outtime);
    ev.comment = send_comments ? comment : std::string();
    ev.csend = send_comments ? 1 : 0;
    // Our own key: the echo of this line is a duplicate here.
    seen.insert({ev.station, ev.seq});
    transport.send(serialize(ev));
}

bool MeshNode::local_change(std::string_view bib, std::string_view tent, std::string_view intime,
                            std::string_view outtime, std::string_view comment) {
    Record* rec = rows.find(bib);
    if (!rec) return false;
    // What this station keeps is what every other station will read back from the line.
    const std::string kept_tent = edit_text(tent);
    const std::string kept_in = edit_text(intime);
    const std::string kept_out = edit_text(outtime);
    std::string cut = edit_text(char_prefix(edit_text(comment), MAX_COMMENT));

    // The edit must beat the stamp the record holds now, or the other stations would
    // find it stale and keep the older values while this one shows the edit: two edits
    // within one second, a record last changed by a station whose id sorts higher in the
    // same second, or a peer whose clock runs ahead. In those cases the stamp moves one
    // second past the record's.
    std::int64_t ts = clock.seconds();
    const std::int64_t rec_ts = field_int(*rec, "_ts");
    if (!stamp_wins(ts, station, rec_ts, field_text(*rec, "_ts_station")) &&
        rec_ts < std::numeric_limits<std::int64_t>::max())
        ts = rec_ts + 1;

    rec->set("Tent", kept_tent);
    rec->set("InTime", kept_in);
    rec->set("OutTime", kept_out);
    rec->set("Comment", cut);
    rec->set("_ts", Value(ts));
    rec->set("_ts_station", station);

    send_event(bib, ts, kept_tent, kept_in, kept_out, cut);
    if (on_update) on_update(std::string(bib), "local");
    return true;
}

bool MeshNode::resend(std::string_view bib) {
    Record* rec = rows.find(bib);
    if (!rec) return false;
    std::int64_t ts = field_int(*rec, "_ts");
    if (ts <= 0) {
        ts = clock.seconds();
        rec->set("_ts", Value(ts));
        rec->set("_ts_station", station);
    }
    std::string comment = char_prefix(field_text(*rec, "Comment"), MAX_COMMENT);
    send_event(bib, ts, field_text(*rec, "Tent"), field_text(*rec, "InTime"), field_text(*rec, "OutTime"),
               comment);
    return true;
}

std::size_t MeshNode::resend_all(double pace) {
    std::vector<std::string> snapshot;
    snapshot.reserve(rows.size());
    for (const auto& [bib, rec] : rows)
        if (is_processed(rec)) snapshot.push_back(bib);
    std::size_t sent = 0;
    for (const auto& bib : snapshot) {
        if (!resend(bib)) continue;
        ++sent;
        if (pace > 0) clock.sleep(pace);
    }
    return sent;
}

bool MeshNode::send_heartbeat() {
    if (!transport.wants_heartbeat()) return false;
    try {
        transport.send(make_heartbeat(station, rows));
        return true;
    } catch (...) {
        return false;
    }
}

bool MeshNode::send_chat(std::string_view recipient, std::string_view text,
                         const std::optional<std::string>& msgid) {
    try {
        transport.send(make_chat(station, recipient, text, msgid, clock));
        return true;
    } catch (...) {
        return false;
    }
}

void MeshNode::on_text(const std::string& line) {
    if (auto hb = parse_heartbeat(line)) {
        // Our own heartbeat carries our id with "|" written as "/".
        if (hb->station != heartbeat_station(station) && on_heartbeat)
            on_heartbeat(hb->station, hb->count, hb->checksum);
        return;
    }
    MeshEvent ev;
    try {
        ev = parse(line);
    } catch (const MalformedLine&) {
        return;  // not a record line: chat and foreign lines end here
    }
    MergeResult r = merge_event(rows, seen, ev);
    if (r.applied && on_update) on_update(r.bib, "mesh");
}

}  // namespace velkor
