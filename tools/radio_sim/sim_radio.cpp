/*
 * Plays the firmware side of a companion radio purely on byte frames. Client commands go through
 * handle_command, which returns the replies and appends packets for the air to air_out; received
 * packets go through hear, which returns the pushes for the client. Message bodies are not pushed:
 * they wait in queue_ until the client asks for them one by one, after a messages-waiting push.
 * Sending and hearing share the duplicate table, and every returned frame is also laid into
 * out_frame_, whose leftovers show up in later channel replies.
 */
#include "tools/radio_sim/sim_radio.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "radio/meshcore/advert.h"
#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/codes.h"
#include "radio/meshcore/messages.h"
#include "radio/meshcore/packet.h"

namespace velkor::radiosim {

namespace mc = velkor::meshcore;

namespace {

constexpr std::size_t kNameMax = 31;
constexpr std::size_t kSeenMax = 256;
constexpr std::int8_t kTxPowerDbm = 22;
constexpr std::uint8_t kMaxTxPowerDbm = 22;
constexpr std::uint32_t kRadioFreqKhz = 869525;
constexpr std::uint32_t kRadioBwHz = 250000;
constexpr std::uint8_t kSpreadingFactor = 11;
constexpr std::uint8_t kCodingRate = 5;
constexpr int kMaxContacts = 100;
constexpr const char* kFirmwareBuildDate = "15 Dec 2026";
constexpr const char* kModel = "VELKOR simulated radio";
constexpr const char* kFirmwareVersion = "v1.17.1";
constexpr std::uint32_t kStorageUsedKb = 12;
constexpr std::uint32_t kStorageTotalKb = 1024;

ByteVec err(std::uint8_t code) {
    return {mc::resp::kErr, code};
}
ByteVec ok() {
    return {mc::resp::kOk};
}

std::string cut(std::string s, std::size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

// SNR travels in quarter decibels: 7.3 becomes 29.2 and is sent as 29, and -7.3 is sent as -29,
// since the cast cuts toward zero. A signed byte covers -32 to 31.75 dB.
std::int8_t snr_byte(double snr) {
    return static_cast<std::int8_t>(static_cast<int>(snr * 4));
}

// The first four key bytes as eight hex digits: a key starting 1A 2B 3C 4D gives "1A2B3C4D".
std::string default_name(const PublicKey& key) {
    static const char* hex = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 4; ++i) {
        s += hex[key[i] >> 4];
        s += hex[key[i] & 15];
    }
    return s;
}

std::uint32_t host_time() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

}  // namespace

std::string command_name(std::uint8_t code) {
    switch (code) {
        case mc::cmd::kAppStart:
            return "APP_START";
        case mc::cmd::kSendTxtMsg:
            return "SEND_TXT_MSG";
        case mc::cmd::kSendChannelTxtMsg:
            return "SEND_CHANNEL_TXT_MSG";
        case mc::cmd::kGetContacts:
            return "GET_CONTACTS";
        case mc::cmd::kGetDeviceTime:
            return "GET_DEVICE_TIME";
        case mc::cmd::kSetDeviceTime:
            return "SET_DEVICE_TIME";
        case mc::cmd::kSendSelfAdvert:
            return "SEND_SELF_ADVERT";
        case mc::cmd::kSetAdvertName:
            return "SET_ADVERT_NAME";
        case mc::cmd::kSyncNextMessage:
            return "SYNC_NEXT_MESSAGE";
        case mc::cmd::kReboot:
            return "REBOOT";
        case mc::cmd::kGetBattAndStorage:
            return "GET_BATT_AND_STORAGE";
        case mc::cmd::kDeviceQuery:
            return "DEVICE_QUERY";
        case mc::cmd::kHasConnection:
            return "HAS_CONNECTION";
        case mc::cmd::kGetChannel:
            return "GET_CHANNEL";
        case mc::cmd::kSetChannel:
            return "SET_CHANNEL";
        case mc::cmd::kGetStats:
            return "GET_STATS";
        default:
            break;
    }
    static const char* hex = "0123456789ABCDEF";
    return std::string("CMD_0x") + hex[code >> 4] + hex[code & 15];
}

Radio::Radio(const RadioConfig& cfg)
    : id_(cfg.id),
      identity_(cfg.id),
      channels_(static_cast<std::size_t>(cfg.max_channels)),
      battery_mv_(cfg.battery_mv),
      clock_base_(cfg.clock ? cfg.clock : host_time()),
      clock_ref_(std::chrono::steady_clock::now()),
      snr_(cfg.snr),
      rssi_(cfg.rssi),
      queue_size_(static_cast<std::size_t>(cfg.queue_size)),
      firmware_ver_code_(cfg.firmware_ver_code),
      hears_(cfg.hears),
      path_hash_size_(cfg.path_hash_size) {
    // Set in the body because name_ is declared before identity_, so in the initialiser list it
    // would run before the key it may be made from exists.
    name_ = cfg.name.empty() ? default_name(identity_.public_key()) : cut(cfg.name, kNameMax);
    // Slot 0 is filled before the configured channels, so an entry for slot 0 replaces the public
    // channel. A slot outside the table makes the constructor throw.
    if (!channels_.empty()) channels_[0] = {std::string(mc::kPublicChannelName), mc::kPublicChannelSecret};
    for (const auto& c : cfg.channels) set_channel(c.slot, c.name, c.secret);
}

// Counts whole steady-clock seconds on top of the base, so changes to the host clock do not move a
// running radio. With base 1000, 2.9 seconds later it reads 1002.
std::uint32_t Radio::now() const {
    auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - clock_ref_);
    return clock_base_ + static_cast<std::uint32_t>(elapsed.count());
}

