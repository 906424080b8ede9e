// One simulated companion radio: its settings, channel table, clock, battery,
// offline message queue and duplicate table, and the firmware's answers to
// the companion commands. No I/O here: frames go in, frames come out, and
// packets it transmits are handed back to the caller for the air.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "radio/meshcore/byte_io.h"
#include "tools/radio_sim/sim_config.h"
#include "tools/radio_sim/sim_identity.h"

namespace velkor::radiosim {

using meshcore::ByteSpan;
using meshcore::ByteVec;

struct ChannelSlot {
    std::string name;  // empty: unconfigured
    Secret secret{};
};

class Radio {
public:
    explicit Radio(const RadioConfig& cfg);

    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    const Identity& identity() const { return identity_; }
    const std::vector<ChannelSlot>& channels() const { return channels_; }
    int battery_mv() const { return battery_mv_; }
    std::uint32_t now() const;
    std::uint8_t app_target_ver() const { return app_target_ver_; }
    std::size_t queued() const { return queue_.size(); }
    double snr() const { return snr_; }
    int rssi() const { return rssi_; }
    const std::vector<std::string>& hears() const { return hears_; }
    int path_hash_size() const { return path_hash_size_; }

    // Answers one client frame. Packets the radio transmits because of it are
    // appended to air_out. The result holds the reply frames in order (one for
    // every command the firmware answers).
    std::vector<ByteVec> handle_command(ByteSpan frame, std::vector<ByteVec>& air_out);

    // A packet heard over the air, with the link quality of this reception.
    // Returns the frames the radio pushes: the RX log (0x88) always, then, for
    // a new message on one of its channels, messages-waiting (0x83); for a new
    // advert, the advert push (0x80).
    std::vector<ByteVec> hear(ByteSpan raw, double snr, int rssi);

    // Builds and marks as seen a channel message from this radio, as the
    // firmware does for SEND_CHANNEL_TXT_MSG. Nothing when the slot is out of
    // range.
    std::optional<ByteVec> make_channel_packet(int slot, std::uint32_t timestamp, std::string_view text);
    ByteVec make_advert_packet(bool flood);

    // A direct text message from `from` that reached this radio: queued as the
    // firmware queues one it has decrypted (contact message frame, V3 or legacy
    // by app_target_ver), and the messages-waiting push to send. The air part
    // (the packet encrypted to this radio's key) is not simulated.
    std::vector<ByteVec> receive_direct(const PublicKey& from, std::uint32_t timestamp,
                                        std::string_view text);

    // Operator changes (the control interface).
    void set_name(std::string name);  // cut to 31 bytes
    void set_battery(int mv) { battery_mv_ = mv; }
    void set_clock(std::uint32_t t);
    void set_signal(double snr, int rssi) {
        snr_ = snr;
        rssi_ = rssi;
    }
    // Throws std::out_of_range for a bad slot.
    void set_channel(int slot, std::string name, const Secret& secret);
    // A refused rename answers ERR with this code instead of OK; nothing: accept.
    void set_refuse_rename(std::optional<std::uint8_t> code) { refuse_rename_ = code; }
    std::optional<std::uint8_t> refuse_rename() const { return refuse_rename_; }
    // A refused channel send answers ERR with this code instead of OK (the
    // firmware's answer when its packet pool is full); nothing: accept.
    void set_refuse_send(std::optional<std::uint8_t> code) { refuse_send_ = code; }
    std::optional<std::uint8_t> refuse_send() const { return refuse_send_; }

private:
    ByteVec self_info() const;
    ByteVec device_info() const;
    ByteVec channel_info(int slot) const;
    ByteVec battery() const;
    bool mark_seen(ByteSpan raw);  // false when already seen
    void enqueue(ByteVec frame);
    void remember(const std::vector<ByteVec>& frames);
    std::vector<ByteVec> hear_frames(ByteSpan raw, double snr, int rssi);

    std::string id_;
    std::string name_;
    Identity identity_;
    std::vector<ChannelSlot> channels_;
    int battery_mv_;
    std::uint32_t clock_base_;
    std::chrono::steady_clock::time_point clock_ref_;
    double snr_;
    int rssi_;
    std::size_t queue_size_;
    int firmware_ver_code_;
    std::vector<std::string> hears_;
    int path_hash_size_ = 1;
    std::uint8_t app_target_ver_ = 0;
    std::deque<ByteVec> queue_;
    std::deque<std::string> seen_order_;
    std::set<std::string> seen_;
    std::map<PublicKey, std::uint32_t> advert_times_;
    std::optional<std::uint8_t> refuse_rename_;
    std::optional<std::uint8_t> refuse_send_;
    // The firmware builds every frame in one reused buffer and copies channel
    // names with a plain string copy, so bytes after a name's NUL are whatever
    // the frame before left there.
    ByteVec out_frame_ = ByteVec(176, 0);
};

// "APP_START", "GET_CHANNEL", ... for a command code; "CMD_0x42" when unknown.
std::string command_name(std::uint8_t code);

}  // namespace velkor::radiosim
