// Events the companion client hands to subscribers: a kind with a name and a
// payload, as a rule a record of named fields. Kind names and field names are
// those of the widely used Python client ("RX_LOG_DATA", "ERROR", ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

struct Event {
    EventType type = EventType::OK;
    Value payload = Record{};

    std::string_view name() const { return event_type_name(type); }
    bool is_error() const { return type == EventType::ERROR; }
    // The payload's field, or nullptr.
    const Value* get(std::string_view key) const { return payload.get(key); }
};

// An ERROR event made by the client itself: {"reason": reason}.
Event client_error(std::string_view reason);

}  // namespace velkor::meshcore