// Base and reference move together; with the old reference, the time already elapsed would be
// added to the new value.
void Radio::set_clock(std::uint32_t t) {
    clock_base_ = t;
    clock_ref_ = std::chrono::steady_clock::now();
}

void Radio::set_name(std::string name) {
    name_ = cut(std::move(name), kNameMax);
}

void Radio::set_channel(int slot, std::string name, const Secret& secret) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= channels_.size())
        throw std::out_of_range("channel slot " + std::to_string(slot) + " is out of range 0.." +
                                std::to_string(channels_.size() - 1));
    // The 31-byte cut is what lets channel_info fit the name and its NUL into a 32-byte field.
    channels_[static_cast<std::size_t>(slot)] = {cut(std::move(name), kNameMax), secret};
}

ByteVec Radio::self_info() const {
    mc::SelfInfo s;
    s.adv_type = mc::node_type::kChat;
    s.tx_power_dbm = kTxPowerDbm;
    s.max_tx_power_dbm = kMaxTxPowerDbm;
    s.public_key = identity_.public_key();
    s.radio_freq_khz = kRadioFreqKhz;
    s.radio_bw_hz = kRadioBwHz;
    s.radio_sf = kSpreadingFactor;
    s.radio_cr = kCodingRate;
    s.name = name_;
    return mc::build_self_info(s);
}

ByteVec Radio::device_info() const {
    mc::DeviceInfo d;
    d.firmware_ver_code = static_cast<std::uint8_t>(firmware_ver_code_);
    d.max_contacts = kMaxContacts;
    d.max_channels = static_cast<std::uint8_t>(channels_.size());
    d.build_date = kFirmwareBuildDate;
    d.model = kModel;
    d.version = kFirmwareVersion;
    return mc::build_device_info(d);
}

// The caller must have checked the slot. The frame is 50 bytes: code, slot, 32 for the name, 16
// for the key. It starts as a copy of out_frame_, so with the name "abc" the NUL lands at byte 5
// and bytes 6 to 33 keep what earlier frames left there.
ByteVec Radio::channel_info(int slot) const {
    const auto& ch = channels_[static_cast<std::size_t>(slot)];
    ByteVec f(out_frame_.begin(), out_frame_.begin() + 50);
    f[0] = mc::resp::kChannelInfo;
    f[1] = static_cast<std::uint8_t>(slot);
    std::copy(ch.name.begin(), ch.name.end(), f.begin() + 2);  // at most 31 bytes
    f[2 + ch.name.size()] = 0;
    std::copy(ch.secret.begin(), ch.secret.end(), f.begin() + 34);
    return f;
}

ByteVec Radio::battery() const {
    mc::ByteWriter w(11);
    w.u8(mc::resp::kBattAndStorage)
        .u16(static_cast<std::uint16_t>(battery_mv_))
        .u32(kStorageUsedKb)
        .u32(kStorageTotalKb);
    return w.take();
}

