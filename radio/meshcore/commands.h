// Client -> radio command frames (without transport framing): builders used by
// the client and parsers used by the simulated radio. Each parser follows the
// firmware's length checks and returns nothing where the firmware would answer
// ERR 1 (unsupported / frame too short).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "radio/meshcore/byte_io.h"
#include "radio/meshcore/channel_crypto.h"

namespace velkor::meshcore {

// 01 03 + six spaces + app name (the frame must be at least 8 bytes).
ByteVec build_app_start(std::string_view app_name);
// 16 VV (VV = protocol version the app understands; 3 for V3 message frames).
ByteVec build_device_query(std::uint8_t app_version = 3);
ByteVec build_get_channel(std::uint8_t index);
ByteVec build_set_channel(std::uint8_t index, std::string_view name, const ChannelSecret& secret);
// 03 00 ch ts(4) text. The text is not cut here; the caller keeps the frame
// within 176 bytes (std::invalid_argument otherwise).
ByteVec build_send_channel_text(std::uint8_t channel, std::uint32_t timestamp, std::string_view text);
// 08 name (the radio cuts names over 31 bytes).
ByteVec build_set_advert_name(std::string_view name);
// 07 for zero-hop, 07 01 for flood.
ByteVec build_send_self_advert(bool flood);
ByteVec build_get_battery();
ByteVec build_set_device_time(std::uint32_t unix_seconds);
ByteVec build_get_device_time();
ByteVec build_sync_next_message();

// ---- radio-side parsers -----------------------------------------------------

struct AppStartCmd {
    std::string app_name;
};
std::optional<AppStartCmd> parse_app_start(ByteSpan frame);  // needs >= 8 bytes

struct DeviceQueryCmd {
    std::uint8_t app_version = 0;
};
std::optional<DeviceQueryCmd> parse_device_query(ByteSpan frame);  // needs >= 2 bytes

struct GetChannelCmd {
    std::uint8_t index = 0;
};
std::optional<GetChannelCmd> parse_get_channel(ByteSpan frame);  // needs >= 2 bytes

struct SetChannelCmd {
    std::uint8_t index = 0;
    std::string name;  // cut at the first NUL
    ChannelSecret secret{};
};
// Exactly the 50-byte form; a frame of 66 bytes or more (32-byte secret) or
// shorter than 50 gives nothing (ERR 1).
std::optional<SetChannelCmd> parse_set_channel(ByteSpan frame);

struct SendChannelTextCmd {
    std::uint8_t txt_type = 0;
    std::uint8_t channel = 0;
    std::uint32_t timestamp = 0;
    std::string text;
};
// Needs >= 7 bytes. The txt_type check (non-zero -> ERR 1) is left to the caller.
std::optional<SendChannelTextCmd> parse_send_channel_text(ByteSpan frame);

struct SetAdvertNameCmd {
    std::string name;  // already cut to 31 bytes as the firmware does
};
std::optional<SetAdvertNameCmd> parse_set_advert_name(ByteSpan frame);  // needs >= 2 bytes

struct SendSelfAdvertCmd {
    bool flood = false;
};
std::optional<SendSelfAdvertCmd> parse_send_self_advert(ByteSpan frame);

struct SetDeviceTimeCmd {
    std::uint32_t unix_seconds = 0;
};
std::optional<SetDeviceTimeCmd> parse_set_device_time(ByteSpan frame);  // needs >= 5 bytes

inline constexpr std::size_t kMaxNodeName = 31;

}  // namespace velkor::meshcore
