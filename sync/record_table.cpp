/*
 * Keeps records in the order their bibs were first added, with an index from bib to row position
 * for lookup. The free functions read single fields leniently: a missing or unreadable value
 * becomes an empty text or 0 instead of an error.
 */
#include "sync/record_table.h"

#include <cmath>
#include <limits>

#include "common/repr.h"
#include "common/unicode.h"
#include "sync/wire_fields.h"

namespace velkor {

RecordTable::RecordTable(const RecordTable& o) : rows_(o.rows_) {
    reindex();
}

RecordTable& RecordTable::operator=(const RecordTable& o) {
    if (this != &o) {
        rows_ = o.rows_;
        reindex();
    }
    return *this;
}

void RecordTable::reindex() {
    index_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].first, i);
}

// A known bib keeps its row position and has its whole record replaced, not merged.
Record& RecordTable::add(std::string bib, Record record) {
    if (auto it = index_.find(std::string_view(bib)); it != index_.end()) {
        rows_[it->second].second = std::move(record);
        return rows_[it->second].second;
    }
    // The index entry comes first: size() is still the new row's position, and bib is moved away
    // on the next line.
    index_.emplace(bib, rows_.size());
    rows_.emplace_back(std::move(bib), std::move(record));
    return rows_.back().second;
}

Record* RecordTable::find(std::string_view bib) {
    auto it = index_.find(bib);
    return it == index_.end() ? nullptr : &rows_[it->second].second;
}

const Record* RecordTable::find(std::string_view bib) const {
    auto it = index_.find(bib);
    return it == index_.end() ? nullptr : &rows_[it->second].second;
}

std::string field_text(const Record& r, std::string_view key) {
    const Value* v = r.find(key);
    if (!v || v->is_none()) return {};
    if (v->is_text()) return v->as_text();
    if (v->is_int()) return std::to_string(v->as_int());
    return repr(*v);
}

std::int64_t field_int(const Record& r, std::string_view key) {
    const Value* v = r.find(key);
    if (!v) return 0;
    if (v->is_int()) return v->as_int();
    if (v->is_bool()) return v->as_bool() ? 1 : 0;
    if (v->is_text()) return read_whole_number(v->as_text()).value_or(0);
    if (v->is_real()) {
        double d = v->as_real();
        if (!std::isfinite(d)) return 0;
        // A cast outside the 64-bit range is undefined, so values near its limit of about 9.22e18
        // give 0; others lose their fraction, 7.9 giving 7.
        if (d >= 9.2e18 || d <= -9.2e18) return 0;
        return static_cast<std::int64_t>(d);
    }
    return 0;
}

// Blanks alone do not count as a time, but a numeric 0 does, since it reads as "0".
bool is_processed(const Record& r) {
    return !trim(field_text(r, "InTime")).empty() || !trim(field_text(r, "OutTime")).empty();
}

}  // namespace velkor