// Marking the packet as seen before it goes out means a copy that comes back from a repeater is
// not reported as a new message; hear_frames stops at the same table.
std::optional<ByteVec> Radio::make_channel_packet(int slot, std::uint32_t timestamp, std::string_view text) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= channels_.size()) return std::nullopt;
    mc::GroupText gt;
    gt.timestamp = timestamp;
    gt.text = mc::compose_channel_text(name_, text);
    mc::Packet p;
    p.route_type = mc::route::kFlood;
    p.payload_type = mc::payload_type::kGrpTxt;
    p.payload = mc::encrypt_group_text(channels_[static_cast<std::size_t>(slot)].secret, gt);
    p.hash_size = static_cast<std::uint8_t>(path_hash_size_);
    auto raw = mc::build_packet(p);
    mark_seen(raw);
    return raw;
}

std::vector<ByteVec> Radio::receive_direct(const PublicKey& from, std::uint32_t timestamp,
                                           std::string_view text) {
    constexpr std::uint8_t kDirect = 0xFF;  // path_len of a message that came direct
    mc::ByteWriter w(mc::kMaxFrameSize);
    // Until a device query announces a version, app_target_ver_ is 0 and the legacy layout is
    // used. V3 puts the SNR and two zero bytes ahead of the common fields.
    if (app_target_ver_ >= 3) {
        w.u8(mc::resp::kContactMsgRecvV3).i8(snr_byte(snr_)).u8(0).u8(0);
    } else {
        w.u8(mc::resp::kContactMsgRecv);
    }
    // The sender is identified by the first 6 bytes of its key, not by the whole key.
    w.bytes(mc::ByteSpan(from.data(), 6)).u8(kDirect).u8(0).u32(timestamp);
    std::string t(text);
    // The fixed part is 16 bytes in V3 and 13 in the legacy layout; text beyond the rest of the
    // frame is cut, not split over a second message.
    if (w.size() + t.size() > mc::kMaxFrameSize) t.resize(mc::kMaxFrameSize - w.size());
    w.text(t);
    enqueue(w.take());
    std::vector<ByteVec> out{{mc::push::kMsgWaiting}};
    remember(out);
    return out;
}

// Stamped with the radio's own clock, so setting the clock back makes receivers that remember a
// later advert ignore this one.
ByteVec Radio::make_advert_packet(bool flood) {
    auto raw = build_advert_packet(identity_, now(), name_, flood);
    mark_seen(raw);
    return raw;
}

