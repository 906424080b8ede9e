/*
 * Turns one line of text into an action on a SimCore and a list of answer lines.
 * run_control_command passes the line to run, which picks the command word and then reads the
 * arguments from left to right through one Words object; the larger commands have helpers that
 * append to the same output vector. Bad input is reported by throwing from wherever it is noticed,
 * and run_control_command turns the exception into one error line. Nothing is remembered here
 * between two lines, since lasting state sits in the core and its nodes.
 */
#include "tools/radio_sim/sim_control.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "radio/meshcore/byte_io.h"
#include "radio/meshcore/channel_crypto.h"
#include "tools/radio_sim/sim_core.h"

namespace velkor::radiosim {

namespace mc = velkor::meshcore;

namespace {

// Splits off words one at a time; rest() gives the remainder of the line
// unchanged (message texts keep their inner spaces).
class Words {
public:
    // Keeps a view, not a copy, so the text of the line must outlive this object. The words handed
    // out are strings of their own.
    explicit Words(std::string_view s) : s_(s) {}
    // Moves past blanks before testing, so a line of spaces counts as empty. This changes the
    // position, but the other readers skip blanks too and are not affected.
    bool empty() {
        skip();
        return pos_ >= s_.size();
    }
    // The label goes into the message, so a line that ends too early is answered with, for
    // example, "missing slot". The position is left on the separator after the word.
    std::string next(const char* what) {
        skip();
        if (pos_ >= s_.size()) throw std::invalid_argument(std::string("missing ") + what);
        auto end = s_.find_first_of(" \t", pos_);
        if (end == std::string_view::npos) end = s_.size();
        std::string w(s_.substr(pos_, end - pos_));
        pos_ = end;
        return w;
    }
    // Looks at the next word without using it up. At the end of the line it gives an empty string
    // instead of throwing, which options() takes as the end of the options.
    std::string peek() {
        auto save = pos_;
        std::string w = empty() ? "" : next("word");
        pos_ = save;
        return w;
    }
    // Drops blanks before the text but keeps those inside and after it. The position moves to the
    // end, so a following done() succeeds.
    std::string rest(const char* what) {
        skip();
        if (pos_ >= s_.size()) throw std::invalid_argument(std::string("missing ") + what);
        std::string r(s_.substr(pos_));
        pos_ = s_.size();
        return r;
    }
    // Called once a command has taken its arguments, so that a surplus word is an error rather
    // than silently ignored.
    void done() {
        if (!empty()) throw std::invalid_argument("unexpected '" + next("word") + "'");
    }

private:
    // Space and tab are the only separators; any other character belongs to a word.
    void skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }
    std::string_view s_;
    std::size_t pos_ = 0;
};

// Accepts a decimal number that fills the whole string, with both limits included. Comparing p
// with the end refuses "12x", and an empty string or a value too large for long fails through ec,
// so these cases get the "whole number" message and not the range message.
long number(const std::string& s, const char* what, long lo, long hi) {
    long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        throw std::invalid_argument(std::string(what) + " must be a whole number, got '" + s + "'");
    if (v < lo || v > hi)
        throw std::invalid_argument(std::string(what) + " must be " + std::to_string(lo) + ".." +
                                    std::to_string(hi));
    return v;
}

double real(const std::string& s, const char* what, double lo, double hi) {
    double v = 0;
    // stod stops at the first character it can't use, so "7.5dB" would pass as 7.5 without the
    // check of used. The exception thrown there is caught just below, which gives it the same
    // message as stod's own failures.
    try {
        std::size_t used = 0;
        v = std::stod(s, &used);
        if (used != s.size()) throw std::invalid_argument("");
    } catch (const std::exception&) {
        throw std::invalid_argument(std::string(what) + " must be a number, got '" + s + "'");
    }
    // Written as a negated "inside the range" test because stod also accepts "nan": comparisons
    // with NaN are false, so it is refused here, while v < lo || v > hi would let it through.
    if (!(v >= lo && v <= hi)) throw std::invalid_argument(std::string(what) + " is out of range");
    return v;
}

bool on_off(const std::string& s) {
    if (s == "on") return true;
    if (s == "off") return false;
    throw std::invalid_argument("expected on or off, got '" + s + "'");
}

// Gives callers a reference they can use without a null test, as an unknown id ends the command
// here. The node stays owned by the core.
RadioNode& radio_of(SimCore& core, const std::string& id) {
    auto* r = core.radio(id);
    if (!r) throw std::invalid_argument("no radio '" + id + "'");
    return *r;
}

// The defaults mean "not given": an empty list lets the core choose the hearers, ts 0 stands for
// the current host time, and an empty path means no hops so far. The commands differ in what they
// use: inject takes all three, advert and raw take the list, direct takes the timestamp.
struct Options {
    std::vector<std::string> to;
    std::uint32_t ts = 0;
    mc::ByteVec path;
};

// Leading key=value words: to=ID+ID, ts=UNIX, path=HEX.
Options options(Words& w, SimCore& core) {
    // Options may come in any order. If one is repeated, to= adds to the list, while ts= and path=
    // replace the earlier value.
    Options o;
    while (true) {
        // Peeking leaves the first word that is not an option for the caller, which reads it as
        // its first argument.
        std::string p = w.peek();
        if (p.rfind("to=", 0) == 0) {
            w.next("option");
            std::string list = p.substr(3);
            std::size_t start = 0;
            // The test is <= so that a list ending in '+' is still handled: for "A+" the second
            // round starts at 2, the size of the list, finds an empty piece and stops. For "A+B"
            // the pieces start at 0 and 2. Empty pieces are skipped.
            while (start <= list.size()) {
                auto end = list.find('+', start);
                std::string id =
                    list.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!id.empty()) {
                    // Radios and repeaters can both be hearers, so an id is looked up in both
                    // sets. A mistyped id would otherwise match no node and the packet would
                    // vanish without a message.
                    bool known = core.radio(id) != nullptr;
                    for (const auto& r : core.repeaters()) known = known || r.id == id;
                    if (!known) throw std::invalid_argument("to=: no radio or repeater '" + id + "'");
                    o.to.push_back(id);
                }
                if (end == std::string::npos) break;
                start = end + 1;
            }
            // An empty list means "no restriction" to the core, so a bare "to=" must be refused or
            // it would reach more nodes than were named.
            if (o.to.empty()) throw std::invalid_argument("to= needs at least one id");
        } else if (p.rfind("path=", 0) == 0) {
            w.next("option");
            o.path = mc::from_hex(p.substr(5));
            if (o.path.empty() || o.path.size() > 63)
                throw std::invalid_argument("path= needs 1..63 hop bytes in hex");
        } else if (p.rfind("ts=", 0) == 0) {
            w.next("option");
            // Starts at 1 because 0 already means that no timestamp was given.
            o.ts = static_cast<std::uint32_t>(number(p.substr(3), "ts", 1, 0xFFFFFFFFL));
        } else {
            return o;
        }
    }
}

