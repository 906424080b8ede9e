/*
 * Runs the two long commands that use a radio: a test that pings or listens, and a bridge that
 * copies lines between a radio and a bus file. Both check the channel first, let open_radio turn
 * PORT into a transport, register the receive callback before start(), and then loop on
 * interrupted_within until the interrupt is raised and the radio is stopped. Received lines are
 * handled in the transport's callback while the command's loop sends, so Console and EchoSet,
 * which both sides use, lock a mutex. Devices, console input and the interrupt check come in
 * through RadioCommandParts.
 */
#include "tools/sync_tool/radio_commands.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include "common/lines.h"
#include "common/unicode.h"
#include "sync/mesh_event.h"
#include "sync/meshcore/error_text.h"
#include "sync/meshcore/meshcore_transport.h"
#include "sync/transports/bus_append.h"
#include "sync/transports/fake_mesh.h"
#include "tools/sync_tool/console_interrupt.h"

namespace velkor {

namespace {

// Whole lines to the console from any thread, each flushed at once.
class Console {
public:
    explicit Console(std::ostream& out) : out_(out) {}
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        out_ << text << '\n' << std::flush;
    }

private:
    std::mutex mutex_;
    // Held by reference: the stream must outlive the console.
    std::ostream& out_;
};

// Sleeps up to `seconds` in short steps; true as soon as the interrupt is raised.
bool interrupted_within(double seconds, const std::function<bool()>& interrupted) {
    using clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a step that oversleeps does not lengthen the whole wait. The
    // interrupt is tested before the clock, so even a wait of 0 seconds notices it. The last step
    // is cut to the time left: with 5 ms to go it sleeps 5 ms, not 20.
    const auto end =
        clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        if (interrupted()) return true;
        const auto now = clock::now();
        if (now >= end) return false;
        std::this_thread::sleep_for(std::min<clock::duration>(end - now, std::chrono::milliseconds(20)));
    }
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The channel operand as a slot, or the complaint on `err` and none.
std::optional<int> channel_slot_of(const std::string& text, std::ostream& err) {
    const std::string problem = channel_problem(text);
    if (!problem.empty()) {
        err << problem << "\n" << std::flush;
        return std::nullopt;
    }
    // Has a value here: channel_problem returns an empty text only after read_channel has read the
    // same operand.
    return read_channel(text);
}

// The lines the bridge wrote into the bus itself, so that it does not send them back out
// when it reads the bus. Used by the radio's thread (adding) and the bridge loop.
class EchoSet {
public:
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.insert(line);
    }
    void forget(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.erase(line);
    }
    // True (and forgotten) when the line is one of the bridge's own.
    bool take(const std::string& line) {
        std::lock_guard lock(mutex_);
        return lines_.erase(line) != 0;
    }

private:
    std::mutex mutex_;
    std::set<std::string> lines_;
};

constexpr std::string_view kBle = "ble:";

// The radio's transport for PORT, or the reason there is none (written on the console). For
// "ble:" without an address a scan comes first: one radio is taken, several are listed and
// the operator picks one.
std::unique_ptr<Transport> open_radio(const std::string& port, int channel, const RadioCommandParts& parts,
                                      Console& console) {
    // A PORT without the prefix goes to make_radio unchanged. "ble: AB" leaves "AB" after the cut
    // and the trim, while "ble:" alone leaves nothing and leads to the scan.
    if (port.rfind(kBle, 0) != 0) return parts.make_radio(port, channel);
    std::string address = trim(port.substr(kBle.size()));
    if (address.empty()) {
        std::vector<ble::BleRadio> found;
        try {
            found = parts.scan();
        } catch (const std::exception& e) {
            console.line("CONNECT FAILED: " + error_text(e));
            return nullptr;
        }
        if (found.empty()) {
            console.line("CONNECT FAILED: no MeshCore radio found by a Bluetooth scan");
            return nullptr;
        }
        if (found.size() == 1) {
            address = found.front().address;
        } else {
            console.line("MeshCore radios in range:");
            for (std::size_t i = 0; i < found.size(); ++i)
                console.line("  " + std::to_string(i + 1) + "  " + found[i].name + "  " + found[i].address +
                             "  rssi " + std::to_string(found[i].rssi));
            console.line("Which radio (number or address)?");
            const auto answer = parts.read_answer ? parts.read_answer() : std::nullopt;
            // read_channel serves as a plain integer parser here. With three radios listed, "2" or
            // "+2" picks found[1]; other non-empty text is taken as the address itself. No answer
            // and an empty answer both end as no radio chosen.
            const auto number = answer ? read_channel(*answer) : std::nullopt;
            if (number && *number >= 1 && static_cast<std::size_t>(*number) <= found.size()) {
                address = found[static_cast<std::size_t>(*number) - 1].address;
            } else if (answer && !answer->empty()) {
                address = *answer;
            } else {
                console.line("CONNECT FAILED: no radio chosen");
                return nullptr;
            }
        }
        console.line("Bluetooth LE radio " + address);
    }
    ble::PinPrompt ask_pin;
    if (parts.pin) {
        // The PIN is copied into the callback, which may run long after this function has
        // returned, and the console is not asked.
        ask_pin = [pin = *parts.pin](const ble::BleRadio&, std::stop_token) {
            return std::optional<std::string>(pin);
        };
    } else {
        // A line being typed on the console cannot be taken back: the answer to a question the
        // pairing withdrew meanwhile goes nowhere.
        ask_pin = [&console, read = parts.read_answer](const ble::BleRadio& r,
                                                       std::stop_token) -> std::optional<std::string> {
            // The console is captured by reference, so it must outlive the transport that may call
            // this. Both commands declare their console before the radio, which is therefore
            // destroyed first.
            console.line("PIN of " + r.name + " (" + r.address +
                         "), as the radio shows it (default 123456):");
            return read ? read() : std::nullopt;
        };
    }
    return parts.make_ble_radio(address, channel, std::move(ask_pin));
}

}  // namespace