// The reader has already taken the command code, so cases that use r continue at byte 1, while the
// others index the frame directly. Cases check the length before they read any argument. Replies
// leave in the order they are pushed.
std::vector<ByteVec> Radio::handle_command(ByteSpan frame, std::vector<ByteVec>& air_out) {
    std::vector<ByteVec> out;
    if (frame.empty()) return out;
    mc::ByteReader r(frame);
    const std::uint8_t code = r.u8();
    switch (code) {
        case mc::cmd::kAppStart:
            out.push_back(frame.size() < 8 ? err(mc::err::kUnsupportedCmd) : self_info());
            break;
        case mc::cmd::kDeviceQuery:
            if (frame.size() < 2) {
                out.push_back(err(mc::err::kUnsupportedCmd));
            } else {
                // Takes effect for messages queued from now on; those already waiting keep the
                // layout they were built with.
                app_target_ver_ = frame[1];
                out.push_back(device_info());
            }
            break;
        case mc::cmd::kGetChannel:
            if (frame.size() < 2)
                out.push_back(err(mc::err::kUnsupportedCmd));
            else if (frame[1] >= channels_.size())
                out.push_back(err(mc::err::kNotFound));
            else
                out.push_back(channel_info(frame[1]));
            break;
        case mc::cmd::kSetChannel:
            // 50 bytes are the code, slot, 32-byte name and 16-byte key. A 32-byte key would make
            // 66, and that size and above is refused; in between, the extra bytes are ignored.
            if (frame.size() < 50 || frame.size() >= 66) {
                out.push_back(err(mc::err::kUnsupportedCmd));
            } else if (frame[1] >= channels_.size()) {
                // Checked here so that set_channel cannot throw out of the command handler.
                out.push_back(err(mc::err::kNotFound));
            } else {
                mc::ByteReader cr(frame.subspan(2));
                std::string name = cr.cstring(32);
                Secret s{};
                auto key = cr.bytes(16);
                std::copy(key.begin(), key.end(), s.begin());
                set_channel(frame[1], std::move(name), s);
                out.push_back(ok());
            }
            break;
        case mc::cmd::kSendChannelTxtMsg: {
            // Code, type, slot and a 4-byte timestamp make 7, so a message with empty text is
            // still accepted.
            if (frame.size() < 7) {
                out.push_back(err(mc::err::kUnsupportedCmd));
                break;
            }
            std::uint8_t txt_type = r.u8();
            std::uint8_t slot = r.u8();
            std::uint32_t ts = r.u32();
            auto text = mc::to_string(r.rest());
            if (txt_type != 0) {
                out.push_back(err(mc::err::kUnsupportedCmd));
            } else if (refuse_send_) {
                // Decided before a packet is built, so a refused message neither reaches the air
                // nor enters the duplicate table, and a retry with the same timestamp can go out.
                // It also wins over a bad slot.
                out.push_back(err(*refuse_send_));
            } else if (auto pkt = make_channel_packet(slot, ts, text)) {
                air_out.push_back(std::move(*pkt));
                out.push_back(ok());
            } else {
                out.push_back(err(mc::err::kNotFound));
            }
            break;
        }
        case mc::cmd::kSetAdvertName:
            if (frame.size() < 2) {
                out.push_back(err(mc::err::kUnsupportedCmd));
            } else if (refuse_rename_) {
                out.push_back(err(*refuse_rename_));
            } else {
                set_name(mc::to_string(frame.subspan(1)));
                out.push_back(ok());
            }
            break;
        case mc::cmd::kSendSelfAdvert:
            // Only a second byte of exactly 1 asks for a flood; a missing byte or another value
            // gives a zero-hop advert.
            air_out.push_back(make_advert_packet(frame.size() >= 2 && frame[1] == 1));
            out.push_back(ok());
            break;
        case mc::cmd::kGetBattAndStorage:
            out.push_back(battery());
            break;
        case mc::cmd::kGetDeviceTime: {
            mc::ByteWriter w(5);
            w.u8(mc::resp::kCurrTime).u32(now());
            out.push_back(w.take());
            break;
        }
        case mc::cmd::kSetDeviceTime: {
            if (frame.size() < 5) {
                out.push_back(err(mc::err::kUnsupportedCmd));
                break;
            }
            std::uint32_t t = r.u32();
            // A client can only move the clock forward: at 1000, setting 999 is refused and 1000
            // accepted. The operator's set_clock has no such limit.
            if (t < now()) {
                out.push_back(err(mc::err::kIllegalArg));
            } else {
                set_clock(t);
                out.push_back(ok());
            }
            break;
        }
        case mc::cmd::kSyncNextMessage:
            if (queue_.empty()) {
                out.push_back({mc::resp::kNoMoreMessages});
            } else {
                // The message leaves the queue as it is handed out, with no acknowledgement, so a
                // reply lost on the way to the client is not offered again.
                out.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            break;
        case mc::cmd::kGetContacts: {
            // The simulated radio keeps no contact records: an empty table.
            mc::ByteWriter start(5), end(5);
            start.u8(mc::resp::kContactsStart).u32(0);
            end.u8(mc::resp::kEndOfContacts).u32(0);
            out.push_back(start.take());
            out.push_back(end.take());
            break;
        }
        default:
            out.push_back(err(mc::err::kUnsupportedCmd));
            break;
    }
    // Must follow the switch: channel_info needs the bytes of the frames before this reply, not of
    // the reply itself.
    remember(out);
    return out;
}

// Each frame is laid over the start of the buffer and the tail stays. After a 50-byte frame and a
// 2-byte error, bytes 2 to 49 still belong to the longer one.
void Radio::remember(const std::vector<ByteVec>& frames) {
    for (const auto& f : frames)
        std::copy(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(std::min(f.size(), out_frame_.size())),
                  out_frame_.begin());
}

// An unparsable packet also returns false, so false means "do not treat as new" and not strictly
// "duplicate".
bool Radio::mark_seen(ByteSpan raw) {
    auto parsed = mc::parse_packet(raw);
    if (!parsed.packet) return false;
    auto h = mc::firmware_packet_hash(*parsed.packet);
    std::string key(h.begin(), h.end());
    if (seen_.count(key)) return false;
    seen_.insert(key);
    seen_order_.push_back(key);
    // The set answers lookups and the deque remembers age, so both must change together. The 257th
    // hash pushes out the oldest, and that packet would then count as new again.
    if (seen_order_.size() > kSeenMax) {
        seen_.erase(seen_order_.front());
        seen_order_.pop_front();
    }
    return true;
}

// Direct messages are never evicted. When the full queue holds nothing but those, or its size is
// 0, the new frame is dropped.
void Radio::enqueue(ByteVec frame) {
    if (queue_.size() >= queue_size_) {
        // Full: the oldest channel message makes room.
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if ((*it)[0] == mc::resp::kChannelMsgRecv || (*it)[0] == mc::resp::kChannelMsgRecvV3) {
                queue_.erase(it);
                // erase invalidates the iterator, so the loop has to end here; one freed place is
                // enough.
                break;
            }
        }
        if (queue_.size() >= queue_size_) return;
    }
    queue_.push_back(std::move(frame));
}

