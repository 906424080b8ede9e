// MeshChatTransport: sync lines over MeshChat, the message board of AREDN mesh networks. The
// station posts batches of lines as one MeshChat message to the MeshChat of its own node and
// polls the same instance; MeshChat replicates messages between the nodes of a zone. Sends no
// heartbeats: the peers MeshChat synchronises with serve as the liveness signal.
//
// Threads as in HttpBatchTransport; the seen message ids belong to the poller thread alone;
// peer_count() and last_error() may be read from any thread. sync_peers() runs on the caller's
// thread and waits for its request.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/transports/http_batch_transport.h"

namespace velkor {

class MeshChatTransport : public HttpBatchTransport {
public:
    // Plain HTTP to the MeshChat program on the station's own AREDN node.
    static constexpr std::string_view DEFAULT_URL = "http://localnode.local.mesh:8080/cgi-bin/meshchat";
    static constexpr std::string_view DEFAULT_CALL_SIGN = "CORVANE";

    // A blank url or call sign gives the default.
    explicit MeshChatTransport(std::string_view url = {}, std::string_view call_sign = {},
                               HttpTransportSettings settings = {});
    ~MeshChatTransport() override;

    bool wants_heartbeat() const override { return false; }

    // The peers MeshChat is polling, as (node name, epoch) pairs; on failure last_error() takes
    // the failure's text and the list is empty.
    std::vector<std::pair<std::string, std::int64_t>> sync_peers();

    int peer_count() const { return peer_count_.load(); }
    const std::string& url() const { return url_; }
    const std::string& call_sign() const { return call_sign_; }

protected:
    void post_batch(const std::vector<std::string>& batch) override;
    void poll_once(long counter) override;
    std::string start_line() const override;

private:
    std::string action_url(std::string_view action) const;

    const std::string url_;
    const std::string call_sign_;
    std::atomic<int> peer_count_{0};
    std::unordered_set<std::string> seen_ids_;  // poller thread only
};

}  // namespace velkor