// Prints the form that "key:" and the channel command read back, two hex digits per byte.
std::string secret_hex(const Secret& s) {
    return mc::to_hex(mc::ByteSpan(s.data(), s.size()));
}

// Writes one line per radio, then the links, then the repeaters. Faults are added to a radio's
// line only while they are active, so a radio without faults has a shorter line.
void status(SimCore& core, std::vector<std::string>& out) {
    for (const auto& n : core.radios()) {
        const auto& r = n->radio();
        std::string line = "radio " + r.id() + " name='" + r.name() + "'";
        // A radio without a TCP listener or terminal has a null pointer here, and that part of the
        // line is left out.
        if (auto* t = n->tcp())
            line += " tcp=" + std::to_string(t->port()) + (t->connected() ? "(client)" : "");
        if (auto* p = n->pty()) line += " pty=" + p->path() + (p->connected() ? "(open)" : "");
        char extra[160];
        std::snprintf(extra, sizeof extra,
                      " slots=%zu battery=%dmV clock=%u snr=%.2f rssi=%d queued=%zu app_ver=%u",
                      r.channels().size(), r.battery_mv(), r.now(), r.snr(), r.rssi(), r.queued(),
                      static_cast<unsigned>(r.app_target_ver()));
        line += extra;
        auto& f = n->faults();
        if (f.mute) line += " MUTED";
        if (f.delay_ms) line += " DELAY=" + std::to_string(f.delay_ms) + "ms";
        if (f.flash_ms) line += " FLASH=" + std::to_string(f.flash_ms) + "ms";
        if (f.noisy) line += " NOISY";
        if (r.refuse_rename()) line += " REFUSES-RENAME";
        if (n->tcp() && n->tcp()->queue_limit()) line += " TCPQ=" + std::to_string(n->tcp()->queue_limit());
        if (n->tcp() && n->tcp()->away()) line += " AWAY";
        out.push_back(line);
    }
    for (const auto& l : core.links()) {
        // The ids have no length limit here; snprintf cuts a line that doesn't fit in the buffer
        // rather than writing past it.
        char line[200];
        std::snprintf(line, sizeof line, "link %s -> %s snr=%.2f rssi=%d", l.from.c_str(), l.to.c_str(),
                      l.snr, l.rssi);
        out.push_back(line);
    }
    for (const auto& r : core.repeaters()) {
        char h[8];
        std::snprintf(h, sizeof h, "%02x", r.hash);
        std::string line = "repeater " + r.id + " hash=" + h + (r.on ? "" : " OFF") +
                           (r.hold ? " HOLDING=" + std::to_string(r.held.size()) : "");
        // An empty list means that the repeater hears every node, so it is not printed.
        if (!r.hears.empty()) {
            line += " hears=";
            for (std::size_t i = 0; i < r.hears.size(); ++i) line += (i ? "+" : "") + r.hears[i];
        }
        out.push_back(line);
    }
}

