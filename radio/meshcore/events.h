// Events the companion client hands to subscribers: a kind with a name and a
// payload, as a rule a record of named fields. Kind names and field names are
// those of the widely used Python client ("RX_LOG_DATA", "ERROR", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value.h"

namespace velkor::meshcore {

enum class EventType {
    // replies
    OK,
    ERROR,
    SELF_INFO,
    DEVICE_INFO,
    BATTERY,
    CURRENT_TIME,
    CHANNEL_INFO,
    CONTACT_MSG_RECV,
    CHANNEL_MSG_RECV,
    CHANNEL_DATA_RECV,
    NO_MORE_MSGS,
    MSG_SENT,
    DISABLED,
    CONTACTS,      // CONTACTS_START
    NEXT_CONTACT,  // one CONTACT record
    CONTACTS_END,  // END_OF_CONTACTS
    // pushes
    ADVERTISEMENT,
    PATH_UPDATE,
    ACK,
    MESSAGES_WAITING,
    RAW_DATA,
    LOGIN_SUCCESS,
    LOGIN_FAILED,
    STATUS_RESPONSE,
    RX_LOG_DATA,
    TRACE_DATA,
    NEW_CONTACT,
    TELEMETRY_RESPONSE,
    BINARY_RESPONSE,
    PATH_RESPONSE,
    CONTROL_DATA,
    CONTACT_DELETED,
    CONTACTS_FULL,
    // connection
    CONNECTED,
    DISCONNECTED,
};

// "RX_LOG_DATA", "ERROR", ...
std::string_view event_type_name(EventType t);
// The Python client's string value: "rx_log_data", "command_error", ...
std::string_view event_type_value(EventType t);
// The kind a frame code maps to; nothing for codes the client does not know.
std::optional<EventType> event_type_for_code(std::uint8_t code);

// A channel text message as the radio reported it: decrypted from its receive log (RX_LOG_DATA,
// with the channel's name) or fetched from its message queue (CHANNEL_MSG_RECV, with the slot).
struct ChannelText {
    std::string text;  // "Sender Name: text", as the sender's radio composed it
    std::optional<std::string> chan_name;
    std::optional<int> channel_idx;
    std::uint32_t sender_timestamp = 0;
    // SHA-256 of the timestamp and the text, the same for every copy of one transmission
    // (msg_hash in the receive log, txt_hash in the queue).
    std::uint32_t msg_hash = 0;
    std::optional<double> snr;
    std::optional<int> hops;  // none when the packet came direct
    // From the receive log only: the hops' hashes (path_hash_size bytes each, first hop first)
    // and the signal strength of this reception.
    std::vector<std::uint8_t> path{};
    int path_hash_size = 1;
    std::optional<int> rssi{};
};

// A direct message to this radio, fetched from its message queue (CONTACT_MSG_RECV).
struct DirectText {
    std::string pubkey_prefix;  // hex: the sender's key as the frame names it
    std::string text;
    std::uint32_t sender_timestamp = 0;
};

struct Event {
    Event() = default;
    Event(EventType t, Value p = Record{}) : type(t), payload(std::move(p)) {}

    EventType type = EventType::OK;
    Value payload = Record{};
    // Typed forms of the messages the link reads; the payload holds the same in named fields.
    std::optional<ChannelText> channel_text;
    std::optional<DirectText> direct_text;

    std::string_view name() const { return event_type_name(type); }
    bool is_error() const { return type == EventType::ERROR; }
    // The payload's field, or nullptr.
    const Value* get(std::string_view key) const { return payload.get(key); }
};

// An ERROR event made by the client itself: {"reason": reason}.
Event client_error(std::string_view reason);

}  // namespace velkor::meshcore
