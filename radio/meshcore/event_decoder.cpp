#include "radio/meshcore/event_decoder.h"

#include <chrono>

#include "radio/meshcore/codes.h"
#include "radio/meshcore/messages.h"
#include "radio/meshcore/radio_text.h"

namespace velkor::meshcore {

namespace {
Value num(long long v) { return Value(v); }

Value hex(ByteSpan b) { return Value(to_hex(b)); }

// Path fields of a received message frame: hop count, or 255 when direct.
void set_path_len(Record& r, std::uint8_t encoded) {
    if (encoded == 0xFF) {
        r.set("path_len", num(255));
        r.set("path_hash_mode", num(-1));
    } else {
        r.set("path_len", num(encoded & 0x3F));
        r.set("path_hash_mode", num(encoded >> 6));
    }
}

std::optional<Record> contact_record(ByteSpan f) {
    // code, pubkey 32, type, flags, out_path_len, out_path 64, name 32,
    // last_advert 4, lat 4, lon 4, lastmod 4
    if (f.size() < 148) return std::nullopt;
    ByteReader in(f.subspan(1));
    Record r;
    r.set("public_key", hex(in.bytes(32)));
    r.set("type", num(in.u8()));
    r.set("flags", num(in.u8()));
    std::uint8_t opl = in.u8();
    r.set("out_path_len", num(opl == 0xFF ? -1 : static_cast<long long>(opl)));
    auto path = in.bytes(64);
    std::size_t plen = opl == 0xFF ? 0 : std::min<std::size_t>((opl & 0x3F) * ((opl >> 6) + 1), 64);
    r.set("out_path", hex(path.first(plen)));
    r.set("adv_name", Value(radio_text(in.cstring(32))));
    r.set("last_advert", num(in.u32()));
    r.set("adv_lat", Value(in.i32() / 1e6));
    r.set("adv_lon", Value(in.i32() / 1e6));
    r.set("lastmod", num(in.u32()));
    return r;
}
}  // namespace

EventDecoder::EventDecoder()
    : clock_([] {
          return static_cast<std::int64_t>(
              std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count());
      }) {}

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
    auto payload = payload_for(frame[0], frame);
    if (!payload) {
        ++malformed_;
        return std::nullopt;
    }
    return Event{*type, Value(std::move(*payload))};
}

std::optional<Record> EventDecoder::payload_for(std::uint8_t code, ByteSpan f) {
    Record r;
    switch (code) {
        case resp::kOk: {
            auto ok = parse_ok(f);
            if (ok && ok->value) r.set("value", num(*ok->value));
            return r;
        }
        case resp::kErr: {
            auto e = parse_err(f);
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
            r.set("telemetry_mode_env", num((s->telemetry_modes >> 4) & 3));
            r.set("telemetry_mode_loc", num((s->telemetry_modes >> 2) & 3));
            r.set("telemetry_mode_base", num(s->telemetry_modes & 3));
            r.set("manual_add_contacts", Value(s->manual_add_contacts != 0));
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
            if (f.size() < 10) return std::nullopt;
            ByteReader in(f.subspan(1));
            r.set("type", num(in.u8()));
            r.set("expected_ack", Value(Bytes{to_string(in.bytes(4))}));
            r.set("suggested_timeout", num(in.u32()));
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
                if (auto heard = rx_log_.heard(h)) {
                    r.set("path", Value(heard->path));
                    r.set("RSSI", num(heard->rssi));
                    r.set("recv_time", num(heard->recv_time));
                    r.set("attempt", num(heard->attempt));
                    if (!m->v3) r.set("SNR", Value(heard->snr));
                }
            }
            return r;
        }
        case resp::kContactMsgRecv:
        case resp::kContactMsgRecvV3: {
            bool v3 = code == resp::kContactMsgRecvV3;
            ByteReader in(f.subspan(1));
            double snr = 0;
            if (v3) {
                snr = in.i8() / 4.0;
                in.skip(2);
            }
            r.set("type", Value("PRIV"));
            r.set("pubkey_prefix", hex(in.bytes(6)));
            set_path_len(r, in.u8());
            std::uint8_t txt_type = in.u8();
            r.set("txt_type", num(txt_type));
            r.set("sender_timestamp", num(in.u32()));
            if (txt_type == 2) r.set("signature", hex(in.bytes(4)));
            if (!in.ok()) return std::nullopt;
            r.set("text", Value(radio_text(to_string(in.rest()))));
            if (v3) r.set("SNR", Value(snr));
            return r;
        }
        case resp::kChannelDataRecv: {
            ByteReader in(f.subspan(1));
            r.set("SNR", Value(in.i8() / 4.0));
            in.skip(2);
            r.set("channel_idx", num(in.u8()));
            set_path_len(r, in.u8());
            r.set("data_type", num(in.u16()));
            std::uint8_t len = in.u8();
            auto data = in.rest();
            if (!in.ok()) return std::nullopt;
            r.set("data", Value(Bytes{to_string(data.first(std::min<std::size_t>(len, data.size())))}));
            return r;
        }
        case resp::kNoMoreMessages:
        case resp::kDisabled:
        case push::kMsgWaiting:
        case push::kContactsFull:
            return r;
        case resp::kContactsStart: {
            if (f.size() >= 5) r.set("count", num(ByteReader(f.subspan(1)).u32()));
            return r;
        }
        case resp::kEndOfContacts: {
            if (f.size() >= 5) r.set("lastmod", num(ByteReader(f.subspan(1)).u32()));
            return r;
        }
        case resp::kContact:
        case push::kNewAdvert:
            return contact_record(f);
        case push::kAdvert:
        case push::kPathUpdated:
        case push::kContactDeleted: {
            if (f.size() < 33) return std::nullopt;
            r.set("public_key", hex(f.subspan(1, 32)));
            return r;
        }
        case push::kSendConfirmed: {
            if (f.size() < 9) return std::nullopt;
            ByteReader in(f.subspan(1));
            r.set("code", hex(in.bytes(4)));
            r.set("trip_time", num(in.u32()));
            return r;
        }
        case push::kRawData: {
            if (f.size() < 4) return std::nullopt;
            r.set("SNR", Value(static_cast<std::int8_t>(f[1]) / 4.0));
            r.set("RSSI", num(static_cast<std::int8_t>(f[2])));
            r.set("payload", hex(f.subspan(4)));
            return r;
        }
        case push::kLogRxData:
            return rx_log_.decode(f, clock_());
        default:
            // Pushes the terminal does not use: raw bytes after the code.
            r.set("raw", hex(f.subspan(1)));
            return r;
    }
}

}  // namespace velkor::meshcore