void fault(SimCore& core, Words& w, std::vector<std::string>& out) {
    auto& node = radio_of(core, w.next("radio id"));
    std::string kind = w.next("fault kind");
    // A reference to the node's live settings: assigning to a field takes effect without a further
    // call.
    auto& f = node.faults();
    if (kind == "mute") {
        f.mute = on_off(w.next("on or off"));
    } else if (kind == "delay") {
        f.delay_ms = static_cast<int>(number(w.next("milliseconds"), "delay", 0, 600000));
    } else if (kind == "flash") {
        f.flash_ms = static_cast<int>(number(w.next("milliseconds"), "flash write", 0, 600000));
    } else if (kind == "drop") {
        // A single action, not a state: nothing is left switched on that "clear" would have to
        // undo.
        node.drop();
    } else if (kind == "garbage") {
        // With no argument a line of debug text is sent. Otherwise the whole remainder of the line
        // goes to from_hex in one piece.
        mc::ByteVec bytes =
            w.empty() ? mc::to_vec("[DBG] rx packet len=37, snr=7\r\n") : mc::from_hex(w.rest("hex"));
        node.send_raw(bytes);
    } else if (kind == "noisy") {
        f.noisy = on_off(w.next("on or off"));
    } else if (kind == "rename") {
        std::string mode = w.next("ok or refuse");
        if (mode == "ok") {
            // An empty optional means that renames are accepted; a value is the error code to
            // refuse them with. The send fault below works in the same way.
            node.radio().set_refuse_rename(std::nullopt);
        } else if (mode == "refuse") {
            // The code may be left out, and then the default applies. A given code has to fit in
            // one byte and can't be 0.
            std::uint8_t code = w.empty()
                                    ? mc::err::kFileIoError
                                    : static_cast<std::uint8_t>(number(w.next("code"), "error code", 1, 255));
            node.radio().set_refuse_rename(code);
        } else {
            throw std::invalid_argument("expected ok or refuse, got '" + mode + "'");
        }
    } else if (kind == "send") {
        std::string mode = w.next("ok or refuse");
        if (mode == "ok") {
            node.radio().set_refuse_send(std::nullopt);
        } else if (mode == "refuse") {
            std::uint8_t code = w.empty()
                                    ? mc::err::kNotFound
                                    : static_cast<std::uint8_t>(number(w.next("code"), "error code", 1, 255));
            node.radio().set_refuse_send(code);
        } else {
            throw std::invalid_argument("expected ok or refuse, got '" + mode + "'");
        }
    } else if (kind == "pair") {
        // Tested before the mode is read, so a radio without this side gets the message that
        // explains why, whatever follows.
        if (!node.ble()) throw std::invalid_argument("radio has no Bluetooth LE side");
        std::string mode = w.next("ok, refuse or cancel");
        // Cancelling acts once on the pairing, whereas ok and refuse set a flag that stays until
        // it is changed or cleared.
        if (mode == "cancel")
            node.ble()->cancel_pairing();
        else if (mode == "ok" || mode == "refuse")
            node.ble()->set_pairing_refused(mode == "refuse");
        else
            throw std::invalid_argument("expected ok, refuse or cancel, got '" + mode + "'");
    } else if (kind == "away") {
        if (!node.tcp()) throw std::invalid_argument("radio has no TCP endpoint");
        node.tcp()->set_away(on_off(w.next("on or off")));
    } else if (kind == "tcpqueue") {
        if (!node.tcp()) throw std::invalid_argument("radio has no TCP endpoint");
        std::string v = w.next("frames or off");
        // The limit 0 means unlimited, so "off" maps to it and a numeric limit has to start at 1.
        node.tcp()->set_queue_limit(
            v == "off" ? 0 : static_cast<std::size_t>(number(v, "queue length", 1, 1000)));
    } else if (kind == "clear") {
        // Faults covers just the fields stored in that struct. The refusals, the pairing flag and
        // the away state live in the radio and its endpoints and are reset one by one, so a new
        // fault kept outside the struct needs its own line here. The TCP queue limit is left as it
        // is.
        f = Faults{};
        node.radio().set_refuse_rename(std::nullopt);
        node.radio().set_refuse_send(std::nullopt);
        if (node.ble()) node.ble()->set_pairing_refused(false);
        if (node.tcp()) node.tcp()->set_away(false);
    } else {
        throw std::invalid_argument(
            "unknown fault '" + kind +
            "' (mute, delay, flash, drop, garbage, noisy, rename, send, pair, away, tcpqueue, clear)");
    }
    w.done();
    out.push_back("ok");
}

