/*
 * Turns one inbound radio frame into an Event: the first byte selects the event type, and the rest
 * becomes a Record of named fields. Reception log frames go to rx_log_, while other known codes go
 * through payload_for, after which decode attaches typed text to channel and contact messages. The
 * two routes share rx_log_: channel info replies store slot names and keys there, and channel
 * messages look up their reception details in it, so the order in which frames are decoded affects
 * what later events contain. A frame that yields no event raises either the unknown or the
 * malformed count.
 */
#include "radio/meshcore/event_decoder.h"

#include <chrono>

#include "radio/meshcore/codes.h"
#include "radio/meshcore/messages.h"
#include "radio/meshcore/radio_text.h"

namespace velkor::meshcore {

namespace {
// Takes the widest signed type so that integer fields of every width reach Value alike, and a
// one-byte field is stored as a number rather than a character.
Value num(long long v) {
    return Value(v);
}

Value hex(ByteSpan b) {
    return Value(to_hex(b));
}

// Path fields of a received message frame: hop count, or 255 when direct.
void set_path_len(Record& r, std::uint8_t encoded) {
    // This test has to come before the split, which would turn 0xFF into 63 hops with mode 3.
    if (encoded == 0xFF) {
        r.set("path_len", num(255));
        r.set("path_hash_mode", num(-1));
    } else {
        // The low six bits are the hop count and the top two the hash mode: 0x42 gives 2 hops and
        // mode 1.
        r.set("path_len", num(encoded & 0x3F));
        r.set("path_hash_mode", num(encoded >> 6));
    }
}

Record contact_record(const Contact& c) {
    Record r;
    r.set("public_key", hex(c.public_key));
    r.set("type", num(c.type));
    r.set("flags", num(c.flags));
    // Here 0xFF is reported as -1, not 255 as in set_path_len, and other values are passed on
    // whole, without splitting off a mode.
    r.set("out_path_len", num(c.out_path_len == 0xFF ? -1 : static_cast<long long>(c.out_path_len)));
    r.set("out_path", hex(c.out_path));
    r.set("adv_name", Value(radio_text(c.name)));
    r.set("last_advert", num(c.last_advert));
    // Coordinates arrive as integers in millionths of a degree, so 52520000 becomes 52.52.
    r.set("adv_lat", Value(c.lat_e6 / 1e6));
    r.set("adv_lon", Value(c.lon_e6 / 1e6));
    r.set("lastmod", num(c.lastmod));
    return r;
}
}  // namespace

// The default clock gives whole seconds since the system clock's epoch. It is a callable, so each
// log frame is stamped when it is decoded.
EventDecoder::EventDecoder()
    : clock_([] {
          return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
      }) {}

// Yields nullopt for a frame that is empty, has an unknown code or fails its parser. The empty
// check comes first because everything after it reads frame[0].
std::optional<Event> EventDecoder::decode(ByteSpan frame) {
    if (frame.empty()) {
        ++malformed_;
        return std::nullopt;
    }
    auto type = event_type_for_code(frame[0]);
    if (!type) {
        ++unknown_;
        return std::nullopt;
    }
    // Log frames bypass payload_for because their decoding also needs the receive time and can
    // yield channel text along with the payload.
    if (frame[0] == push::kLogRxData) {
        auto entry = rx_log_.decode(frame, clock_());
        if (!entry) {
            ++malformed_;
            return std::nullopt;
        }
        Event ev{*type, Value(std::move(entry->payload))};
        ev.channel_text = std::move(entry->text);
        return ev;
    }
    auto payload = payload_for(frame[0], frame);
    if (!payload) {
        ++malformed_;
        return std::nullopt;
    }
    Event ev{*type, Value(std::move(*payload))};
    if (frame[0] == resp::kChannelMsgRecv || frame[0] == resp::kChannelMsgRecvV3) {
        // Parses the frame a second time for the typed fields. The result is used unchecked
        // because payload_for has already returned nullopt for any frame this parser rejects; both
        // places must keep using the same parser.
        auto m = parse_channel_message(frame);
        ChannelText t;
        t.text = radio_text(m->text);
        t.channel_idx = m->channel_idx;
        t.sender_timestamp = m->sender_timestamp;
        // Hashes the text as received, not the radio_text form, just as payload_for does for its
        // lookup, so both arrive at the same hash.
        t.msg_hash = message_hash(m->sender_timestamp, m->text);
        if (m->v3) t.snr = m->snr_x4 / 4.0;
        // For 0xFF the hop count stays unset, whereas the record's path_len says 255.
        if (m->path_len != 0xFF) t.hops = m->path_len & 0x3F;
        ev.channel_text = std::move(t);
    } else if (frame[0] == resp::kContactMsgRecv || frame[0] == resp::kContactMsgRecvV3) {
        auto m = parse_contact_message(frame);
        ev.direct_text = DirectText{to_hex(m->pubkey_prefix), radio_text(m->text), m->sender_timestamp};
    }
    return ev;
}

// Builds the record for one code; f is the whole frame, code byte included. A nullopt means
// malformed, while an empty record is a valid result.
std::optional<Record> EventDecoder::payload_for(std::uint8_t code, ByteSpan f) {
    Record r;
    switch (code) {
        case resp::kOk: {
            auto ok = parse_ok(f);
            if (!ok) return std::nullopt;
            if (ok->value) r.set("value", num(*ok->value));
            return r;
        }
        case resp::kErr: {
            auto e = parse_err(f);
            if (!e) return std::nullopt;
            r.set("error_code", num(*e));
            r.set("code_string", Value(error_code_name(*e)));
            return r;
        }
        case resp::kSelfInfo: {
            auto s = parse_self_info(f);
            if (!s) return std::nullopt;
            r.set("adv_type", num(s->adv_type));
            r.set("tx_power", num(s->tx_power_dbm));
            r.set("max_tx_power", num(s->max_tx_power_dbm));
            r.set("public_key", hex(s->public_key));
            r.set("adv_lat", Value(s->lat_e6 / 1e6));
            r.set("adv_lon", Value(s->lon_e6 / 1e6));
            r.set("multi_acks", num(s->multi_acks));
            r.set("adv_loc_policy", num(s->advert_loc_policy));
            // Three two-bit modes share one byte: 0x24 gives env 2, loc 1 and base 0.
            r.set("telemetry_mode_env", num((s->telemetry_modes >> 4) & 3));
            r.set("telemetry_mode_loc", num((s->telemetry_modes >> 2) & 3));
            r.set("telemetry_mode_base", num(s->telemetry_modes & 3));
            r.set("manual_add_contacts", Value(s->manual_add_contacts != 0));
            // Frequency goes from kHz to MHz (869525 becomes 869.525), but bandwidth from Hz to
            // kHz (62500 becomes 62.5).
            r.set("radio_freq", Value(s->radio_freq_khz / 1000.0));
            r.set("radio_bw", Value(s->radio_bw_hz / 1000.0));
            r.set("radio_sf", num(s->radio_sf));
            r.set("radio_cr", num(s->radio_cr));
            r.set("name", Value(radio_text(s->name)));
            return r;
        }
        case resp::kDeviceInfo: {
            auto d = parse_device_info(f);
            if (!d) return std::nullopt;
            r.set("fw ver", num(d->firmware_ver_code));
            r.set("max_contacts", num(d->max_contacts));
            r.set("max_channels", num(d->max_channels));
            r.set("ble_pin", num(d->ble_pin));
            r.set("fw_build", Value(radio_text(d->build_date)));
            r.set("model", Value(radio_text(d->model)));
            r.set("ver", Value(radio_text(d->version)));
            // Fields are set only from the firmware code that has them, so a missing key means
            // "not reported", not false or zero. Code 9 gives "repeat" without "path_hash_mode".
            if (d->firmware_ver_code >= 9) r.set("repeat", Value(d->client_repeat != 0));
            if (d->firmware_ver_code >= 10) r.set("path_hash_mode", num(d->path_hash_mode));
            return r;
        }
        case resp::kChannelInfo: {
            auto c = parse_channel_info(f);
            if (!c) return std::nullopt;
            r.set("channel_idx", num(c->index));
            r.set("channel_name", Value(radio_text(c->name)));
            r.set("channel_secret", Value(Bytes{to_string(c->secret)}));
            std::uint8_t h = channel_hash(c->secret);
            r.set("channel_hash", hex(ByteSpan(&h, 1)));
            // A lasting side effect of decoding: the log decoder learns this slot's name and key,
            // which it needs to recognise the channel in later log frames.
            rx_log_.set_channel(c->index, c->name, c->secret);
            return r;
        }
        case resp::kBattAndStorage: {
            auto b = parse_battery(f);
            if (!b) return std::nullopt;
            r.set("level", num(b->millivolts));
            if (b->used_kb) r.set("used_kb", num(*b->used_kb));
            if (b->total_kb) r.set("total_kb", num(*b->total_kb));
            return r;
        }
        case resp::kCurrTime: {
            auto t = parse_curr_time(f);
            if (!t) return std::nullopt;
            r.set("time", num(*t));
            return r;
        }
        case resp::kSent: {
            auto sent = parse_sent(f);
            if (!sent) return std::nullopt;
            r.set("type", num(sent->flood));
            // Kept as raw bytes, whereas the "code" of a send confirmation is hex text, so
            // comparing the two takes a conversion.
            r.set("expected_ack", Value(Bytes{to_string(sent->expected_ack)}));
            r.set("suggested_timeout", num(sent->suggested_timeout_ms));
            return r;
        }
        case resp::kChannelMsgRecv:
        case resp::kChannelMsgRecvV3: {
            auto m = parse_channel_message(f);
            if (!m) return std::nullopt;
            r.set("type", Value("CHAN"));
            r.set("channel_idx", num(m->channel_idx));
            set_path_len(r, m->path_len);
            r.set("txt_type", num(m->txt_type));
            r.set("sender_timestamp", num(m->sender_timestamp));
            r.set("text", Value(radio_text(m->text)));
            if (m->v3) r.set("SNR", Value(m->snr_x4 / 4.0));
            if (rx_log_.decrypt()) {
                std::uint32_t h = message_hash(m->sender_timestamp, m->text);
                if (m->v3) r.set("txt_hash", num(h));
                // A log entry with the same hash supplies path, RSSI and receive time, which the
                // message frame itself does not provide. Without a match these keys are simply
                // absent.
                if (auto heard = rx_log_.heard(h)) {
                    r.set("path", Value(heard->path));
                    r.set("RSSI", num(heard->rssi));
                    r.set("recv_time", num(heard->recv_time));
                    r.set("attempt", num(heard->attempt));
                    // Only the older frame form takes its SNR from the log; a v3 frame has already
                    // set its own.
                    if (!m->v3) r.set("SNR", Value(heard->snr));
                }
            }
            return r;
        }
        case resp::kContactMsgRecv:
        case resp::kContactMsgRecvV3: {
            auto m = parse_contact_message(f);
            if (!m) return std::nullopt;
            r.set("type", Value("PRIV"));
            r.set("pubkey_prefix", hex(m->pubkey_prefix));
            set_path_len(r, m->path_len);
            r.set("txt_type", num(m->txt_type));
            r.set("sender_timestamp", num(m->sender_timestamp));
            if (m->signature) r.set("signature", hex(*m->signature));
            r.set("text", Value(radio_text(m->text)));
            if (m->v3) r.set("SNR", Value(m->snr_x4 / 4.0));
            return r;
        }
        case resp::kChannelDataRecv: {
            auto d = parse_channel_data(f);
            if (!d) return std::nullopt;
            r.set("SNR", Value(d->snr_x4 / 4.0));
            r.set("channel_idx", num(d->channel_idx));
            set_path_len(r, d->path_len);
            r.set("data_type", num(d->data_type));
            r.set("data", Value(Bytes{to_string(d->data)}));
            return r;
        }
        // These codes carry no fields. The empty record still produces an event, which matters for
        // NO_MORE_MSGS, since draining the queue ends on it.
        case resp::kNoMoreMessages:
        case resp::kDisabled:
        case push::kMsgWaiting:
        case push::kContactsFull:
            return r;
        case resp::kContactsStart: {
            auto count = parse_contacts_start(f);
            if (!count) return std::nullopt;
            // Two layers of optional: the outer one is empty when parsing fails, the inner one
            // when the frame has no count.
            if (*count) r.set("count", num(**count));
            return r;
        }
        case resp::kEndOfContacts: {
            auto lastmod = parse_end_of_contacts(f);
            if (!lastmod) return std::nullopt;
            if (*lastmod) r.set("lastmod", num(**lastmod));
            return r;
        }
        case resp::kContact:
        case push::kNewAdvert: {
            auto c = parse_contact(f);
            if (!c) return std::nullopt;
            return contact_record(*c);
        }
        case push::kAdvert:
        case push::kPathUpdated:
        case push::kContactDeleted: {
            auto key = parse_key_push(f);
            if (!key) return std::nullopt;
            r.set("public_key", hex(*key));
            return r;
        }
        case push::kSendConfirmed: {
            auto c = parse_send_confirmed(f);
            if (!c) return std::nullopt;
            r.set("code", hex(c->ack_code));
            r.set("trip_time", num(c->trip_time_ms));
            return r;
        }
        case push::kRawData: {
            auto d = parse_raw_data(f);
            if (!d) return std::nullopt;
            r.set("SNR", Value(d->snr_x4 / 4.0));
            r.set("RSSI", num(d->rssi));
            r.set("payload", hex(d->payload));
            return r;
        }
        // Reached only for codes that have an event type but no case above. The frame is never
        // empty here, so skipping the code byte is valid, and a one-byte frame gives an empty
        // "raw".
        default:
            // Pushes the terminal does not use: raw bytes after the code.
            r.set("raw", hex(f.subspan(1)));
            return r;
    }
}

}  // namespace velkor::meshcore