// Wraps hear_frames so that each of its early returns still passes through remember.
std::vector<ByteVec> Radio::hear(ByteSpan raw, double snr, int rssi) {
    auto out = hear_frames(raw, snr, rssi);
    remember(out);
    return out;
}

std::vector<ByteVec> Radio::hear_frames(ByteSpan raw, double snr, int rssi) {
    std::vector<ByteVec> out;
    // Logged before parsing and the duplicate check, so repeats and unreadable packets show up
    // here too; only a packet over the size limit gets no log frame.
    if (raw.size() <= mc::kMaxRxLogPacket) {
        mc::ByteWriter w(raw.size() + 3);
        w.u8(mc::push::kLogRxData).i8(snr_byte(snr)).i8(static_cast<std::int8_t>(rssi)).bytes(raw);
        out.push_back(w.take());
    }
    auto parsed = mc::parse_packet(raw);
    if (!parsed.packet) return out;
    const auto& p = *parsed.packet;
    // From here on only the first copy counts; later ones yield the log frame alone.
    if (!mark_seen(raw)) return out;

    if (p.payload_type == mc::payload_type::kGrpTxt) {
        auto gp = mc::split_group_payload(p.payload);
        if (!gp) return out;
        for (std::size_t slot = 0; slot < channels_.size(); ++slot) {
            const auto& ch = channels_[slot];
            // An unconfigured slot has no name and an all-zero key. Both are tested, so a named
            // slot with a zero key still takes part.
            if (ch.name.empty() && mc::is_zero_secret(ch.secret)) continue;
            // The lowest matching slot decides: when two slots share a key, the message is
            // reported once, for the first.
            if (!mc::group_payload_matches(ch.secret, *gp)) continue;
            auto msg = mc::decrypt_group_text(ch.secret, p.payload);
            // A match that does not decrypt, or is not plain text, ends the search; higher slots
            // are not tried.
            if (!msg || msg->txt_type != 0) return out;
            const bool direct =
                p.route_type == mc::route::kDirect || p.route_type == mc::route::kTransportDirect;
            // 0xFF marks a message that came by a direct route; a flooded one carries its path
            // length byte.
            const std::uint8_t path_len = direct ? 0xFF : p.path_len_byte();
            mc::ByteWriter w(mc::kMaxFrameSize);
            if (app_target_ver_ >= 3) {
                w.u8(mc::resp::kChannelMsgRecvV3).i8(snr_byte(snr)).u8(0).u8(0);
            } else {
                w.u8(mc::resp::kChannelMsgRecv);
            }
            w.u8(static_cast<std::uint8_t>(slot)).u8(path_len).u8(0).u32(msg->timestamp);
            std::string text = msg->text;
            // The fixed part is 11 bytes in V3 and 8 in the legacy layout, and the text gets the
            // remainder.
            if (w.size() + text.size() > mc::kMaxFrameSize) text.resize(mc::kMaxFrameSize - w.size());
            w.text(text);
            enqueue(w.take());
            out.push_back({mc::push::kMsgWaiting});
            return out;
        }
    } else if (p.payload_type == mc::payload_type::kAdvert) {
        mc::ByteReader ar(p.payload);
        auto key = ar.bytes(32);
        std::uint32_t ts = ar.u32();
        // Tested once after both reads: a payload too short for key and timestamp is ignored.
        if (!ar.ok()) return out;
        PublicKey pk{};
        std::copy(key.begin(), key.end(), pk.begin());
        // The radio's own advert, carried back by a repeater, is no news to its client.
        if (pk == identity_.public_key()) return out;
        auto it = advert_times_.find(pk);
        // An advert has to be newer than the last one from that key: after 500, both 499 and 500
        // stay silent and 501 is pushed.
        if (it != advert_times_.end() && ts <= it->second) return out;
        advert_times_[pk] = ts;
        mc::ByteWriter w(33);
        w.u8(mc::push::kAdvert).bytes(pk);
        out.push_back(w.take());
    }
    return out;
}

}  // namespace velkor::radiosim
