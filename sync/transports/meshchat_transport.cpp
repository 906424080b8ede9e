/*
 * Carries batches of lines through a MeshChat program's web interface. Sending joins a batch with
 * line feeds into one form post; polling fetches the message list as JSON, skips messages whose id
 * was met before, and splits the others back into lines for delivery. Every few polls the list of
 * sync peers is fetched too, just for its length, while sync_peers() fetches the same list on
 * demand with names and epochs.
 */
#include "sync/transports/meshchat_transport.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/lines.h"
#include "common/repr.h"
#include "common/unicode.h"
#include "sync/meshcore/mesh_debug_log.h"
#include "sync/transports/json_fields.h"
#include "sync/transports/relay_ids.h"

namespace velkor {

using json = nlohmann::ordered_json;

namespace {

std::int64_t unix_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string or_default(std::string_view value, std::string_view fallback) {
    std::string t = trim(value);
    return t.empty() ? std::string(fallback) : t;
}

// The transfer, the JSON parse and the array test can each throw; all of these derive from
// std::exception, so the handlers in poll_once and sync_peers catch them.
json fetch_array(const HttpRequest& r) {
    json doc = json::parse(http_request(r));
    if (!doc.is_array()) throw std::runtime_error("MeshChat answered with no JSON array");
    return doc;
}

}  // namespace

MeshChatTransport::MeshChatTransport(std::string_view url, std::string_view call_sign,
                                     HttpTransportSettings settings)
    : HttpBatchTransport(settings, "[MC]"),
      url_(or_default(url, DEFAULT_URL)),
      call_sign_(or_default(call_sign, DEFAULT_CALL_SIGN)) {}

MeshChatTransport::~MeshChatTransport() {
    // Called in this destructor because seen_ids_ and this class's overrides no longer exist by
    // the time the base destructor runs.
    shutdown();
}

std::string MeshChatTransport::action_url(std::string_view action) const {
    // A base URL that already has a query gets "&action=messages", one without gets
    // "?action=messages". The action is not encoded, so callers pass plain words.
    return url_ + (url_.find('?') == std::string::npos ? "?" : "&") + "action=" + std::string(action);
}

std::string MeshChatTransport::start_line() const {
    return "[MC] MeshChat transport on " + url_ + " call_sign=" + repr_text(call_sign_);
}

void MeshChatTransport::post_batch(const std::vector<std::string>& batch) {
    std::string message;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i) message += '\n';
        message += batch[i];
    }
    HttpRequest r = make_request("POST", url_, false);
    r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    // Quoting keeps "&" and "=" inside a line from splitting the form: "a&b c" travels as
    // "a%26b+c".
    r.body = "action=send_message&message=" + form_quote(message) + "&call_sign=" + form_quote(call_sign_) +
             "&epoch=" + std::to_string(unix_seconds());
    // The answer's body is ignored; a failed post leaves as an exception for the caller.
    http_request(r);
}

void MeshChatTransport::poll_once(long counter) {
    try {
        const json messages = fetch_array(make_request("GET", action_url("messages"), true));
        for (const json& m : messages) {
            if (!m.is_object()) continue;
            const std::string id = m.contains("id") ? json_text_of(m["id"]) : std::string();
            // The id is recorded before delivery, so a message whose delivery throws is not tried
            // again. A message without an id is skipped, as a repeat could not be recognised. The
            // set starts empty, so the first successful poll takes in what the server still lists.
            if (id.empty() || !seen_ids_.insert(id).second) continue;
            const std::string text = m.contains("message") ? json_text_of(m["message"]) : std::string();
            for (const std::string& line : split_lines(text)) deliver_accepted(line);
        }
        set_last_error({});
    } catch (const std::exception& e) {
        set_last_error(e.what());
        dlog(std::string("[MC] poll failed: ") + e.what());
    }
    // Counters 0, 6, 12 and so on refresh the peer count, even after a failed message poll. A
    // failure here leaves last_error() untouched.
    if (counter % 6 == 0) {
        try {
            peer_count_ =
                static_cast<int>(fetch_array(make_request("GET", action_url("sync_status"), true)).size());
        } catch (...) {
            // The count keeps its last value.
        }
    }
}

std::vector<std::pair<std::string, std::int64_t>> MeshChatTransport::sync_peers() {
    std::vector<std::pair<std::string, std::int64_t>> peers;
    try {
        for (const json& p : fetch_array(make_request("GET", action_url("sync_status"), false))) {
            if (!p.is_object()) continue;
            const std::string node = p.contains("node") ? json_text_of(p["node"]) : std::string();
            if (node.empty()) continue;
            std::int64_t epoch = 0;
            // A missing or null epoch counts as 0. One that is not a number throws, and the
            // handler below then gives up the whole list, not just this peer.
            if (p.contains("epoch") && !p["epoch"].is_null()) epoch = json_whole(p["epoch"]);
            peers.emplace_back(node, epoch);
        }
    } catch (const std::exception& e) {
        set_last_error(e.what());
        return {};
    }
    return peers;
}

}  // namespace velkor
