// Turns RX log pushes (0x88) into event payloads: signal, packet header,
// route and path fields, and for channel text the channel's name and, with
// decryption enabled, the decrypted message. Channel keys come from the slots
// the client has read (CHANNEL_INFO replies).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/value.h"
#include "radio/meshcore/byte_io.h"
#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/events.h"

namespace velkor::meshcore {

class RxLogDecoder {
public:
    // Remembers (or, for an empty name with a zero key, forgets) a channel slot.
    void set_channel(std::uint8_t index, std::string name, const ChannelSecret& secret);
    void clear_channels() { channels_.clear(); }
    std::size_t channel_count() const { return channels_.size(); }

    void set_decrypt(bool on) { decrypt_ = on; }
    bool decrypt() const { return decrypt_; }

    // The payload record of an RX_LOG_DATA event for a 0x88 frame and, for
    // channel text decrypted with a known slot, the message typed (nothing
    // when the frame is shorter than its 3-byte head). recv_time is host Unix
    // seconds.
    struct Entry {
        Record payload;
        std::optional<ChannelText> text;
    };
    std::optional<Entry> decode(ByteSpan frame, std::int64_t recv_time);

    // What an RX log with decryption learnt about a message, looked up by
    // msg_hash to complete a later channel message frame.
    struct Heard {
        std::string path;  // hex
        std::int64_t rssi = 0;
        double snr = 0;
        std::int64_t recv_time = 0;
        std::int64_t attempt = 0;
    };
    const Heard* heard(std::uint32_t msg_hash) const;

    static constexpr std::size_t kCacheSize = 100;

private:
    struct Channel {
        std::string name;
        ChannelSecret secret{};
        std::uint8_t hash = 0;
    };
    struct Decrypted {
        std::string chan_name;
        bool decrypted = false;
        std::string message;
        std::uint32_t msg_hash = 0;
        std::uint32_t sender_timestamp = 0;
        std::uint8_t attempt = 0, txt_type = 0;
    };
    // Channel name (and decryption when on) for a GRP_TXT payload.
    std::optional<Decrypted> match_group_text(ByteSpan payload, std::uint32_t pkt_hash);
    template <class K, class V>
    static void remember(std::unordered_map<K, V>& map, std::deque<K>& order, K key, V value);

    std::map<std::uint8_t, Channel> channels_;
    bool decrypt_ = false;
    std::unordered_map<std::uint32_t, Decrypted> by_pkt_hash_;
    std::deque<std::uint32_t> pkt_order_;
    std::unordered_map<std::uint32_t, Heard> by_msg_hash_;
    std::deque<std::uint32_t> msg_order_;
};

}  // namespace velkor::meshcore
