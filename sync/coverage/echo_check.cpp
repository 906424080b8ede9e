/*
 * Pairs each send with a reception of the same line inside a time window and returns the sends
 * left over. Receptions are sorted by timestamp and grouped by line; sends are then taken in
 * timestamp order, and each claims the earliest free reception that fits. Timestamps are sorted as
 * text but compared in seconds. The result points into `sends`, which must outlive it.
 */
#include "sync/coverage/echo_check.h"

#include <algorithm>
#include <ctime>
#include <numeric>
#include <string>
#include <unordered_map>

#include "sync/coverage/capture_message.h"

namespace velkor {

namespace {

// Reads no further than `at` + 1 without checking the length; capture_time makes sure of the 19
// characters first.
bool two_digits(std::string_view s, std::size_t at, int& out) {
    const char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    out = (a - '0') * 10 + (b - '0');
    return true;
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, since it indexes the table.
int days_in(int y, int m) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : DAYS[m - 1];
}

// Times of a sequence of timestamps; equal neighbours (the common case once sorted)
// are converted once.
class TimeCache {
public:
    std::int64_t operator()(std::string_view ts) {
        if (!valid_ || ts != last_) {
            last_ = ts;
            value_ = capture_time(ts);
            valid_ = true;
        }
        return value_;
    }

private:
    // A view, not a copy: the text behind the last timestamp must still exist at the next call.
    std::string_view last_;
    std::int64_t value_ = 0;
    bool valid_ = false;
};

// Sorts indices instead of items, so results can be stored by original position. The year-first,
// zero-padded format makes text order equal time order, and the stable sort keeps file order among
// equal timestamps.
template <typename T>
std::vector<std::size_t> order_by_ts(const std::vector<T>& items) {
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return items[a]->ts < items[b]->ts; });
    return order;
}

}  // namespace

std::int64_t capture_time(std::string_view ts) {
    if (ts.size() != 19 || ts[4] != '-' || ts[7] != '-' || ts[10] != ' ' || ts[13] != ':' || ts[16] != ':')
        return 0;
    int y1, y2, mo, d, h, mi, s;
    if (!two_digits(ts, 0, y1) || !two_digits(ts, 2, y2) || !two_digits(ts, 5, mo) || !two_digits(ts, 8, d) ||
        !two_digits(ts, 11, h) || !two_digits(ts, 14, mi) || !two_digits(ts, 17, s))
        return 0;
    const int y = y1 * 100 + y2;
    // The month is tested before days_in uses it as an index. For example, 2023-02-29 fails here
    // because days_in(2023, 2) is 28.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > days_in(y, mo) || h > 23 || mi > 59 || s > 59) return 0;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;  // whatever daylight saving time says for that local time
    const std::time_t t = std::mktime(&tm);
    return t == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(t);
}

std::vector<const CaptureSend*> sends_without_echo(const std::vector<CaptureSend>& sends,
                                                   const std::vector<const CaptureReception*>& pool) {
    const std::vector<std::size_t> pool_order = order_by_ts(pool);
    std::vector<std::int64_t> pool_time(pool.size());
    // Indexed like `pool`, not like the sorted order, as are `pool_time` and the bucket entries.
    std::vector<bool> used(pool.size(), false);
    // The pool by sync line, each list in pool order: a send only looks at its own line.
    struct Bucket {
        std::vector<std::size_t> entries;
        std::size_t first_unused = 0;  // entries before it are all used
    };
    std::unordered_map<std::string_view, Bucket> buckets;
    TimeCache pool_clock;
    for (std::size_t i : pool_order) {
        pool_time[i] = pool_clock(pool[i]->ts);
        buckets[wire_text(pool[i]->message)].entries.push_back(i);
    }

    // Pointers let order_by_ts, which reads `->ts`, serve the sends as well as the pool.
    std::vector<const CaptureSend*> by_time(sends.size());
    for (std::size_t i = 0; i < sends.size(); ++i) by_time[i] = &sends[i];
    std::vector<const CaptureSend*> missing;
    TimeCache send_clock;
    for (std::size_t si : order_by_ts(by_time)) {
        const CaptureSend& send = *by_time[si];
        const std::int64_t t = send_clock(send.ts);
        auto it = buckets.find(send.message);
        bool echoed = false;
        if (it != buckets.end()) {
            // Skipping the used front keeps many sends of one line from walking the same claimed
            // entries again. Used entries further back are passed over in the loop below.
            Bucket& b = it->second;
            while (b.first_unused < b.entries.size() && used[b.entries[b.first_unused]]) ++b.first_unused;
            for (std::size_t k = b.first_unused; k < b.entries.size(); ++k) {
                const std::size_t i = b.entries[k];
                if (used[i]) continue;
                const double dt = static_cast<double>(pool_time[i] - t);
                // A send at 12:00:00 accepts receptions from 11:59:59 to 12:02:00, both ends
                // included.
                if (dt >= -1.0 && dt <= ECHO_WINDOW) {
                    // Claiming stops a second send from counting the same reception: with equal
                    // sends at 12:00:00 and 12:00:30 and one reception at 12:00:40, the first
                    // takes it and the second is reported.
                    used[i] = true;
                    echoed = true;
                    break;
                }
            }
        }
        if (!echoed) missing.push_back(&send);
    }
    return missing;
}

}  // namespace velkor
