// The sync node: turns the operator's edits into record lines sent through one transport,
// and every line the transport hears into a merge into the same table.
//
// Threads: on_text runs on whatever thread the transport delivers lines on; the other
// operations on the caller's thread. The node takes no lock, so the table, `seen` and
// `seq` must be used by one thread at a time. An application with a window points the
// transport's receive callback at a queue (after constructing the node) and feeds the
// queued lines to on_text from its window thread.
//
// Lifetime: the node sets the transport's receive callback to itself; stop the transport
// (or replace its callback) before destroying the node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sync/chat.h"
#include "sync/heartbeat.h"
#include "sync/line_identity.h"
#include "sync/merge.h"
#include "sync/mesh_event.h"
#include "sync/record_table.h"
#include "sync/sync_clock.h"
#include "sync/transport.h"

namespace velkor {

// (bib, origin): origin is "local" or "mesh".
using UpdateCallback = std::function<void(const std::string& bib, const std::string& origin)>;
// (station, count, checksum) of another station's heartbeat.
using HeartbeatCallback =
    std::function<void(const std::string& station, std::int64_t count, const std::string& checksum)>;

class MeshNode {
public:
    MeshNode(std::string station, RecordTable& rows, Transport& transport, UpdateCallback on_update = {},
             bool send_comments = true, HeartbeatCallback on_heartbeat = {},
             SyncClock clock = SyncClock::system());
    MeshNode(const MeshNode&) = delete;
    MeshNode& operator=(const MeshNode&) = delete;

    // Writes the edit into the record, stamps it and sends it. The texts are kept as edit_text
    // makes them, so the record here is the record every station reads. False (nothing changes,
    // nothing is sent) for a bib the table lacks. A failing send propagates to the caller
    // after the record was changed; on_update is then not called.
    bool local_change(std::string_view bib, std::string_view tent, std::string_view intime,
                      std::string_view outtime, std::string_view comment = {});

    // Sends the record's current values again under its existing stamp (a record never
    // stamped gets the current time and this station). False for a bib the table lacks.
    bool resend(std::string_view bib);

    // Re-sends every processed record in table order, waiting `pace` seconds after each
    // one on the caller's thread. Returns the number sent.
    std::size_t resend_all(double pace = 0.05);

    // False (and nothing sent) when the transport does not want heartbeats or the send fails.
    bool send_heartbeat();

    // False when the send fails.
    bool send_chat(std::string_view recipient, std::string_view text,
                   const std::optional<std::string>& msgid = std::nullopt);

    // The inbound handler: one received line, trimmed, without line end.
    void on_text(const std::string& line);

    std::string station;
    RecordTable& rows;
    Transport& transport;
    UpdateCallback on_update;
    bool send_comments;
    HeartbeatCallback on_heartbeat;
    std::int64_t seq = 0;  // the last sequence number used
    SeenSet seen;
    SyncClock clock;

private:
    // Builds the event for a record line of this station, remembers its key and sends it.
    void send_event(std::string_view bib, std::int64_t ts, std::string tent, std::string intime,
                    std::string outtime, const std::string& comment);

    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace velkor
