/*
 * Exchanges sync lines with an HTTP relay: a batch goes out as one POST, and a poll asks for what
 * came after the stored cursor. Both build their requests through relay_request, which adds the
 * bucket path and the token. Sending and polling both update online_, so it reflects whichever
 * finished last.
 */
#include "sync/transports/cell_transport.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/repr.h"
#include "common/unicode.h"
#include "sync/meshcore/mesh_debug_log.h"
#include "sync/transports/json_fields.h"

namespace velkor {

using json = nlohmann::ordered_json;

namespace {

// Without the object test, an answer such as [] would pass for a successful poll with no messages,
// since contains() is false on an array.
json fetch_object(const HttpRequest& r) {
    json doc = json::parse(http_request(r));
    if (!doc.is_object()) throw std::runtime_error("relay answered with no JSON object");
    return doc;
}

}  // namespace

CellTransport::CellTransport(std::string_view agency, std::string_view event, std::string_view station,
                             std::string_view url, HttpTransportSettings settings)
    : HttpBatchTransport(settings, "[CELL]"),
      station_(trim(station)),
      base_(relay_url(url)),
      ids_(relay_ids(agency, event)) {}

// Shut down here and not left to the base destructor, because by then this class's overrides and
// members, which the background threads use, are gone.
CellTransport::~CellTransport() {
    shutdown();
}

void CellTransport::start() {
    if (base_.empty()) {
        throw std::runtime_error("no relay URL configured: set " + std::string(RELAY_URL_ENV) +
                                 " or give the relay URL in the configuration");
    }
    HttpBatchTransport::start();
}

std::string CellTransport::start_line() const {
    return "[CELL] relay " + base_ + " bucket=" + ids_.bucket + " station=" + repr_text(station_);
}

HttpRequest CellTransport::relay_request(std::string method, std::string path, bool cancellable) const {
    HttpRequest r = make_request(std::move(method), base_ + "/e/" + ids_.bucket + "/" + path, cancellable);
    r.headers.emplace_back("X-CV-Token", ids_.token);
    return r;
}

// For station Finish and lines a and b the body is {"station": "Finish", "events": ["a", "b"]}.
void CellTransport::post_batch(const std::vector<std::string>& batch) {
    HttpRequest r = relay_request("POST", "send", false);
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = "{\"station\": " + json_ascii_literal(station_) + ", \"events\": [";
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i) r.body += ", ";
        r.body += json_ascii_literal(batch[i]);
    }
    r.body += "]}";
    // The answer must be JSON; its content is not used.
    if (!json::accept(http_request(r))) throw std::runtime_error("relay answered with no JSON");
}

void CellTransport::flush_succeeded() {
    set_last_error({});
    online_ = true;
}

void CellTransport::flush_failed() {
    online_ = false;
}

void CellTransport::poll_once(long counter) {
    try {
        const json doc = fetch_object(relay_request(
            "GET", "messages?since=" + std::to_string(cursor_) + "&station=" + url_quote(station_), true));
        // The key is tested first because operator[] on a const json must not be given a missing
        // key.
        if (doc.contains("messages")) {
            const json& messages = doc["messages"];
            if (!messages.is_array()) throw std::runtime_error("relay \"messages\" is not an array");
            for (const json& m : messages) {
                // An entry without a line is skipped and does not fail the poll, so the cursor
                // still moves past it.
                if (!m.is_object() || !m.contains("line")) continue;
                deliver_accepted(trim(json_text_of(m["line"])));
            }
        }
        // Advanced only after the loop has gone through the messages. If an exception ends the
        // loop early, the next poll asks from the old cursor again.
        if (doc.contains("cursor")) cursor_ = json_whole(doc["cursor"]);
        set_last_error({});
        online_ = true;
    } catch (const std::exception& e) {
        set_last_error(e.what());
        online_ = false;
        dlog(std::string("[CELL] poll failed: ") + e.what());
    }
    // Runs when counter is 0, 6, 12 and so on, even if the message poll above failed. Its own
    // errors leave online_ and the last error untouched.
    if (counter % 6 == 0) {
        try {
            const json health = fetch_object(relay_request("GET", "health", true));
            // An answer without station_count sets the count to 0, unlike a failed request.
            station_count_ =
                health.contains("station_count") ? static_cast<int>(json_whole(health["station_count"])) : 0;
        } catch (...) {
            // The count keeps its last value.
        }
    }
}

}  // namespace velkor
