/*
 * Turns text into a SimConfig and checks the result. Input comes in two forms: short definitions
 * split at separators, for one radio, repeater, channel or link, and a JSON document describing
 * the whole simulation. Both share the helpers for secrets and repeater hashes, and the parsers
 * report malformed input as std::invalid_argument. They check mainly the form of each value;
 * ranges, duplicate ids and references between nodes are left to validate(), which needs the
 * complete configuration. Radios must be in the configuration before apply_channel_def() can add
 * channels to them.
 */
#include "tools/radio_sim/sim_config.h"

#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

namespace velkor::radiosim {

namespace {

// Empty fields are kept: "A:0:" split at ':' gives "A", "0" and "". Even an empty input gives one
// empty string, so callers may read element 0 without checking.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto pos = s.find(sep, start);
        out.emplace_back(
            s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return out;
}

long to_long(std::string_view what, std::string_view s) {
    long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character that does not fit, so the end pointer must be
    // compared too: "50x" parses as 50 but leaves the x and is refused. An empty string or a value
    // too large for long sets ec.
    if (ec != std::errc() || p != s.data() + s.size())
        throw std::invalid_argument(std::string(what) + ": not a whole number: '" + std::string(s) + "'");
    return v;
}

double to_double(std::string_view what, std::string_view s) {
    try {
        std::size_t used = 0;
        double v = std::stod(std::string(s), &used);
        // stod accepts trailing text: "6.5dB" gives 6.5 with 3 characters used out of 5. The empty
        // exception only jumps to the handler below, which gives this case and stod's own errors
        // the same message.
        if (used != s.size()) throw std::invalid_argument("");
        return v;
    } catch (const std::exception&) {
        throw std::invalid_argument(std::string(what) + ": not a number: '" + std::string(s) + "'");
    }
}

// Returns -1 for anything but a hex digit, so callers must test the sign before combining two
// digits.
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<std::string> split_ids(std::string_view s) {
    std::vector<std::string> out;
    // Empty pieces are dropped, so "A++B" and "A+B+" both give A and B, and an empty value gives
    // an empty list.
    for (auto& id : split(s, '+'))
        if (!id.empty()) out.push_back(id);
    return out;
}

}  // namespace

Secret parse_secret(std::string_view hex) {
    // The length is checked first because the loop below reads exactly 32 characters without
    // further bounds checks.
    if (hex.size() != 32)
        throw std::invalid_argument("channel secret must be 32 hex digits, got '" + std::string(hex) + "'");
    Secret s{};
    for (std::size_t i = 0; i < 16; ++i) {
        int hi = hexval(hex[2 * i]), lo = hexval(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            throw std::invalid_argument("channel secret is not hex: '" + std::string(hex) + "'");
        // Two digits make one byte, high digit first: "8b" becomes 8 * 16 + 11 = 139.
        s[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return s;
}

// Used when a channel is defined without a secret. The public channel has a fixed one; every other
// name, with or without a leading '#', goes to the hashtag derivation.
Secret secret_for_name(std::string_view name) {
    if (name == meshcore::kPublicChannelName) return meshcore::kPublicChannelSecret;
    return meshcore::hashtag_channel_secret(name);
}

// Reads ID[:NAME] followed by comma-separated options: "A:Alice,tcp=5000,pty" gives id A, name
// Alice, port 5000 and a terminal. Options not given keep the defaults of RadioConfig, and a
// repeated option takes its last value. Commas are split first, so no value can contain one.
RadioConfig parse_radio_def(std::string_view def) {
    auto parts = split(def, ',');
    RadioConfig r;
    auto head = parts[0];
    auto colon = head.find(':');
    // Without a colon, find gives npos and substr takes the whole head as the id. Only the first
    // colon separates, so "A:x:y" names the radio "x:y".
    r.id = head.substr(0, colon);
    if (colon != std::string::npos) r.name = head.substr(colon + 1);
    if (r.id.empty()) throw std::invalid_argument("radio definition '" + std::string(def) + "' has no id");
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto& p = parts[i];
        // Only the first '=' separates key from value, so a link path may itself contain one.
        auto eq = p.find('=');
        std::string key = p.substr(0, eq);
        std::string val = eq == std::string::npos ? "" : p.substr(eq + 1);
        // The two flags take no value: "pty=1" matches no branch and ends as an unknown option.
        // Numeric options without a value fail in to_long() or to_double(), which refuse an empty
        // string.
        if (key == "pty" && eq == std::string::npos)
            r.pty = true;
        else if (key == "ble" && eq == std::string::npos)
            r.ble = true;
        else if (key == "pin")
            r.pin = val;
        else if (key == "tcp")
            r.tcp_port = static_cast<int>(to_long("tcp", val));
        else if (key == "pty-link") {
            // Asking for a link implies the terminal it points to, so "pty" need not be given as
            // well.
            r.pty = true;
            r.pty_symlink = val;
        } else if (key == "name")
            r.name = val;
        else if (key == "channels")
            r.max_channels = static_cast<int>(to_long("channels", val));
        else if (key == "battery")
            r.battery_mv = static_cast<int>(to_long("battery", val));
        else if (key == "clock")
            r.clock = static_cast<std::uint32_t>(to_long("clock", val));
        else if (key == "snr")
            r.snr = to_double("snr", val);
        else if (key == "rssi")
            r.rssi = static_cast<int>(to_long("rssi", val));
        else if (key == "queue")
            r.queue_size = static_cast<int>(to_long("queue", val));
        else if (key == "tcpq")
            r.tcp_queue = static_cast<int>(to_long("tcpq", val));
        else if (key == "fw")
            r.firmware_ver_code = static_cast<int>(to_long("fw", val));
        else if (key == "hears")
            r.hears = split_ids(val);
        else
            throw std::invalid_argument("radio definition: unknown option '" + p + "'");
    }
    return r;
}

// Reads ID[,hash=XX][,hears=A+B]. The JSON reader also calls this to check and convert a
// repeater's hash, so a change to the format affects both.
RepeaterConfig parse_repeater_def(std::string_view def) {
    auto parts = split(def, ',');
    RepeaterConfig r;
    r.id = parts[0];
    if (r.id.empty()) throw std::invalid_argument("repeater definition '" + std::string(def) + "' has no id");
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto& p = parts[i];
        auto eq = p.find('=');
        std::string key = p.substr(0, eq);
        std::string val = eq == std::string::npos ? "" : p.substr(eq + 1);
        if (key == "hash") {
            // The size test must come first, since it guards the access to val[0] and val[1].
            if (val.size() != 2 || hexval(val[0]) < 0 || hexval(val[1]) < 0)
                throw std::invalid_argument("repeater hash must be two hex digits, got '" + val + "'");
            // "a7" gives 10 * 16 + 7 = 167.
            r.hash = static_cast<std::uint8_t>(hexval(val[0]) * 16 + hexval(val[1]));
        } else if (key == "hears") {
            r.hears = split_ids(val);
        } else {
            throw std::invalid_argument("repeater definition: unknown option '" + p + "'");
        }
    }
    return r;
}

// Adds one channel to the radio with the given id, or to each radio for "*". It sees only radios
// already in cfg, so it must run after they have been added.
void apply_channel_def(SimConfig& cfg, std::string_view def) {
    auto parts = split(def, ':');
    if (parts.size() < 3 || parts.size() > 4)
        throw std::invalid_argument("channel definition must be RADIO:SLOT:NAME[:SECRET], got '" +
                                    std::string(def) + "'");
    ChannelConfig ch;
    ch.slot = static_cast<int>(to_long("channel slot", parts[1]));
    ch.name = parts[2];
    // Three fields mean the secret comes from the name. A trailing colon makes a fourth, empty
    // field, which parse_secret() refuses for its length.
    ch.secret = parts.size() == 4 ? parse_secret(parts[3]) : secret_for_name(ch.name);
    bool matched = false;
    for (auto& r : cfg.radios) {
        if (parts[0] == "*" || parts[0] == r.id) {
            r.channels.push_back(ch);
            matched = true;
        }
    }
    // Also reached for "*" when the configuration has no radios yet.
    if (!matched) throw std::invalid_argument("channel definition names unknown radio '" + parts[0] + "'");
}

// "R1:A:-3.5:-90" describes how A receives R1: SNR -3.5, RSSI -90. The SNR may have a fraction,
// the RSSI must be whole. Whether the receiving node exists is checked later by validate().
LinkSignal parse_link_def(std::string_view def) {
    auto parts = split(def, ':');
    if (parts.size() != 4 || parts[0].empty() || parts[1].empty())
        throw std::invalid_argument("link definition must be FROM:TO:SNR:RSSI, got '" + std::string(def) +
                                    "'");
    LinkSignal l;
    l.from = parts[0];
    l.to = parts[1];
    l.snr = to_double("link snr", parts[2]);
    l.rssi = static_cast<int>(to_long("link rssi", parts[3]));
    return l;
}

namespace {

// A missing key gives an empty list. An element that is not a string throws a JSON type error,
// which parse_config_json() turns into std::invalid_argument.
std::vector<std::string> json_ids(const nlohmann::ordered_json& j, const char* key) {
    std::vector<std::string> out;
    if (j.contains(key))
        for (const auto& v : j.at(key)) out.push_back(v.get<std::string>());
    return out;
}

}  // namespace

// Keys left out keep the defaults of the config structs, because each value() call passes the
// current member as its fallback. A key that is present with the wrong type is an error, and
// unknown keys are ignored, unlike unknown options in a radio definition.
SimConfig parse_config_json(std::string_view text) {
    nlohmann::ordered_json j;
    try {
        j = nlohmann::ordered_json::parse(text);
    } catch (const std::exception& e) {
        throw std::invalid_argument(std::string("configuration is not valid JSON: ") + e.what());
    }
    SimConfig cfg;
    try {
        // This exception is not a JSON one, so it passes the handler below unchanged, as do those
        // from parse_secret() and parse_repeater_def().
        if (!j.is_object()) throw std::invalid_argument("configuration must be a JSON object");
        cfg.bind = j.value("bind", cfg.bind);
        cfg.control_port = j.value("control_port", cfg.control_port);
        cfg.airtime_ms = j.value("airtime_ms", cfg.airtime_ms);
        cfg.repeat_delay_ms = j.value("repeat_delay_ms", cfg.repeat_delay_ms);
        cfg.trace_tx = j.value("trace", cfg.trace_tx);
        if (j.contains("radios")) {
            for (const auto& jr : j.at("radios")) {
                RadioConfig r;
                // at() throws when the key is missing, which makes the id mandatory; value() is
                // used for what may be left out.
                r.id = jr.at("id").get<std::string>();
                r.name = jr.value("name", r.name);
                r.tcp_port = jr.value("tcp_port", r.tcp_port);
                r.pty = jr.value("pty", r.pty);
                r.pty_symlink = jr.value("pty_link", r.pty_symlink);
                // A link path turns the terminal on even if "pty" is false, matching "pty-link" in
                // a radio definition.
                if (!r.pty_symlink.empty()) r.pty = true;
                r.max_channels = jr.value("max_channels", r.max_channels);
                r.battery_mv = jr.value("battery_mv", r.battery_mv);
                r.clock = jr.value("clock", r.clock);
                r.snr = jr.value("snr", r.snr);
                r.rssi = jr.value("rssi", r.rssi);
                r.queue_size = jr.value("queue_size", r.queue_size);
                r.tcp_queue = jr.value("tcp_queue", r.tcp_queue);
                r.firmware_ver_code = jr.value("firmware_ver_code", r.firmware_ver_code);
                r.hears = json_ids(jr, "hears");
                r.ble = jr.value("ble", r.ble);
                r.pin = jr.value("pin", r.pin);
                if (jr.contains("channels")) {
                    for (const auto& jc : jr.at("channels")) {
                        ChannelConfig c;
                        c.slot = jc.at("slot").get<int>();
                        c.name = jc.at("name").get<std::string>();
                        // A secret that is present must be valid; it never falls back to the one
                        // derived from the name.
                        c.secret = jc.contains("secret") ? parse_secret(jc.at("secret").get<std::string>())
                                                         : secret_for_name(c.name);
                        r.channels.push_back(c);
                    }
                }
                cfg.radios.push_back(std::move(r));
            }
        }
        if (j.contains("repeaters")) {
            for (const auto& jr : j.at("repeaters")) {
                RepeaterConfig r;
                r.id = jr.at("id").get<std::string>();
                // The hash goes through the text form to reuse its check. This replaces the whole
                // of r, so "hears" has to be read afterwards or it would be lost.
                if (jr.contains("hash"))
                    r = parse_repeater_def(r.id + ",hash=" + jr.at("hash").get<std::string>());
                r.hears = json_ids(jr, "hears");
                cfg.repeaters.push_back(std::move(r));
            }
        }
        if (j.contains("links")) {
            for (const auto& jl : j.at("links")) {
                LinkSignal l;
                l.from = jl.at("from").get<std::string>();
                // Without a receiver the link is stored with "*", which validate() accepts in
                // place of a node id.
                l.to = jl.value("to", std::string("*"));
                l.snr = jl.at("snr").get<double>();
                l.rssi = jl.at("rssi").get<int>();
                cfg.links.push_back(std::move(l));
            }
        }
    } catch (const nlohmann::json::exception& e) {
        // Missing keys and wrong types arrive here as JSON exceptions; callers then have a single
        // exception type to handle for a bad configuration.
        throw std::invalid_argument(std::string("configuration: ") + e.what());
    }
    return cfg;
}

SimConfig load_config_file(const std::string& path) {
    // Binary mode hands the bytes to the JSON parser without newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::invalid_argument("cannot read configuration file '" + path + "'");
    std::ostringstream ss;
    ss << in.rdbuf();
    // An empty file gets this far and is then refused as invalid JSON.
    return parse_config_json(ss.str());
}

// Throws at the first problem found and changes nothing. RadioSim::start() calls it before opening
// any port or terminal, so a refused configuration leaves nothing to undo.
void validate(const SimConfig& cfg) {
    std::set<std::string> ids;
    auto add_id = [&](const std::string& id) {
        if (id.empty()) throw std::invalid_argument("a radio or repeater has an empty id");
        // Ids are used as single words in control command lines such as "fault A mute on", so
        // white space would split one in two.
        if (id.find_first_of(" \t") != std::string::npos)
            throw std::invalid_argument("id '" + id + "' contains white space");
        if (!ids.insert(id).second) throw std::invalid_argument("id '" + id + "' is used twice");
    };
    // Radios and repeaters share one set of ids. Both lists are collected before any "hears" entry
    // is checked, so a node may hear one that is defined after it.
    for (const auto& r : cfg.radios) add_id(r.id);
    for (const auto& r : cfg.repeaters) add_id(r.id);
    auto check_hears = [&](const std::string& who, const std::vector<std::string>& hears) {
        for (const auto& h : hears)
            if (!ids.count(h)) throw std::invalid_argument(who + " hears unknown node '" + h + "'");
    };
    std::set<int> ports;
    for (const auto& r : cfg.radios) {
        if (r.max_channels < 1 || r.max_channels > 255)
            throw std::invalid_argument("radio " + r.id + ": channel count must be 1..255");
        if (r.tcp_port < -1 || r.tcp_port > 65535)
            throw std::invalid_argument("radio " + r.id + ": bad TCP port");
        // Only real port numbers must differ. Several radios may have -1, for no TCP endpoint, or
        // 0, which lets the system choose a free port for each.
        if (r.tcp_port > 0 && !ports.insert(r.tcp_port).second)
            throw std::invalid_argument("radio " + r.id + ": TCP port " + std::to_string(r.tcp_port) +
                                        " is used twice");
        if (r.battery_mv < 0 || r.battery_mv > 65535)
            throw std::invalid_argument("radio " + r.id + ": bad battery value");
        if (r.queue_size < 1)
            throw std::invalid_argument("radio " + r.id + ": queue size must be at least 1");
        if (r.tcp_queue < 0)
            throw std::invalid_argument("radio " + r.id + ": TCP queue must not be negative");
        // The PIN is kept as text, so leading zeros survive and count towards the six digits.
        if (r.pin.empty() || r.pin.size() > 6 || r.pin.find_first_not_of("0123456789") != std::string::npos)
            throw std::invalid_argument("radio " + r.id + ": the PIN must be 1 to 6 digits");
        if (r.snr < -32 || r.snr > 31.75)
            throw std::invalid_argument("radio " + r.id + ": SNR must be -32..31.75");
        if (r.rssi < -128 || r.rssi > 127)
            throw std::invalid_argument("radio " + r.id + ": RSSI must be -128..127");
        for (const auto& c : r.channels) {
            // Slots count from 0: with 8 channels the valid ones are 0 to 7.
            if (c.slot < 0 || c.slot >= r.max_channels)
                throw std::invalid_argument("radio " + r.id + ": channel slot " + std::to_string(c.slot) +
                                            " is out of range");
            // size() counts bytes, not characters, so a letter that takes two bytes in UTF-8
            // counts twice.
            if (c.name.size() > 31)
                throw std::invalid_argument("radio " + r.id + ": channel name longer than 31 bytes");
        }
        check_hears("radio " + r.id, r.hears);
    }
    for (const auto& r : cfg.repeaters) check_hears("repeater " + r.id, r.hears);
    for (const auto& l : cfg.links) {
        // Only the receiving end is looked up among the nodes; "*" stands without a lookup.
        if (l.to != "*" && !ids.count(l.to))
            throw std::invalid_argument("link to unknown node '" + l.to + "'");
        if (l.snr < -32 || l.snr > 31.75)
            throw std::invalid_argument("link " + l.from + "->" + l.to + ": SNR must be -32..31.75");
        if (l.rssi < -128 || l.rssi > 127)
            throw std::invalid_argument("link " + l.from + "->" + l.to + ": RSSI must be -128..127");
    }
    // -1 means no control server, since start() creates one only for a port of 0 or more.
    if (cfg.control_port < -1 || cfg.control_port > 65535) throw std::invalid_argument("bad control port");
    if (cfg.airtime_ms < 0 || cfg.repeat_delay_ms < 0)
        throw std::invalid_argument("delays must not be negative");
}

// Gives two radios, each with a TCP port and a terminal, and one repeater.
SimConfig default_config() {
    SimConfig cfg;
    RadioConfig a;
    a.id = "A";
    a.name = "Alice";
    a.tcp_port = 5000;
    a.pty = true;
    // B starts as a copy of A and so has a terminal too; id and port must then be changed, because
    // validate() refuses duplicates of either.
    RadioConfig b = a;
    b.id = "B";
    b.name = "Bob";
    b.tcp_port = 5001;
    cfg.radios = {a, b};
    RepeaterConfig r;
    r.id = "R1";
    cfg.repeaters = {r};
    return cfg;
}

}  // namespace velkor::radiosim
