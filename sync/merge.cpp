#include "sync/merge.h"

namespace velkor {

bool stamp_wins(std::int64_t ts, std::string_view station, std::int64_t rec_ts,
                std::string_view rec_station) {
    // string_view comparison goes through char_traits<char>, which compares as unsigned
    // char: for UTF-8 that is code point order.
    return ts > rec_ts || (ts == rec_ts && station > rec_station);
}

MergeResult merge_event(RecordTable& rows_by_bib, SeenSet& seen, const MeshEvent& ev) {
    // Remembered before the lookup: an event for a missing bib, or a stale one, is
    // never considered again.
    if (!seen.insert({ev.station, ev.seq})) return {false, "duplicate", ev.bib};

    Record* rec = rows_by_bib.find(ev.bib);
    if (!rec) return {false, "unknown_bib", ev.bib};

    const std::int64_t rec_ts = field_int(*rec, "_ts");
    const Value* st = rec->find("_ts_station");
    const bool wins = st && st->is_text()
                          ? stamp_wins(ev.ts, ev.station, rec_ts, st->as_text())
                          : stamp_wins(ev.ts, ev.station, rec_ts, field_text(*rec, "_ts_station"));
    if (!wins) return {false, "stale", ev.bib};

    rec->set("Tent", ev.tent);
    rec->set("InTime", ev.intime);
    rec->set("OutTime", ev.outtime);
    if (ev.csend != 0) rec->set("Comment", ev.comment);
    rec->set("_ts", Value(ev.ts));
    rec->set("_ts_station", ev.station);
    return {true, "applied", ev.bib};
}

}  // namespace velkor
