// Configuration of a simulated mesh: the companion radios, the repeaters and
// the simulator's own settings, read from command-line definitions or a JSON file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/meshcore/channel_crypto.h"

namespace velkor::radiosim {

using Secret = meshcore::ChannelSecret;

struct ChannelConfig {
    int slot = 0;
    std::string name;
    Secret secret{};
};

struct RadioConfig {
    std::string id;                       // how the control interface names the radio
    std::string name;                     // node name; empty: the firmware default (hex of the key prefix)
    int tcp_port = -1;                    // -1: no TCP listener; 0: any free port
    bool pty = false;                     // open a pseudo-terminal for it
    std::string pty_symlink;              // optional symlink that points at the terminal
    int max_channels = 40;                // 40 or 8
    std::vector<ChannelConfig> channels;  // set on top of the fresh table (slot 0 Public)
    int battery_mv = 4012;
    std::uint32_t clock = 0;  // start value of the clock; 0: host time
    double snr = 7.25;        // how this radio hears everything it receives
    int rssi = -85;
    int queue_size = 16;  // offline message queue
    int tcp_queue = 0;    // WiFi send queue in frames (firmware: 4); 0: unlimited
    int firmware_ver_code = 13;
    std::vector<std::string> hears;  // ids of the nodes it hears; empty: every node
    bool ble = false;                // served over Bluetooth LE (the bus stand-in) as well
    std::string pin = "123456";      // the Bluetooth pairing PIN, 1 to 6 digits
};

struct RepeaterConfig {
    std::string id;
    std::optional<std::uint8_t> hash;  // path byte it adds; default: first byte of its key
    std::vector<std::string> hears;    // empty: every node
};

// How loudly `to` hears `from`; overrides the receiving radio's own values.
struct LinkSignal {
    std::string from;  // a radio, repeater or outside station
    std::string to;    // a radio id, or "*" for every radio
    double snr = 0;
    int rssi = 0;
};

struct SimConfig {
    std::vector<RadioConfig> radios;
    std::vector<RepeaterConfig> repeaters;
    std::vector<LinkSignal> links;  // later entries win
    std::string bind = "127.0.0.1";
    int control_port = -1;     // -1: none; 0: any free port
    int airtime_ms = 20;       // delay from a transmission to its reception
    int repeat_delay_ms = 40;  // extra delay before a repeater re-sends
    bool trace_tx = false;     // also print every frame sent to clients
};

// Parses "ID[:NAME][,tcp=PORT][,pty][,pty-link=PATH][,channels=8|40][,battery=MV]
// [,clock=UNIX][,snr=DB][,rssi=DBM][,queue=N][,tcpq=N][,fw=VER][,hears=ID+ID...][,ble][,pin=DIGITS]".
RadioConfig parse_radio_def(std::string_view def);
// Parses "ID[,hash=HH][,hears=ID+ID...]".
RepeaterConfig parse_repeater_def(std::string_view def);
// Parses "RADIO:SLOT:NAME[:SECRETHEX]" (RADIO may be "*" for every radio) and
// adds the channel to the matching radios of cfg.
void apply_channel_def(SimConfig& cfg, std::string_view def);

// Parses "FROM:TO:SNR:RSSI" (TO may be "*").
LinkSignal parse_link_def(std::string_view def);

// Reads a JSON configuration (see --help for the layout).
SimConfig parse_config_json(std::string_view text);
SimConfig load_config_file(const std::string& path);

// Checks ids are unique and non-empty, slots in range, ports sensible.
// Throws std::invalid_argument with a readable message.
void validate(const SimConfig& cfg);

// A channel secret from a name when no key is given: the well-known key for
// "Public", otherwise the first 16 bytes of SHA-256 of the name (the hashtag
// channel rule, "#test" -> 9cd8fcf2...).
Secret secret_for_name(std::string_view name);
// 32 hex digits -> secret. Throws std::invalid_argument.
Secret parse_secret(std::string_view hex);

// The default set-up: radios A and B on TCP 5000/5001 with terminals, and one
// repeater R1.
SimConfig default_config();

}  // namespace velkor::radiosim
