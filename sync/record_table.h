// The application's check-in records as the sync module sees them: a table from bib text
// to record, iterated in the order the bibs were added. A record is an ordered map of
// field name to value (common/value.h); the sync reads and writes Tent, InTime, OutTime,
// Comment and the bookkeeping fields _ts and _ts_station, and leaves every other field
// alone. The sync changes records in place and never adds or removes a bib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/value.h"

namespace velkor {

class RecordTable {
public:
    using Entry = std::pair<std::string, Record>;  // (bib, record)

    RecordTable() = default;
    RecordTable(const RecordTable& o);
    RecordTable& operator=(const RecordTable& o);
    RecordTable(RecordTable&&) = default;
    RecordTable& operator=(RecordTable&&) = default;

    // Adds a bib at the end of the table; a bib already present keeps its place and
    // its record is replaced. Returns the stored record (stays valid while the table lives).
    Record& add(std::string bib, Record record = {});

    Record* find(std::string_view bib);
    const Record* find(std::string_view bib) const;
    bool contains(std::string_view bib) const { return find(bib) != nullptr; }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }

    // Entries in the order the bibs were added.
    auto begin() { return rows_.begin(); }
    auto end() { return rows_.end(); }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    void reindex();

    std::deque<Entry> rows_;  // deque: references stay valid as bibs are added
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

// A field's value as text: text as it is, whole numbers in decimal, absent or none as
// the empty text, anything else in printed form.
std::string field_text(const Record& r, std::string_view key);

// A field's value as a whole number: whole numbers as they are, text that reads as a
// decimal whole number (white space around it allowed), real numbers truncated; absent,
// empty or anything else counts as 0.
std::int64_t field_int(const Record& r, std::string_view key);

// True when InTime or OutTime, trimmed of surrounding white space, is non-empty.
bool is_processed(const Record& r);

}  // namespace velkor