// Connects the commands to real radios, standard input and the process-wide interrupt flag. The
// PIN, the ping interval and the bus polling time are not set here and keep the values the struct
// starts with.
RadioCommandParts default_radio_parts() {
    RadioCommandParts parts;
    parts.make_radio = [](const std::string& port, int channel) -> std::unique_ptr<Transport> {
        MeshCoreParams p;
        p.port = port;
        p.channel = channel;
        return std::make_unique<MeshCoreTransport>(std::move(p));
    };
    parts.make_ble_radio = [](const std::string& address, int channel,
                              ble::PinPrompt ask_pin) -> std::unique_ptr<Transport> {
        MeshCoreParams p;
        p.address = address;
        p.channel = channel;
        p.ask_pin = std::move(ask_pin);
        // Time for a scan, the operator's PIN and the connection.
        p.connect_timeout = 120;
        return std::make_unique<MeshCoreTransport>(std::move(p));
    };
    parts.scan = [] { return ble::scan_ble_radios(ble::BleOptions{}); };
    parts.read_answer = []() -> std::optional<std::string> {
        std::string line;
        // End of input gives no value, which callers can tell from an empty line, returned as "".
        if (!std::getline(std::cin, line)) return std::nullopt;
        return trim(line);
    };
    parts.interrupted = [] { return ConsoleInterrupt::raised(); };
    parts.watch_interrupt = [] { ConsoleInterrupt::install(); };
    return parts;
}

std::optional<int> read_channel(const std::string& text) {
    std::string t = trim(text);
    // std::from_chars accepts a leading minus but not a plus, so the plus is removed first.
    if (!t.empty() && t.front() == '+') t.erase(0, 1);
    int value = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    // The whole text must be consumed: "3" gives 3, but "3x" stops at the x and gives none, as
    // does a number too large for int. The range of slots is not checked here; "-1" is read as -1
    // and left to channel_problem.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return value;
}

std::string channel_problem(const std::string& text) {
    const auto slot = read_channel(text);
    if (!slot) return "CHANNEL must be a whole number (a channel slot of the radio), not '" + text + "'";
    if (*slot < 0 || *slot >= CHANNEL_SLOTS)
        return "CHANNEL must be a channel slot of the radio, 0 to " + std::to_string(CHANNEL_SLOTS - 1) +
               ", not '" + text + "'";
    return {};
}

// Returns 2 for a bad channel and 0 otherwise, even when no radio could be opened or started. The
// first argument must be present, since at() throws without it.
int run_radio_test(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const RadioCommandParts& parts) {
    const std::string& port = args.at(0);
    int channel = 0;
    if (args.size() > 1) {
        const auto c = channel_slot_of(args[1], err);
        if (!c) return 2;
        channel = *c;
    }
    // Only the beginning counts, in either case: "listen" and "Listening" both turn the pings off,
    // and any other third operand leaves them on.
    const bool listen_only = args.size() > 2 && to_upper(args[2]).rfind("LISTEN", 0) == 0;
    // Installed before connecting, so an interrupt during the connection is remembered by the flag
    // and ends the loop at its first check.
    if (parts.watch_interrupt) parts.watch_interrupt();
    Console console(out);
    console.line("Connecting to radio on " + port + " (channel " + std::to_string(channel) + ")" +
                 (listen_only ? " [listen-only]" : "") + " ...");
    std::unique_ptr<Transport> radio = open_radio(port, channel, parts, console);
    if (!radio) return 0;
    // Set before start(), so that lines arriving as soon as the radio is up have somewhere to go.
    radio->on_receive([&console](const std::string& line) { console.line("  <- RECV: " + line); });
    try {
        radio->start();
    } catch (const std::exception& e) {
        console.line("CONNECT FAILED: " + error_text(e));
        radio->stop();
        return 0;
    }
    if (listen_only) {
        console.line("Connected. LISTEN-ONLY (no pings). Ctrl-C to stop.");
        while (!interrupted_within(1.0, parts.interrupted)) {
        }
    } else {
        console.line("Connected. Listening; sending a ping every 5s. Ctrl-C to stop.");
        // The number advances whether or not the send worked: if ping #3 fails, the next one is #4
        // after the same interval. A failed send is reported and does not end the test.
        for (std::int64_t n = 1;; ++n) {
            const MeshEvent ping{"RADIOTEST", n, now_seconds(), "0", "ping", {}, {}, {}, 0};
            try {
                radio->send(serialize(ping));
                std::string sent = "  -> SENT ping #";
                sent += std::to_string(n);
                console.line(sent);
            } catch (const std::exception& e) {
                std::string failed = "  ping #";
                failed += std::to_string(n);
                console.line(failed + " not sent: " + error_text(e));
            }
            if (interrupted_within(parts.ping_interval, parts.interrupted)) break;
        }
    }
    radio->stop();
    console.line("stopped.");
    return 0;
}