void set(SimCore& core, Words& w, std::vector<std::string>& out) {
    auto& node = radio_of(core, w.next("radio id"));
    auto& r = node.radio();
    std::string key = w.next("setting");
    if (key == "name") {
        // Takes the remainder of the line, so a name may contain spaces, and blanks at the end of
        // the line become part of it.
        r.set_name(w.rest("name"));
    } else if (key == "battery") {
        r.set_battery(static_cast<int>(number(w.next("millivolts"), "battery", 0, 65535)));
    } else if (key == "clock") {
        r.set_clock(static_cast<std::uint32_t>(number(w.next("unix time"), "clock", 0, 0xFFFFFFFFL)));
    } else if (key == "snr") {
        // set_signal takes both values at once, so the one that is not being changed is read back
        // from the radio and passed along. The rssi branch does the same the other way round.
        r.set_signal(real(w.next("dB"), "snr", -32, 31.75), r.rssi());
    } else if (key == "rssi") {
        r.set_signal(r.snr(), static_cast<int>(number(w.next("dBm"), "rssi", -128, 127)));
    } else {
        throw std::invalid_argument("unknown setting '" + key + "' (name, battery, clock, snr, rssi)");
    }
    w.done();
    out.push_back("ok");
}

// Carries out one command and throws on any problem. A blank line or a comment returns no lines at
// all, not even "ok", so a caller must not wait for an answer to those.
ControlResult run(SimCore& core, std::string_view line) {
    ControlResult res;
    auto& out = res.lines;
    Words w(line);
    if (w.empty()) return res;
    std::string cmd = w.next("command");
    if (cmd.rfind("#", 0) == 0) return res;  // comment
    if (cmd == "help") {
        std::string h = control_help();
        std::size_t start = 0;
        while (start < h.size()) {
            auto end = h.find('\n', start);
            // For the last line end is npos and the count becomes huge; substr limits it to what
            // is left, so the text needs no final newline.
            out.push_back(h.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        out.push_back("ok");
    } else if (cmd == "status") {
        w.done();
        status(core, out);
        out.push_back("ok");
    } else if (cmd == "channels") {
        auto& node = radio_of(core, w.next("radio id"));
        w.done();
        const auto& chans = node.radio().channels();
        // A slot is left out only if its name is empty and its secret is zero. One with a secret
        // but no name is still listed.
        for (std::size_t i = 0; i < chans.size(); ++i)
            if (!chans[i].name.empty() || !mc::is_zero_secret(chans[i].secret))
                out.push_back("slot " + std::to_string(i) + " '" + chans[i].name + "' " +
                              secret_hex(chans[i].secret));
        out.push_back("ok");
    } else if (cmd == "send") {
        auto& node = radio_of(core, w.next("radio id"));
        // This range is only a first check on the number. Whether the slot exists depends on the
        // radio's own table, and an empty result from make_channel_packet reports that it doesn't.
        int slot = static_cast<int>(number(w.next("slot"), "slot", 0, 255));
        std::string text = w.rest("text");
        auto pkt = node.radio().make_channel_packet(slot, node.radio().now(), text);
        if (!pkt) throw std::invalid_argument("slot " + std::to_string(slot) + " is out of range");
        // Sent under the radio's own id, so the nodes' lists of whom they hear decide who receives
        // it.
        core.transmit(node.radio().id(), *pkt);
        out.push_back("ok");
    } else if (cmd == "inject") {
        auto o = options(w, core);
        // Channel and station are single words; just the text after them can contain spaces.
        Secret secret = core.resolve_channel(w.next("channel"));
        std::string station = w.next("station name");
        std::string text = w.rest("text");
        core.inject_channel_text(secret, station, text, o.ts, o.to, o.path);
        out.push_back("ok");
    } else if (cmd == "direct") {
        auto o = options(w, core);
        std::string to = w.next("radio id");
        std::string station = w.next("station name");
        std::string text = w.rest("text");
        core.inject_direct(to, station, text, o.ts);
        out.push_back("ok");
    } else if (cmd == "advert") {
        auto o = options(w, core);
        std::string who = w.next("station name");
        bool flood = false;
        if (!w.empty()) {
            std::string f = w.next("flood");
            if (f != "flood") throw std::invalid_argument("expected 'flood' or nothing, got '" + f + "'");
        }
        w.done();
        // If the name is a radio's id, that radio's own advert goes out and the hearing lists
        // apply. Any other name is treated as an outside station.
        if (auto* node = core.radio(who))
            core.transmit(who, node->radio().make_advert_packet(flood), o.to);
        else
            core.inject_advert(who, flood, o.to);
        out.push_back("ok");
    } else if (cmd == "raw") {
        auto o = options(w, core);
        auto bytes = mc::from_hex(w.rest("hex packet"));
        if (bytes.empty()) throw std::invalid_argument("empty packet");
        // The bytes are not parsed first, so malformed packets can be put on the air on purpose.
        core.inject_raw(bytes, o.to);
        out.push_back("ok");
    } else if (cmd == "set") {
        set(core, w, out);
    } else if (cmd == "channel") {
        auto& node = radio_of(core, w.next("radio id"));
        int slot = static_cast<int>(number(w.next("slot"), "slot", 0, 255));
        std::string name = w.next("name or -");
        Secret secret{};
        // "-" leaves both the name empty and the secret zero, which is the state the channels
        // command treats as an unused slot.
        if (name == "-")
            name.clear();
        else
            secret = w.empty() ? secret_for_name(name) : parse_secret(w.next("secret"));
        w.done();
        // The limit counts bytes, so a name with multi-byte UTF-8 characters reaches it with fewer
        // than 31 characters.
        if (name.size() > 31) throw std::invalid_argument("channel name longer than 31 bytes");
        node.radio().set_channel(slot, name, secret);
        out.push_back("ok");
    } else if (cmd == "link") {
        LinkSignal l;
        l.from = w.next("from");
        l.to = w.next("to or *");
        // Called just for its exception: the receiver must be a known radio or "*". The sender is
        // not checked, as it may be an outside station with any name.
        if (l.to != "*") radio_of(core, l.to);
        l.snr = real(w.next("snr"), "snr", -32, 31.75);
        l.rssi = static_cast<int>(number(w.next("rssi"), "rssi", -128, 127));
        w.done();
        core.set_link(std::move(l));
        out.push_back("ok");
    } else if (cmd == "fault") {
        fault(core, w, out);
    } else if (cmd == "repeater") {
        const std::string id = w.next("repeater id");
        const std::string how = w.next("on, off, hold or release");
        w.done();
        core.switch_repeater(id, how);
        out.push_back("ok");
    } else if (cmd == "trace") {
        core.set_trace_tx(on_off(w.next("on or off")));
        w.done();
        out.push_back("ok");
    } else if (cmd == "quit" || cmd == "exit") {
        // Only reports the wish to stop; the caller has to act on it after passing on the "ok".
        res.quit = true;
        out.push_back("ok");
    } else {
        throw std::invalid_argument("unknown command '" + cmd + "' (try help)");
    }
    return res;
}

}  // namespace

ControlResult run_control_command(SimCore& core, std::string_view line) {
    try {
        return run(core, line);
    } catch (const std::exception& e) {
        // Starts from a fresh result, so lines collected before the failure are dropped and the
        // answer is the error line alone.
        ControlResult res;
        res.lines.push_back(std::string("error: ") + e.what());
        return res;
    }
}

// Kept by hand next to the dispatch in run(): a new command or fault has to be added in both
// places. The help command splits this text at its newlines.
std::string control_help() {
    return R"(Control commands (one per line; answers end with "ok" or "error: ..."):
  help                              this list
  status                            radios (ports, terminals, state, faults) and repeaters
  channels ID                       the configured slots of radio ID
  send ID SLOT TEXT                 radio ID transmits TEXT on SLOT as if its client had asked
  inject [OPTS] CHANNEL STATION TEXT
                                    an outside station's channel message "STATION: TEXT";
                                    CHANNEL is a configured channel name, #name or key:<32 hex>;
                                    TEXT may be any line, e.g. a sync line
  direct [ts=UNIX] ID STATION TEXT  a direct message from STATION that reached radio ID
                                    (queued, messages-waiting pushed)
  advert [OPTS] STATION [flood]     an advert from an outside station, or radio STATION's own
  raw [OPTS] HEX                    any over-the-air packet, heard as it is
      OPTS: to=ID+ID   only these radios/repeaters hear it (default: every node)
            ts=UNIX    sender timestamp for inject and direct (default: now)
            path=HEX   inject: hops already travelled, one byte each (e.g. path=c3d4)
  set ID name TEXT|battery MV|clock UNIX|snr DB|rssi DBM
                                    (snr/rssi: how radio ID hears everything)
  link FROM TO|* SNR RSSI           how radio TO (or every radio) hears node or station FROM
  channel ID SLOT NAME [SECRET]     set a slot (no secret: #name key, or the Public key);
                                    NAME "-" empties the slot
  fault ID mute on|off              read commands but never answer
  fault ID delay MS                 answer every command MS late (0: off)
  fault ID flash MS                 a command that writes flash (rename, channel, settings)
                                    keeps the radio busy MS: it and every command after it
                                    are answered once the write is done (0: off)
  fault ID drop                     close the TCP client; hang up the terminal (new path);
                                    end the Bluetooth connection
  fault ID garbage [HEX]            write garbage bytes (default a debug text line)
  fault ID noisy on|off             garbage before every answer
  fault ID rename ok|refuse [CODE]  refuse SET_ADVERT_NAME with ERR CODE (default 5)
  fault ID send ok|refuse [CODE]    refuse SEND_CHANNEL_TXT_MSG with ERR CODE (default 2: no packet free)
  fault ID pair ok|refuse           refuse Bluetooth pairing (whatever the PIN)
  fault ID pair cancel              give up the pairing under way (its agent is told to cancel)
  fault ID away on|off              the radio is out of reach: its TCP client is dropped and
                                    new connections are closed at once
  fault ID tcpqueue N|off           WiFi send queue of N frames (firmware: 4), one frame
                                    per 2 ms loop pass, frames that find it full dropped
  fault ID clear                    all faults off (the TCP queue stays)
  repeater ID on|off                switch repeater ID off (it hears and sends nothing) or on
  repeater ID hold|release          keep what repeater ID would send until released
  trace on|off                      also print every frame sent to clients
  quit                              stop the simulator
Every frame a client sends is printed as "[ID] rx tcp|pty NAME: hex bytes".)";
}

}  // namespace velkor::radiosim
