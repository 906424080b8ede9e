// Radio -> client frames (without transport framing): builders used by the
// simulated radio and parsers used by the client, one parser per reply or
// push code. Parsers return nothing for a frame of the wrong code or shorter
// than the layout's minimum; they never read past the end of the frame. The
// structs start out zero: what a radio reports is the sender's business.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "radio/meshcore/byte_io.h"
#include "radio/meshcore/channel_crypto.h"

namespace velkor::meshcore {

ByteVec build_ok();
ByteVec build_err(std::uint8_t error_code);
ByteVec build_no_more_messages();
ByteVec build_msg_waiting();
ByteVec build_curr_time(std::uint32_t unix_seconds);

// OK: 1 byte, or 5 with a uint32 value.
struct OkReply {
    std::optional<std::uint32_t> value;
};
std::optional<OkReply> parse_ok(ByteSpan frame);
// ERR: 01 EE (a bare 01 parses with error code 0).
std::optional<std::uint8_t> parse_err(ByteSpan frame);
std::optional<std::uint32_t> parse_curr_time(ByteSpan frame);

// RESP_CODE_SELF_INFO (0x05), 58 bytes + name.
struct SelfInfo {
    std::uint8_t adv_type = 0;
    std::int8_t tx_power_dbm = 0;
    std::uint8_t max_tx_power_dbm = 0;
    std::array<std::uint8_t, 32> public_key{};
    std::int32_t lat_e6 = 0;
    std::int32_t lon_e6 = 0;
    std::uint8_t multi_acks = 0;
    std::uint8_t advert_loc_policy = 0;
    std::uint8_t telemetry_modes = 0;
    std::uint8_t manual_add_contacts = 0;
    std::uint32_t radio_freq_khz = 0;
    std::uint32_t radio_bw_hz = 0;
    std::uint8_t radio_sf = 0;
    std::uint8_t radio_cr = 0;
    std::string name;  // at most 31 bytes
};
ByteVec build_self_info(const SelfInfo& s);  // name cut to 31 bytes
std::optional<SelfInfo> parse_self_info(ByteSpan frame);

// RESP_CODE_DEVICE_INFO (0x0D), 82 bytes.
struct DeviceInfo {
    std::uint8_t firmware_ver_code = 0;
    std::uint16_t max_contacts = 0;  // sent halved
    std::uint8_t max_channels = 0;
    std::uint32_t ble_pin = 0;
    std::string build_date;  // 12 bytes
    std::string model;       // 40 bytes
    std::string version;     // 20 bytes
    std::uint8_t client_repeat = 0;
    std::uint8_t path_hash_mode = 0;
};
ByteVec build_device_info(const DeviceInfo& d);
// Accepts the shorter frames of older firmware (at least 4 bytes); missing
// fields stay zero or empty.
std::optional<DeviceInfo> parse_device_info(ByteSpan frame);

// RESP_CODE_CHANNEL_INFO (0x12), 50 bytes.
struct ChannelInfo {
    std::uint8_t index = 0;
    std::string name;  // up to the first NUL, at most 31 bytes
    ChannelSecret secret{};
};
ByteVec build_channel_info(const ChannelInfo& c);
std::optional<ChannelInfo> parse_channel_info(ByteSpan frame);

// RESP_CODE_BATT_AND_STORAGE (0x0C): 3 bytes (old) or 11.
struct BatteryInfo {
    std::uint16_t millivolts = 0;
    std::optional<std::uint32_t> used_kb;
    std::optional<std::uint32_t> total_kb;
};
ByteVec build_battery(std::uint16_t millivolts, std::uint32_t used_kb, std::uint32_t total_kb);
std::optional<BatteryInfo> parse_battery(ByteSpan frame);

// Channel message frames: V3 0x11 (with SNR) and legacy 0x08.
struct ChannelMessage {
    bool v3 = true;
    std::int8_t snr_x4 = 0;  // V3 only
    std::uint8_t channel_idx = 0;
    std::uint8_t path_len = 0;  // encoded path-length byte; 0xFF when direct
    std::uint8_t txt_type = 0;
    std::uint32_t sender_timestamp = 0;
    std::string text;  // "<sender>: <message>"
};
// The text is cut so the frame stays within 176 bytes.
ByteVec build_channel_message(const ChannelMessage& m);
std::optional<ChannelMessage> parse_channel_message(ByteSpan frame);

// RESP_CODE_SENT (0x06), 10 bytes: the reply to direct messages and requests.
struct SentReply {
    std::uint8_t flood = 0;
    std::array<std::uint8_t, 4> expected_ack{};
    std::uint32_t suggested_timeout_ms = 0;
};
std::optional<SentReply> parse_sent(ByteSpan frame);

// Contact message frames: V3 0x10 (with SNR) and legacy 0x07.
struct ContactMessage {
    bool v3 = false;
    std::int8_t snr_x4 = 0;  // V3 only
    std::array<std::uint8_t, 6> pubkey_prefix{};
    std::uint8_t path_len = 0;  // encoded path-length byte; 0xFF when direct
    std::uint8_t txt_type = 0;
    std::uint32_t sender_timestamp = 0;
    std::optional<std::array<std::uint8_t, 4>> signature;  // txt_type 2 only
    std::string text;
};
std::optional<ContactMessage> parse_contact_message(ByteSpan frame);

// RESP_CODE_CHANNEL_DATA_RECV (0x1B): a binary channel datagram.
struct ChannelData {
    std::int8_t snr_x4 = 0;
    std::uint8_t channel_idx = 0;
    std::uint8_t path_len = 0;
    std::uint16_t data_type = 0;
    ByteVec data;  // the announced length, or what the frame holds when shorter
};
std::optional<ChannelData> parse_channel_data(ByteSpan frame);

// CONTACTS_START (0x02: total count) and END_OF_CONTACTS (0x04: most recent
// lastmod); the number is missing in the short forms.
std::optional<std::optional<std::uint32_t>> parse_contacts_start(ByteSpan frame);
std::optional<std::optional<std::uint32_t>> parse_end_of_contacts(ByteSpan frame);

// CONTACT (0x03) and PUSH_CODE_NEW_ADVERT (0x8A): one 148-byte contact record.
struct Contact {
    std::array<std::uint8_t, 32> public_key{};
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint8_t out_path_len = 0;  // 0xFF: no route (flood)
    ByteVec out_path;               // the used part of the 64-byte field
    std::string name;               // up to the first NUL
    std::uint32_t last_advert = 0;
    std::int32_t lat_e6 = 0;
    std::int32_t lon_e6 = 0;
    std::uint32_t lastmod = 0;
};
std::optional<Contact> parse_contact(ByteSpan frame);

// ADVERT (0x80), PATH_UPDATED (0x81) and CONTACT_DELETED (0x8F): a public key.
std::optional<std::array<std::uint8_t, 32>> parse_key_push(ByteSpan frame);

// PUSH_CODE_SEND_CONFIRMED (0x82).
struct SendConfirmed {
    std::array<std::uint8_t, 4> ack_code{};
    std::uint32_t trip_time_ms = 0;
};
std::optional<SendConfirmed> parse_send_confirmed(ByteSpan frame);

// PUSH_CODE_RAW_DATA (0x84): snr x 4, rssi, a reserved byte, the payload.
struct RawData {
    std::int8_t snr_x4 = 0;
    std::int8_t rssi = 0;
    ByteVec payload;
};
std::optional<RawData> parse_raw_data(ByteSpan frame);

// PUSH_CODE_LOG_RX_DATA (0x88): snr x 4 (int8), rssi (int8), raw packet.
struct RxLog {
    std::int8_t snr_x4 = 0;
    std::int8_t rssi = 0;
    ByteVec packet;
};
// Nothing when the packet is longer than 173 bytes: the radio does not log those.
std::optional<ByteVec> build_rx_log(const RxLog& r);
std::optional<RxLog> parse_rx_log(ByteSpan frame);  // needs >= 3 bytes

}  // namespace velkor::meshcore