// Needs all three operands, PORT, CHANNEL and BUSFILE. Returns 2 for a bad channel, 1 when the bus
// file cannot be prepared, and 0 otherwise, a failed radio connection included.
int run_bridge(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const RadioCommandParts& parts) {
    const std::string& port = args.at(0);
    const std::string& bus = args.at(2);
    const auto channel = channel_slot_of(args.at(1), err);
    if (!channel) return 2;
    if (parts.watch_interrupt) parts.watch_interrupt();
    Console console(out);

    // The bridge passes on only what is appended from now on.
    std::uintmax_t offset = 0;
    // The bus is prepared before the radio is opened, so a bad path ends the command without a
    // scan or a connection. file_size throws for a missing file, and that lands in the same
    // handler as a failed append.
    try {
        append_bus_line(bus, "");
        offset = std::filesystem::file_size(bus);
    } catch (const std::exception& e) {
        err << "cannot open the bus file " << bus << ": " << error_text(e) << "\n" << std::flush;
        return 1;
    }
    // Declared before the radio because the receive callback refers to it; locals are destroyed in
    // reverse order, so the radio goes first.
    EchoSet echoes;
    std::unique_ptr<Transport> radio = open_radio(port, *channel, parts, console);
    if (!radio) return 0;
    radio->on_receive([&](const std::string& heard) {
        const std::string line = trim(heard);
        if (line.empty()) return;
        // Recorded before the append: the bridge loop could otherwise read the line from the bus
        // before it is known as an echo, and send it back to the radio.
        echoes.add(line);
        try {
            append_bus_line(bus, line + "\n");
            console.line("  radio -> bus: " + line);
        } catch (const std::exception& e) {
            // The line never arrived as a whole, so no echo is expected. Left in the set, it would
            // make the loop swallow the same text when another program writes it to the bus.
            echoes.forget(line);
            console.line("  radio -> bus failed: " + error_text(e) + ": " + line);
        }
    });
    console.line("Bridge connecting radio on " + port + " (channel " + std::to_string(*channel) +
                 ")\n  bus: " + bus);
    try {
        radio->start();
    } catch (const std::exception& e) {
        console.line("BRIDGE CONNECT FAILED: " + error_text(e));
        radio->stop();
        return 0;
    }
    console.line("Bridge up. App should use Bridge mode on the same bus.  Ctrl-C to stop.");
    while (!interrupted_within(parts.bus_poll, parts.interrupted)) {
        try {
            // Throws while the file is missing; the handler below reports it and the loop tries
            // again after the next wait.
            const std::uintmax_t size = std::filesystem::file_size(bus);
            // A bus emptied or replaced under the bridge is read from its new end.
            if (size < offset) offset = size;
            // Goes back to the loop condition, so the polling wait and the interrupt check still
            // happen.
            if (size == offset) continue;
            std::ifstream in(bus, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(offset));
            std::string fresh(static_cast<std::size_t>(size - offset), '\0');
            in.read(fresh.data(), static_cast<std::streamsize>(fresh.size()));
            // Cut to what was really read, since the file may have shrunk after its size was
            // taken. With offset 100 and size 120 the buffer holds 20 bytes; if only 15 arrive, 15
            // are kept and the offset moves to 115.
            fresh.resize(static_cast<std::size_t>(in.gcount()));
            // A writer caught in the middle of a character: read it whole at a later pass, as
            // the file bus does, rather than send the radio U+FFFD and half a line.
            if (FakeMesh::ends_in_partial_char(fresh)) continue;
            // Moved on before the sends, so a send that throws does not make the next pass repeat
            // lines that already went out.
            offset += fresh.size();
            for (const std::string& line : split_lines(fresh)) {
                // Taking the line also removes it from the set, so the same text appended later by
                // another program does go to the radio.
                if (echoes.take(line)) continue;
                radio->send(line);
                console.line("  bus -> radio: " + line);
            }
        } catch (const std::exception& e) {
            console.line("  bridge loop error: " + error_text(e));
        }
    }
    radio->stop();
    console.line("bridge stopped.");
    return 0;
}

}  // namespace velkor
