/*
 * Decodes a receive-log frame from the outside in: signal bytes, header byte, packet fields, then
 * the body of a channel text or advert. The record is filled on the way, so a frame that fails at
 * one stage still reports what was read before it. Channel text is matched against the slots given
 * to set_channel, and the result is cached by packet hash. Decrypted messages also leave their
 * signal and path in a second cache, which heard() reads by message hash.
 */
#include "radio/meshcore/rx_log_decoder.h"

#include "radio/meshcore/advert.h"
#include "radio/meshcore/codes.h"
#include "radio/meshcore/packet.h"
#include "radio/meshcore/radio_text.h"

namespace velkor::meshcore {

void RxLogDecoder::set_channel(std::uint8_t index, std::string name, const ChannelSecret& secret) {
    if (name.empty() && is_zero_secret(secret)) {
        channels_.erase(index);
    } else {
        // The channel hash is worked out once here, so that matching a packet can rule out most
        // slots by comparing one byte.
        channels_[index] = Channel{radio_text(name), secret, channel_hash(secret)};
    }
    // Earlier matches may no longer hold.
    by_pkt_hash_.clear();
    // The queue has to be emptied with the map: a leftover key, once added again, would stand in
    // the queue twice, and its older place would evict the new entry too early.
    pkt_order_.clear();
}

// Stores a value in a cache that drops its oldest key first. Map and queue must hold the same
// keys, each once in the queue. Storing a known key replaces the value but does not renew its
// place: after 100 keys, the 101st evicts the first one added, however recently that was updated.
template <class K, class V>
void RxLogDecoder::remember(std::unordered_map<K, V>& map, std::deque<K>& order, K key, V value) {
    auto [it, inserted] = map.insert_or_assign(key, std::move(value));
    (void)it;
    if (!inserted) return;
    order.push_back(key);
    while (order.size() > kCacheSize) {
        map.erase(order.front());
        order.pop_front();
    }
}

// The pointer leads into the cache. It survives the adding of other entries, but not the eviction
// of its own, so use it before decoding further frames.
const RxLogDecoder::Heard* RxLogDecoder::heard(std::uint32_t msg_hash) const {
    auto it = by_msg_hash_.find(msg_hash);
    return it == by_msg_hash_.end() ? nullptr : &it->second;
}

std::optional<RxLogDecoder::Decrypted> RxLogDecoder::match_group_text(ByteSpan payload,
                                                                      std::uint32_t pkt_hash) {
    // A repeat of a packet decrypted before decryption was switched off is
    // looked at afresh, so that it does not carry the message after all.
    auto cached = by_pkt_hash_.find(pkt_hash);
    // With decryption on, an entry whose decryption failed does not count as a hit either and is
    // tried again.
    if (cached != by_pkt_hash_.end() && cached->second.decrypted == decrypt_) return cached->second;

    auto gp = split_group_payload(payload);
    if (!gp) return std::nullopt;
    // Slots are tried in ascending index order and the first match wins, so two slots with the
    // same secret report the lower one's name.
    for (const auto& [index, ch] : channels_) {
        (void)index;
        // Different channels can share the one-byte hash, so the MAC over the ciphertext decides.
        // It is computed only for slots whose hash fits.
        if (ch.hash != gp->channel_hash || channel_mac(ch.secret, gp->ciphertext) != gp->mac) continue;
        Decrypted d;
        d.chan_name = ch.name;
        if (decrypt_) {
            if (auto msg = decrypt_group_text(ch.secret, payload)) {
                d.decrypted = true;
                d.message = radio_text(msg->text);
                d.sender_timestamp = msg->timestamp;
                d.attempt = msg->attempt;
                d.txt_type = msg->txt_type;
                // Over the bytes as sent, so that it matches the txt_hash of the
                // queued message frame.
                d.msg_hash = message_hash(msg->timestamp, msg->text);
            }
        }
        // A match is kept even without a decrypted message, so that repeats find the channel name
        // without another MAC check.
        remember(by_pkt_hash_, pkt_order_, pkt_hash, d);
        return d;
    }
    return std::nullopt;
}

std::optional<RxLogDecoder::Entry> RxLogDecoder::decode(ByteSpan frame, std::int64_t recv_time) {
    if (frame.size() < 3 || frame[0] != push::kLogRxData) return std::nullopt;
    Entry entry;
    Record& r = entry.payload;
    // The byte is signed and counts quarters: 0xF6 is -10, which gives -2.5.
    double snr = static_cast<std::int8_t>(frame[1]) / 4.0;
    std::int64_t rssi = static_cast<std::int8_t>(frame[2]);
    ByteSpan raw = frame.subspan(3);
    // raw_hex drops only the push code and keeps the two signal bytes; payload below holds the
    // packet alone.
    r.set("raw_hex", Value(to_hex(frame.subspan(1))));
    r.set("recv_time", Value(static_cast<long long>(recv_time)));
    r.set("snr", Value(snr));
    r.set("rssi", Value(static_cast<long long>(rssi)));
    r.set("payload", Value(to_hex(raw)));
    r.set("payload_length", Value(static_cast<long long>(raw.size())));
    if (raw.empty()) return entry;

    std::uint8_t h = raw[0];
    // From the low end, the header holds two bits of route type, four of payload type and two of
    // version: 0x15 gives route 1, type 5, version 0.
    std::uint8_t route_type = h & 3, ptype = (h >> 2) & 0x0F;
    r.set("header", Value(static_cast<int>(h)));
    r.set("route_type", Value(static_cast<int>(route_type)));
    r.set("route_typename", Value(route_type_name(route_type)));
    r.set("payload_type", Value(static_cast<int>(ptype)));
    r.set("payload_typename", Value(payload_type_name(ptype)));
    r.set("payload_ver", Value(static_cast<int>(h >> 6)));

    auto parsed = parse_packet(raw);
    if (!parsed.packet) {
        r.set("parse_error", Value(packet_error_text(parsed.error)));
        return entry;
    }
    const Packet& p = *parsed.packet;
    if (has_transport_codes(p.route_type)) r.set("transport_code", Value(to_hex(raw.subspan(1, 4))));
    r.set("path_len", Value(static_cast<long long>(p.hop_count())));
    r.set("path_hash_size", Value(static_cast<int>(p.hash_size)));
    r.set("path", Value(to_hex(p.path)));
    r.set("pkt_payload", Value(Bytes{to_string(p.payload)}));
    // The hash covers the payload and not the path, so copies that travelled different routes
    // share one cache entry.
    std::uint32_t pkt_hash = python_packet_hash(p.payload);
    r.set("pkt_hash", Value(static_cast<long long>(pkt_hash)));

    // One byte of channel hash and two of MAC come before the ciphertext; the size check keeps the
    // slices below within the payload.
    if (p.payload_type == payload_type::kGrpTxt && p.payload.size() >= 3) {
        r.set("chan_hash", Value(to_hex(ByteSpan(p.payload).first(1))));
        r.set("cipher_mac", Value(to_hex(ByteSpan(p.payload).subspan(1, 2))));
        r.set("crypted", Value(to_hex(ByteSpan(p.payload).subspan(3))));
        if (auto d = match_group_text(p.payload, pkt_hash)) {
            r.set("chan_name", Value(d->chan_name));
            if (d->decrypted) {
                r.set("message", Value(d->message));
                r.set("msg_hash", Value(static_cast<long long>(d->msg_hash)));
                r.set("sender_timestamp", Value(static_cast<long long>(d->sender_timestamp)));
                r.set("attempt", Value(static_cast<int>(d->attempt)));
                r.set("txt_type", Value(static_cast<int>(d->txt_type)));
                // A later copy of the same message overwrites the signal and path, so heard()
                // tells of the latest copy decoded.
                remember(by_msg_hash_, msg_order_, d->msg_hash,
                         Heard{to_hex(p.path), rssi, snr, recv_time, d->attempt});
                ChannelText t;
                t.text = d->message;
                t.chan_name = d->chan_name;
                t.sender_timestamp = d->sender_timestamp;
                t.msg_hash = d->msg_hash;
                t.snr = snr;
                t.hops = static_cast<int>(p.hop_count());
                t.path.assign(p.path.begin(), p.path.end());
                t.path_hash_size = p.hash_size;
                t.rssi = static_cast<int>(rssi);
                entry.text = std::move(t);
            }
        }
    } else if (p.payload_type == payload_type::kAdvert) {
        if (auto a = parse_advert(p.payload)) {
            r.set("adv_key", Value(to_hex(a->public_key)));
            r.set("adv_timestamp", Value(static_cast<long long>(a->timestamp)));
            r.set("signature", Value(to_hex(a->signature)));
            r.set("adv_flags", Value(static_cast<int>(a->flags())));
            r.set("adv_type", Value(static_cast<int>(a->type)));
            // Coordinates arrive as millionths of a degree: 52520000 becomes 52.52. Optional
            // advert fields that are absent are left out of the record, not set to zero.
            if (a->lat_e6) r.set("adv_lat", Value(*a->lat_e6 / 1e6));
            if (a->lon_e6) r.set("adv_lon", Value(*a->lon_e6 / 1e6));
            if (a->feat1) r.set("adv_feat1", Value(static_cast<int>(*a->feat1)));
            if (a->feat2) r.set("adv_feat2", Value(static_cast<int>(*a->feat2)));
            if (a->name) r.set("adv_name", Value(radio_text(*a->name)));
        }
    }
    return entry;
}

}  // namespace velkor::meshcore
