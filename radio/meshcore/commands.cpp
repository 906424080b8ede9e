/*
 * Builds the client's command frames and, for the simulated radio, takes the same frames apart
 * again. Each builder writes the code byte first and then the fields in wire order; the matching
 * parser checks length and code byte before it reads a field, so a layout change has to be made on
 * both sides. The functions share no state, and transport headers are added elsewhere.
 */
#include "radio/meshcore/commands.h"

#include <stdexcept>

#include "radio/meshcore/codes.h"
#include "radio/meshcore/radio_text.h"

namespace velkor::meshcore {

// The name starts at byte 8 (code, one byte, six blanks), which is the offset parse_app_start()
// reads from. An empty name still gives the required 8 bytes.
ByteVec build_app_start(std::string_view app_name) {
    ByteWriter w;
    w.u8(cmd::kAppStart).u8(0x03);
    // Six reserved blanks, one byte at a time: GCC 12 at -O2 misreads the insert of a short
    // literal into the growing vector as a write out of bounds (-Warray-bounds).
    for (int i = 0; i < 6; ++i) w.u8(' ');
    w.text(app_name);
    return w.take();
}

ByteVec build_device_query(std::uint8_t app_version) {
    return {cmd::kDeviceQuery, app_version};
}
ByteVec build_get_channel(std::uint8_t index) {
    return {cmd::kGetChannel, index};
}

// 1 + 1 + 32 + 16 = 50 bytes whatever the length of the name, so the secret starts at byte 34. The
// parser relies on that fixed offset.
ByteVec build_set_channel(std::uint8_t index, std::string_view name, const ChannelSecret& secret) {
    ByteWriter w(50);
    // The radio keeps 31 bytes of a name: cut where a letter ends.
    w.u8(cmd::kSetChannel).u8(index).fixed_text(cut_utf8(name, 31), 32).bytes(secret);
    return w.take();
}

ByteVec build_send_channel_text(std::uint8_t channel, std::uint32_t timestamp, std::string_view text) {
    // The 7 bytes are code, text type, channel and a 4-byte timestamp: 169 bytes of text make a
    // full frame of 176, and 170 throw.
    if (7 + text.size() > kMaxFrameSize) throw std::invalid_argument("channel message longer than 169 bytes");
    ByteWriter w(7 + text.size());
    w.u8(cmd::kSendChannelTxtMsg).u8(0).u8(channel).u32(timestamp).text(text);
    return w.take();
}

ByteVec build_set_advert_name(std::string_view name) {
    // Checks only the frame limit, so up to 175 bytes pass; the cut to the node name length is
    // left to the caller or the radio.
    if (1 + name.size() > kMaxFrameSize) throw std::invalid_argument("name too long for a frame");
    ByteWriter w;
    w.u8(cmd::kSetAdvertName).text(name);
    return w.take();
}

ByteVec build_send_self_advert(bool flood) {
    if (flood) return {cmd::kSendSelfAdvert, 0x01};
    return {cmd::kSendSelfAdvert};
}

ByteVec build_get_battery() {
    return {cmd::kGetBattAndStorage};
}

ByteVec build_set_device_time(std::uint32_t unix_seconds) {
    ByteWriter w(5);
    w.u8(cmd::kSetDeviceTime).u32(unix_seconds);
    return w.take();
}

ByteVec build_get_device_time() {
    return {cmd::kGetDeviceTime};
}
ByteVec build_sync_next_message() {
    return {cmd::kSyncNextMessage};
}

// ---- parsers ----------------------------------------------------------------

std::optional<AppStartCmd> parse_app_start(ByteSpan f) {
    // The length test also protects subspan(8): a frame of exactly 8 bytes gives an empty name.
    // Bytes 1 to 7 are not examined.
    if (f.size() < 8 || f[0] != cmd::kAppStart) return std::nullopt;
    return AppStartCmd{to_string(f.subspan(8))};
}

std::optional<DeviceQueryCmd> parse_device_query(ByteSpan f) {
    if (f.size() < 2 || f[0] != cmd::kDeviceQuery) return std::nullopt;
    return DeviceQueryCmd{f[1]};
}

std::optional<GetChannelCmd> parse_get_channel(ByteSpan f) {
    if (f.size() < 2 || f[0] != cmd::kGetChannel) return std::nullopt;
    return GetChannelCmd{f[1]};
}

std::optional<SetChannelCmd> parse_set_channel(ByteSpan f) {
    // Lengths from 50 to 65 pass, and bytes after the first 50 are not read.
    if (f.size() < 50 || f.size() >= 66 || f[0] != cmd::kSetChannel) return std::nullopt;
    ByteReader in(f.subspan(1));
    SetChannelCmd c;
    c.index = in.u8();
    c.name = in.cstring(32);
    auto s = in.bytes(16);
    for (std::size_t i = 0; i < 16; ++i) c.secret[i] = s[i];
    return c;
}

std::optional<SendChannelTextCmd> parse_send_channel_text(ByteSpan f) {
    if (f.size() < 7 || f[0] != cmd::kSendChannelTxtMsg) return std::nullopt;
    ByteReader in(f.subspan(1));
    SendChannelTextCmd c;
    c.txt_type = in.u8();
    c.channel = in.u8();
    c.timestamp = in.u32();
    // A 7-byte frame is valid and gives an empty text.
    c.text = to_string(in.rest());
    return c;
}

std::optional<SetAdvertNameCmd> parse_set_advert_name(ByteSpan f) {
    if (f.size() < 2 || f[0] != cmd::kSetAdvertName) return std::nullopt;
    auto name = f.subspan(1);
    // A cut by bytes, so it may split a UTF-8 character, unlike the cut in build_set_channel().
    if (name.size() > kMaxNodeName) name = name.first(kMaxNodeName);
    return SetAdvertNameCmd{to_string(name)};
}

std::optional<SendSelfAdvertCmd> parse_send_self_advert(ByteSpan f) {
    if (f.empty() || f[0] != cmd::kSendSelfAdvert) return std::nullopt;
    // A bare code byte means zero-hop, and so does a second byte other than 1.
    return SendSelfAdvertCmd{f.size() >= 2 && f[1] == 1};
}

std::optional<SetDeviceTimeCmd> parse_set_device_time(ByteSpan f) {
    if (f.size() < 5 || f[0] != cmd::kSetDeviceTime) return std::nullopt;
    ByteReader in(f.subspan(1));
    return SetDeviceTimeCmd{in.u32()};
}

}  // namespace velkor::meshcore
