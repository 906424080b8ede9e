// CellTransport: sync lines over an HTTP relay service (the cell leg of the sync). The stations
// of one event share a bucket on the relay, named and guarded by values derived from the agency
// code and event name (relay_ids). The relay numbers what it stores with a rising cursor and
// leaves a station's own lines out of that station's polls.
//
// The relay base URL is a setting (the url argument or CV_RELAY_URL); start() fails when there
// is none. The token goes with every request in "X-CV-Token" and nowhere else: no log line,
// error text or accessor shows it.
//
// Threads as in HttpBatchTransport; the cursor belongs to the poller thread alone; online(),
// station_count() and last_error() may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sync/transports/http_batch_transport.h"
#include "sync/transports/relay_ids.h"

namespace velkor {

class CellTransport : public HttpBatchTransport {
public:
    CellTransport(std::string_view agency, std::string_view event, std::string_view station = {},
                  std::string_view url = {}, HttpTransportSettings settings = {});
    ~CellTransport() override;

    // Throws std::runtime_error when no relay base URL is configured; otherwise as the base.
    void start() override;

    bool online() const { return online_.load(); }
    int station_count() const { return station_count_.load(); }
    const std::string& base() const { return base_; }
    const std::string& bucket() const { return ids_.bucket; }
    const std::string& station() const { return station_; }
    // The cursor of the last poll; read it only while the transport is stopped.
    std::int64_t cursor() const { return cursor_; }

protected:
    void post_batch(const std::vector<std::string>& batch) override;
    void flush_succeeded() override;
    void flush_failed() override;
    void poll_once(long counter) override;
    std::string start_line() const override;

private:
    HttpRequest relay_request(std::string method, std::string path, bool cancellable) const;

    const std::string station_;
    const std::string base_;
    const RelayIds ids_;
    std::atomic<bool> online_{false};
    std::atomic<int> station_count_{0};
    std::int64_t cursor_ = 0;  // poller thread only
};

}  // namespace velkor
