/*
 * Gives each event kind its two spellings and maps the radio's frame codes to kinds. Both
 * spellings come from one table in names(), from which event_type_name and event_type_value each
 * take one half, so a kind's pair is changed in one place. event_type_for_code works on the
 * receiving side and answers with no kind for a code it does not list. client_error builds an
 * event of the same kind as the radio's own error reply, so is_error() holds for both. Nothing
 * here keeps state, so the functions can be called in any order.
 */
#include "radio/meshcore/events.h"

#include "radio/meshcore/codes.h"

namespace velkor::meshcore {

namespace {
// Both views point at string literals, which last as long as the program, so a caller may keep a
// returned view without copying the text.
struct Names {
    std::string_view name, value;
};

// The switch has no default label, so a compiler that checks enum switches can warn when a kind is
// added to EventType without a row here. Such a kind would otherwise be reported as "UNKNOWN".
Names names(EventType t) {
    switch (t) {
        // The second spelling cannot be derived by lower-casing the first: OK becomes
        // "command_ok", BATTERY "battery_info" and CURRENT_TIME "time_update". Subscribers may
        // match on either one, so treat both as fixed strings.
        case EventType::OK:
            return {"OK", "command_ok"};
        case EventType::ERROR:
            return {"ERROR", "command_error"};
        case EventType::SELF_INFO:
            return {"SELF_INFO", "self_info"};
        case EventType::DEVICE_INFO:
            return {"DEVICE_INFO", "device_info"};
        case EventType::BATTERY:
            return {"BATTERY", "battery_info"};
        case EventType::CURRENT_TIME:
            return {"CURRENT_TIME", "time_update"};
        case EventType::CHANNEL_INFO:
            return {"CHANNEL_INFO", "channel_info"};
        case EventType::CONTACT_MSG_RECV:
            return {"CONTACT_MSG_RECV", "contact_message"};
        case EventType::CHANNEL_MSG_RECV:
            return {"CHANNEL_MSG_RECV", "channel_message"};
        case EventType::CHANNEL_DATA_RECV:
            return {"CHANNEL_DATA_RECV", "channel_data"};
        case EventType::NO_MORE_MSGS:
            return {"NO_MORE_MSGS", "no_more_messages"};
        case EventType::MSG_SENT:
            return {"MSG_SENT", "message_sent"};
        case EventType::DISABLED:
            return {"DISABLED", "disabled"};
        case EventType::CONTACTS:
            return {"CONTACTS", "contacts"};
        case EventType::NEXT_CONTACT:
            return {"NEXT_CONTACT", "next_contact"};
        case EventType::CONTACTS_END:
            return {"CONTACTS_END", "contacts_end"};
        case EventType::ADVERTISEMENT:
            return {"ADVERTISEMENT", "advertisement"};
        case EventType::PATH_UPDATE:
            return {"PATH_UPDATE", "path_update"};
        case EventType::ACK:
            return {"ACK", "acknowledgement"};
        case EventType::MESSAGES_WAITING:
            return {"MESSAGES_WAITING", "messages_waiting"};
        case EventType::RAW_DATA:
            return {"RAW_DATA", "raw_data"};
        case EventType::LOGIN_SUCCESS:
            return {"LOGIN_SUCCESS", "login_success"};
        case EventType::LOGIN_FAILED:
            return {"LOGIN_FAILED", "login_failed"};
        case EventType::STATUS_RESPONSE:
            return {"STATUS_RESPONSE", "status_response"};
        case EventType::RX_LOG_DATA:
            return {"RX_LOG_DATA", "rx_log_data"};
        case EventType::TRACE_DATA:
            return {"TRACE_DATA", "trace_data"};
        case EventType::NEW_CONTACT:
            return {"NEW_CONTACT", "new_contact"};
        case EventType::TELEMETRY_RESPONSE:
            return {"TELEMETRY_RESPONSE", "telemetry_response"};
        case EventType::BINARY_RESPONSE:
            return {"BINARY_RESPONSE", "binary_response"};
        case EventType::PATH_RESPONSE:
            return {"PATH_RESPONSE", "path_response"};
        case EventType::CONTROL_DATA:
            return {"CONTROL_DATA", "control_data"};
        case EventType::CONTACT_DELETED:
            return {"CONTACT_DELETED", "contact_deleted"};
        case EventType::CONTACTS_FULL:
            return {"CONTACTS_FULL", "contacts_full"};
        case EventType::CONNECTED:
            return {"CONNECTED", "connected"};
        case EventType::DISCONNECTED:
            return {"DISCONNECTED", "disconnected"};
    }
    // Reached only by a value that matches no enumerator, such as an integer cast to EventType.
    return {"UNKNOWN", "unknown"};
}
}  // namespace

// The Names object is a temporary that dies on return, but the view taken from it refers to a
// literal and stays valid.
std::string_view event_type_name(EventType t) {
    return names(t).name;
}
std::string_view event_type_value(EventType t) {
    return names(t).value;
}

// The mapping cannot be reversed, because two pairs of codes share a kind. Code that has to know a
// frame's layout must therefore keep the code itself and not only the kind. CONNECTED and
// DISCONNECTED are never returned, as they describe the connection and have no frame code.
std::optional<EventType> event_type_for_code(std::uint8_t code) {
    switch (code) {
        case resp::kOk:
            return EventType::OK;
        case resp::kErr:
            return EventType::ERROR;
        case resp::kContactsStart:
            return EventType::CONTACTS;
        case resp::kContact:
            return EventType::NEXT_CONTACT;
        case resp::kEndOfContacts:
            return EventType::CONTACTS_END;
        case resp::kSelfInfo:
            return EventType::SELF_INFO;
        case resp::kSent:
            return EventType::MSG_SENT;
        // The older and the V3 code give one kind, so a subscriber to contact messages need not
        // know which of the two arrived. The channel messages below follow the same rule.
        case resp::kContactMsgRecv:
        case resp::kContactMsgRecvV3:
            return EventType::CONTACT_MSG_RECV;
        case resp::kChannelMsgRecv:
        case resp::kChannelMsgRecvV3:
            return EventType::CHANNEL_MSG_RECV;
        case resp::kCurrTime:
            return EventType::CURRENT_TIME;
        case resp::kNoMoreMessages:
            return EventType::NO_MORE_MSGS;
        case resp::kBattAndStorage:
            return EventType::BATTERY;
        case resp::kDeviceInfo:
            return EventType::DEVICE_INFO;
        case resp::kDisabled:
            return EventType::DISABLED;
        case resp::kChannelInfo:
            return EventType::CHANNEL_INFO;
        case resp::kChannelDataRecv:
            return EventType::CHANNEL_DATA_RECV;
        case push::kAdvert:
            return EventType::ADVERTISEMENT;
        case push::kPathUpdated:
            return EventType::PATH_UPDATE;
        case push::kSendConfirmed:
            return EventType::ACK;
        case push::kMsgWaiting:
            return EventType::MESSAGES_WAITING;
        case push::kRawData:
            return EventType::RAW_DATA;
        case push::kLoginSuccess:
            return EventType::LOGIN_SUCCESS;
        case push::kLoginFail:
            return EventType::LOGIN_FAILED;
        case push::kStatusResponse:
            return EventType::STATUS_RESPONSE;
        case push::kLogRxData:
            return EventType::RX_LOG_DATA;
        case push::kTraceData:
            return EventType::TRACE_DATA;
        // The names differ here: a kNewAdvert push is reported as NEW_CONTACT, while kAdvert above
        // is ADVERTISEMENT.
        case push::kNewAdvert:
            return EventType::NEW_CONTACT;
        case push::kTelemetryResponse:
            return EventType::TELEMETRY_RESPONSE;
        case push::kBinaryResponse:
            return EventType::BINARY_RESPONSE;
        case push::kPathDiscoveryResponse:
            return EventType::PATH_RESPONSE;
        case push::kControlData:
            return EventType::CONTROL_DATA;
        case push::kContactDeleted:
            return EventType::CONTACT_DELETED;
        case push::kContactsFull:
            return EventType::CONTACTS_FULL;
        // The argument can be any byte, so an unlisted code must give an empty result. Falling
        // back to a kind would pass the frame off as something it is not.
        default:
            return std::nullopt;
    }
}

// The reason is readable with get("reason") on the result. The typed forms channel_text and
// direct_text stay empty.
Event client_error(std::string_view reason) {
    Record r;
    r.set("reason", Value(reason));
    return Event{EventType::ERROR, Value(std::move(r))};
}

}  // namespace velkor::meshcore
