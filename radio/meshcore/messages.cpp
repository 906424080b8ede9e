/*
 * Turns radio-to-client frames into structs and back. Builders append fields in wire order behind
 * a code byte; the matching parser checks that byte, steps over it and reads the fields in the
 * same order, so a layout change has to be made on both sides together. Several frame kinds have
 * only a parser here. No state is kept between calls, and a wrong code gives an empty result
 * rather than an error, so a caller can pick the parser by the first byte or simply try one.
 */
#include "radio/meshcore/messages.h"

#include <algorithm>

#include "radio/meshcore/codes.h"

namespace velkor::meshcore {

ByteVec build_ok() {
    return {resp::kOk};
}
ByteVec build_err(std::uint8_t code) {
    return {resp::kErr, code};
}
ByteVec build_no_more_messages() {
    return {resp::kNoMoreMessages};
}
ByteVec build_msg_waiting() {
    return {push::kMsgWaiting};
}
ByteVec build_curr_time(std::uint32_t t) {
    ByteWriter w(5);
    w.u8(resp::kCurrTime).u32(t);
    return w.take();
}

// Lengths 2 to 4 are still accepted as OK, but the value stays empty because a uint32 needs all
// four bytes after the code.
std::optional<OkReply> parse_ok(ByteSpan f) {
    if (f.empty() || f[0] != resp::kOk) return std::nullopt;
    OkReply r;
    if (f.size() >= 5) {
        ByteReader in(f.subspan(1));
        r.value = in.u32();
    }
    return r;
}

// A bare code gives 0, which a caller cannot tell from a frame that carries 0 explicitly; only an
// empty result means the frame is no ERR.
std::optional<std::uint8_t> parse_err(ByteSpan f) {
    if (f.empty() || f[0] != resp::kErr) return std::nullopt;
    return f.size() >= 2 ? f[1] : std::uint8_t{0};
}

std::optional<std::uint32_t> parse_curr_time(ByteSpan f) {
    if (f.size() < 5 || f[0] != resp::kCurrTime) return std::nullopt;
    ByteReader in(f.subspan(1));
    return in.u32();
}

// ---- SELF_INFO ----------------------------------------------------------------

ByteVec build_self_info(const SelfInfo& s) {
    // 58 fixed bytes including the code, plus the longest name that is sent.
    ByteWriter w(58 + 31);
    w.u8(resp::kSelfInfo).u8(s.adv_type).i8(s.tx_power_dbm).u8(s.max_tx_power_dbm).bytes(s.public_key);
    w.i32(s.lat_e6).i32(s.lon_e6).u8(s.multi_acks).u8(s.advert_loc_policy).u8(s.telemetry_modes);
    w.u8(s.manual_add_contacts).u32(s.radio_freq_khz).u32(s.radio_bw_hz).u8(s.radio_sf).u8(s.radio_cr);
    w.text(std::string_view(s.name).substr(0, 31));
    return w.take();
}

std::optional<SelfInfo> parse_self_info(ByteSpan f) {
    // Exactly 58 bytes is valid and gives an empty name. The name has no length field or
    // terminator: it is whatever follows the fixed part, and the 31-byte limit is applied only
    // when building.
    if (f.size() < 58 || f[0] != resp::kSelfInfo) return std::nullopt;
    ByteReader in(f.subspan(1));
    SelfInfo s;
    s.adv_type = in.u8();
    s.tx_power_dbm = in.i8();
    s.max_tx_power_dbm = in.u8();
    auto key = in.bytes(32);
    for (std::size_t i = 0; i < 32; ++i) s.public_key[i] = key[i];
    s.lat_e6 = in.i32();
    s.lon_e6 = in.i32();
    s.multi_acks = in.u8();
    s.advert_loc_policy = in.u8();
    s.telemetry_modes = in.u8();
    s.manual_add_contacts = in.u8();
    s.radio_freq_khz = in.u32();
    s.radio_bw_hz = in.u32();
    s.radio_sf = in.u8();
    s.radio_cr = in.u8();
    s.name = to_string(in.rest());
    return s;
}

// ---- DEVICE_INFO ----------------------------------------------------------------

ByteVec build_device_info(const DeviceInfo& d) {
    ByteWriter w(82);
    // Half the count travels in one byte, so an odd count loses one: 351 is sent as 175 and read
    // back as 350. 511 is the largest count whose half still fits.
    w.u8(resp::kDeviceInfo).u8(d.firmware_ver_code).u8(static_cast<std::uint8_t>(d.max_contacts / 2));
    w.u8(d.max_channels).u32(d.ble_pin).fixed_text(d.build_date, 12).fixed_text(d.model, 40);
    w.fixed_text(d.version, 20).u8(d.client_repeat).u8(d.path_hash_mode);
    return w.take();
}

std::optional<DeviceInfo> parse_device_info(ByteSpan f) {
    // The four required bytes are the code, the firmware version, the halved contact count and the
    // channel count; what follows is read only as far as the frame reaches.
    if (f.size() < 4 || f[0] != resp::kDeviceInfo) return std::nullopt;
    ByteReader in(f.subspan(1));
    DeviceInfo d;
    d.firmware_ver_code = in.u8();
    d.max_contacts = static_cast<std::uint16_t>(in.u8() * 2);
    d.max_channels = in.u8();
    if (in.remaining() >= 4) d.ble_pin = in.u32();
    d.build_date = in.remaining() >= 12 ? in.cstring(12) : std::string();
    d.model = in.remaining() >= 40 ? in.cstring(40) : std::string();
    d.version = in.remaining() >= 20 ? in.cstring(20) : std::string();
    d.client_repeat = in.remaining() >= 1 ? in.u8() : 0;
    d.path_hash_mode = in.remaining() >= 1 ? in.u8() : 0;
    return d;
}

// ---- CHANNEL_INFO ---------------------------------------------------------------

ByteVec build_channel_info(const ChannelInfo& c) {
    ByteWriter w(50);
    // Cutting the name to 31 bytes keeps the last byte of the 32-byte field free, so the name
    // cannot run into the secret that follows it.
    w.u8(resp::kChannelInfo)
        .u8(c.index)
        .fixed_text(std::string_view(c.name).substr(0, 31), 32)
        .bytes(c.secret);
    return w.take();
}

std::optional<ChannelInfo> parse_channel_info(ByteSpan f) {
    // 50 is the code, the index, the 32-byte name field and the 16-byte secret. With the full
    // length checked here, the reads below need no checks of their own.
    if (f.size() < 50 || f[0] != resp::kChannelInfo) return std::nullopt;
    ByteReader in(f.subspan(1));
    ChannelInfo c;
    c.index = in.u8();
    c.name = in.cstring(32);
    auto s = in.bytes(16);
    for (std::size_t i = 0; i < 16; ++i) c.secret[i] = s[i];
    return c;
}

// ---- BATT_AND_STORAGE -----------------------------------------------------------

ByteVec build_battery(std::uint16_t mv, std::uint32_t used_kb, std::uint32_t total_kb) {
    ByteWriter w(11);
    w.u8(resp::kBattAndStorage).u16(mv).u32(used_kb).u32(total_kb);
    return w.take();
}

std::optional<BatteryInfo> parse_battery(ByteSpan f) {
    if (f.size() < 3 || f[0] != resp::kBattAndStorage) return std::nullopt;
    ByteReader in(f.subspan(1));
    BatteryInfo b;
    b.millivolts = in.u16();
    // Both storage numbers are read together or not at all: a frame of 3 to 10 bytes gives only
    // the voltage, so used_kb and total_kb are either both set or both empty.
    if (in.remaining() >= 8) {
        b.used_kb = in.u32();
        b.total_kb = in.u32();
    }
    return b;
}

// ---- channel messages -----------------------------------------------------------

ByteVec build_channel_message(const ChannelMessage& m) {
    ByteWriter w(kMaxFrameSize);
    if (m.v3) {
        // V3 puts the SNR and two zero bytes ahead of the fields shared with the legacy form; the
        // parser skips those two bytes. The legacy form has no place for the SNR, so snr_x4 is
        // dropped there.
        w.u8(resp::kChannelMsgRecvV3).i8(m.snr_x4).u8(0).u8(0);
    } else {
        w.u8(resp::kChannelMsgRecv);
    }
    w.u8(m.channel_idx).u8(m.path_len).u8(m.txt_type).u32(m.sender_timestamp);
    // Measured after the header is written, because its size depends on the form: of 176 bytes, V3
    // uses 11 and leaves 165 for text, while legacy uses 8 and leaves 168.
    std::size_t room = kMaxFrameSize - w.size();
    w.text(std::string_view(m.text).substr(0, room));
    return w.take();
}

std::optional<ChannelMessage> parse_channel_message(ByteSpan f) {
    // Has to come first: both subspan(1) and f[0] need at least one byte.
    if (f.empty()) return std::nullopt;
    ChannelMessage m;
    ByteReader in(f.subspan(1));
    if (f[0] == resp::kChannelMsgRecvV3) {
        // 11 is the code, the SNR, two skipped bytes, channel, path length, text type and a 4-byte
        // timestamp; the legacy form lacks the three bytes after the code, hence 8 below. The text
        // may be empty in both.
        if (f.size() < 11) return std::nullopt;
        m.v3 = true;
        m.snr_x4 = in.i8();
        in.skip(2);
    } else if (f[0] == resp::kChannelMsgRecv) {
        if (f.size() < 8) return std::nullopt;
        m.v3 = false;
    } else {
        return std::nullopt;
    }
    m.channel_idx = in.u8();
    m.path_len = in.u8();
    m.txt_type = in.u8();
    m.sender_timestamp = in.u32();
    m.text = to_string(in.rest());
    return m;
}

// ---- RX log ---------------------------------------------------------------------

std::optional<ByteVec> build_rx_log(const RxLog& r) {
    // An over-long packet is refused instead of cut, since the frame has no packet length and the
    // parser would take the shortened bytes for the whole packet. 3 + 173 bytes just fills a
    // 176-byte frame.
    if (r.packet.size() > kMaxRxLogPacket) return std::nullopt;
    ByteWriter w(3 + r.packet.size());
    w.u8(push::kLogRxData).i8(r.snr_x4).i8(r.rssi).bytes(r.packet);
    return w.take();
}

std::optional<RxLog> parse_rx_log(ByteSpan f) {
    if (f.size() < 3 || f[0] != push::kLogRxData) return std::nullopt;
    RxLog r;
    // The cast restores the sign: byte 0xF6 becomes -10, which is an SNR of -2.5 dB.
    r.snr_x4 = static_cast<std::int8_t>(f[1]);
    r.rssi = static_cast<std::int8_t>(f[2]);
    r.packet.assign(f.begin() + 3, f.end());
    return r;
}

// ---- other replies and pushes ---------------------------------------------

namespace {
// Copies the next N bytes into an array. If the reader hands back fewer, the remaining elements
// stay zero, so a caller that has not checked the frame length beforehand must test in.ok()
// afterwards.
template <std::size_t N>
std::array<std::uint8_t, N> take(ByteReader& in) {
    std::array<std::uint8_t, N> out{};
    auto b = in.bytes(N);
    for (std::size_t i = 0; i < b.size() && i < N; ++i) out[i] = b[i];
    return out;
}

// Shared by the two contact-list markers. The outer optional says whether the code matched, the
// inner one whether a number came with it, so callers must test both: a bare code gives a set
// outer and an empty inner value.
std::optional<std::optional<std::uint32_t>> counted(ByteSpan f, std::uint8_t code) {
    if (f.empty() || f[0] != code) return std::nullopt;
    // The empty count is made in place: GCC 12 at -O2 takes a copied empty optional for a read
    // of an uninitialised value (-Wmaybe-uninitialized).
    if (f.size() < 5) return std::optional<std::optional<std::uint32_t>>(std::in_place);
    ByteReader in(f.subspan(1));
    return std::optional<std::uint32_t>{in.u32()};
}
}  // namespace

std::optional<SentReply> parse_sent(ByteSpan f) {
    // 10 is the code, the flood byte, the 4-byte ack and the 4-byte timeout.
    if (f.size() < 10 || f[0] != resp::kSent) return std::nullopt;
    ByteReader in(f.subspan(1));
    SentReply r;
    r.flood = in.u8();
    r.expected_ack = take<4>(in);
    r.suggested_timeout_ms = in.u32();
    return r;
}

std::optional<ContactMessage> parse_contact_message(ByteSpan f) {
    if (f.empty()) return std::nullopt;
    ContactMessage m;
    ByteReader in(f.subspan(1));
    if (f[0] == resp::kContactMsgRecvV3) {
        m.v3 = true;
        m.snr_x4 = in.i8();
        in.skip(2);
    } else if (f[0] != resp::kContactMsgRecv) {
        return std::nullopt;
    }
    m.pubkey_prefix = take<6>(in);
    m.path_len = in.u8();
    m.txt_type = in.u8();
    m.sender_timestamp = in.u32();
    // The signature sits between the timestamp and the text; left unread, its four bytes would
    // become the start of the text.
    if (m.txt_type == 2) m.signature = take<4>(in);
    // The minimum length varies with the form and the text type (13 bytes for legacy, 16 for V3, 4
    // more with a signature), so one check after the reads replaces a size test up front.
    if (!in.ok()) return std::nullopt;
    m.text = to_string(in.rest());
    return m;
}

std::optional<ChannelData> parse_channel_data(ByteSpan f) {
    if (f.size() < 9 || f[0] != resp::kChannelDataRecv) return std::nullopt;
    ByteReader in(f.subspan(1));
    ChannelData d;
    d.snr_x4 = in.i8();
    in.skip(2);
    d.channel_idx = in.u8();
    d.path_len = in.u8();
    d.data_type = in.u16();
    std::size_t len = in.u8();
    auto data = in.rest();
    // The announced length is only an upper bound: with 20 announced and 12 present, 12 are kept,
    // and bytes beyond the announced length are dropped.
    data = data.first(std::min(len, data.size()));
    d.data.assign(data.begin(), data.end());
    return d;
}

std::optional<std::optional<std::uint32_t>> parse_contacts_start(ByteSpan f) {
    return counted(f, resp::kContactsStart);
}
std::optional<std::optional<std::uint32_t>> parse_end_of_contacts(ByteSpan f) {
    return counted(f, resp::kEndOfContacts);
}

std::optional<Contact> parse_contact(ByteSpan f) {
    if (f.size() < 148 || (f[0] != resp::kContact && f[0] != push::kNewAdvert)) return std::nullopt;
    ByteReader in(f.subspan(1));
    Contact c;
    c.public_key = take<32>(in);
    c.type = in.u8();
    c.flags = in.u8();
    c.out_path_len = in.u8();
    // The whole 64-byte field is consumed even when there is no route, because the name starts
    // right after it.
    auto path = in.bytes(64);
    if (c.out_path_len != 0xFF) {
        // Low six bits are the hop count, the top two the hash size minus 1: 0x42 means 2 hops of
        // 2 bytes, so 4 bytes are used. A byte such as 0x7F would ask for 126, and the cap keeps
        // the copy inside the field.
        std::size_t used = std::min<std::size_t>((c.out_path_len & 0x3F) * ((c.out_path_len >> 6) + 1), 64);
        c.out_path.assign(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(used));
    }
    c.name = in.cstring(32);
    c.last_advert = in.u32();
    c.lat_e6 = in.i32();
    c.lon_e6 = in.i32();
    c.lastmod = in.u32();
    return c;
}

// The result does not say which of the three pushes arrived; a caller that needs to know must look
// at the first byte itself.
std::optional<std::array<std::uint8_t, 32>> parse_key_push(ByteSpan f) {
    if (f.size() < 33) return std::nullopt;
    if (f[0] != push::kAdvert && f[0] != push::kPathUpdated && f[0] != push::kContactDeleted)
        return std::nullopt;
    ByteReader in(f.subspan(1));
    return take<32>(in);
}

std::optional<SendConfirmed> parse_send_confirmed(ByteSpan f) {
    if (f.size() < 9 || f[0] != push::kSendConfirmed) return std::nullopt;
    ByteReader in(f.subspan(1));
    SendConfirmed c;
    c.ack_code = take<4>(in);
    c.trip_time_ms = in.u32();
    return c;
}

std::optional<RawData> parse_raw_data(ByteSpan f) {
    if (f.size() < 4 || f[0] != push::kRawData) return std::nullopt;
    RawData r;
    r.snr_x4 = static_cast<std::int8_t>(f[1]);
    r.rssi = static_cast<std::int8_t>(f[2]);
    // The payload starts at offset 4, past the reserved byte at offset 3, and is empty for a
    // 4-byte frame.
    r.payload.assign(f.begin() + 4, f.end());
    return r;
}

}  // namespace velkor::meshcore
