// Folding check-in events into a record table: newest stamp wins, equal stamps are
// broken by station id, every (station, seq) is considered once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>

#include "sync/mesh_event.h"
#include "sync/record_table.h"

namespace velkor {

struct MergeResult {
    bool applied = false;
    std::string reason;  // "duplicate", "unknown_bib", "stale" or "applied"
    std::string bib;     // the event's bib as the event carries it

    bool operator==(const MergeResult&) const = default;
};

// The (station, seq) keys of every event offered to a merge. Only grows.
class SeenSet {
public:
    using Key = std::pair<std::string, std::int64_t>;

    bool contains(const Key& k) const { return keys_.count(k) != 0; }
    // True when the key was new.
    bool insert(Key k) { return keys_.insert(std::move(k)).second; }
    std::size_t size() const { return keys_.size(); }

private:
    struct Hash {
        std::size_t operator()(const Key& k) const {
            std::size_t h = std::hash<std::string>{}(k.first);
            return h ^ (std::hash<std::int64_t>{}(k.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
        }
    };
    std::unordered_set<Key, Hash> keys_;
};

// True when a change stamped (ts, station) beats a record stamped (rec_ts, rec_station):
// a later stamp, or the same stamp and a greater station id. Station ids compare by
// code point (byte order of UTF-8), a proper prefix being smaller; no case folding.
bool stamp_wins(std::int64_t ts, std::string_view station, std::int64_t rec_ts, std::string_view rec_station);

// Folds one event into the table and its seen-set. Never fails.
MergeResult merge_event(RecordTable& rows_by_bib, SeenSet& seen, const MeshEvent& ev);

}  // namespace velkor
