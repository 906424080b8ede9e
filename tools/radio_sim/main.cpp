// velkor-radio-sim: simulated MeshCore companion radios for tests and demos.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "radio/ble/qt_event_thread.h"
#include "tools/radio_sim/bluez_standin.h"
#include "tools/radio_sim/radio_sim.h"
#include "tools/radio_sim/sim_control.h"

using namespace velkor::radiosim;

namespace {

// Keeps a line and its newline together when the main thread, the stdin thread and the log sink
// print at the same time.
std::mutex out_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks; without the flush a program waiting for a line such
    // as "ready" would not see it in time.
    std::fflush(stdout);
}

// The usage line and what the simulator does come first; the option list is the library's.
class SimFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string) const override {
        return R"(Usage: velkor-radio-sim [options]

Simulates MeshCore companion radios on one simulated mesh. Each radio answers
the companion protocol over its own TCP port and/or pseudo-terminal, as the
firmware does (v1.17: 40 channel slots, slot 0 "Public"). A channel message one
radio sends reaches the others as RX log pushes (0x88) of the real encrypted
packet; repeaters re-send it with a growing path, so the sender hears echoes.
)";
    }
};

const char* kFooter = R"(Options are taken in order: --config replaces what came before it, options
after it add to it.

Definitions:
  --radio DEF         ID[:NAME][,tcp=PORT][,pty][,pty-link=PATH]
                      [,channels=40|8][,battery=MV][,clock=UNIX][,snr=DB][,rssi=DBM]
                      [,queue=N][,tcpq=N][,fw=VERCODE][,hears=ID+ID][,ble][,pin=DIGITS]
                      tcp=0: any free port; queue: offline message queue (16);
                      tcpq=4: the WiFi firmware's 4-frame send queue that drops
                      frames in bursts (default: unlimited);
                      ble: also served over Bluetooth LE as "MeshCore-NAME" by a
                      stand-in for the Bluetooth daemon on the D-Bus of --ble-bus,
                      pairing with PIN (default 123456)
  --channel DEF       RADIO|*:SLOT:NAME[:SECRET32HEX]
                      (no secret: the #name rule SHA-256(name)[0..16]; "Public": its key)
  --repeater DEF      ID[,hash=HH][,hears=ID+ID]
  --link DEF          FROM:TO:SNR:RSSI (TO "*": every radio);
                      otherwise each radio hears everything at its own snr/rssi

Without --config or --radio: radios A "Alice" (tcp 5000, pty) and B "Bob"
(tcp 5001, pty) and repeater R1.
A radio hears every node unless "hears" lists the nodes it hears; outside
stations (inject/advert/raw) are heard by every node.

JSON configuration:
  {"bind": "127.0.0.1", "control_port": 7000, "airtime_ms": 20, "repeat_delay_ms": 40,
   "radios": [{"id": "A", "name": "Alice", "tcp_port": 5000, "pty": true,
               "pty_link": "/tmp/radio-a", "max_channels": 40, "battery_mv": 4012,
               "clock": 0, "snr": 7.25, "rssi": -85, "queue_size": 16, "tcp_queue": 0,
               "channels": [{"slot": 1, "name": "CWNet", "secret": "<32 hex>"},
                            {"slot": 2, "name": "#cw"}],
               "hears": ["R1"]}],
   "repeaters": [{"id": "R1", "hash": "a7", "hears": ["A", "B"]}],
   "links": [{"from": "R1", "to": "B", "snr": -4.5, "rssi": -112}]}

Bluetooth LE without hardware: start a private bus, then the simulator on it, and give
programs that connect the same bus as their system bus (Qt must be told the daemon's
version, which a stand-in cannot report):
  dbus-daemon --session --address=unix:path=/tmp/velkor-bus --nofork --print-address &
  velkor-radio-sim --radio A:Alice,ble --channel A:1:CWNet --ble-bus unix:path=/tmp/velkor-bus
  DBUS_SYSTEM_BUS_ADDRESS=unix:path=/tmp/velkor-bus BLUETOOTH_FORCE_DBUS_LE_VERSION=5.66 velkor

Output: one line per event. "[ID] rx tcp|pty NAME: hex" for every frame a client
sends, "[ID] tx ..." for frames sent (with --trace), "[air] ..." for
transmissions, client connections, and the answers to control commands.
Stop with "quit", Ctrl-C or SIGTERM (the end of standard input does not stop it).

)";

// stoi stops at the first character that is no digit: "12x" gives 12 with used = 2, not 3, and so
// falls through to the throw. Text without digits or beyond int's range gets there through the
// empty catch.
int whole_number(const std::string& option, const std::string& text) {
    try {
        std::size_t used = 0;
        int v = std::stoi(text, &used);
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument(option + " needs a whole number, got '" + text + "'");
}

// A whole-number option's check: CLI::Range does the range test; the texts are the simulator's.
CLI::Validator whole_in(int lo, int hi) {
    // Captured by value, because CLI11 calls the validator after whole_in has returned.
    const CLI::Range range(lo, hi);
    // CLI11 takes an empty string as accepted and other text as the error message. For 0 to
    // 600000, "-1" gives "must be 0 to 600000, got -1".
    return CLI::Validator(
        [range, lo, hi](std::string& v) -> std::string {
            bool whole = false;
            try {
                std::size_t used = 0;
                (void)std::stoi(v, &used);
                whole = used == v.size();
            } catch (const std::exception&) {
            }
            if (!whole) return "needs a whole number, got '" + v + "'";
            // A validator may rewrite the string it is given, so the range test gets a copy and
            // the option keeps the user's text.
            std::string checked = v;
            if (!range(checked).empty())
                return "must be " + std::to_string(lo) + " to " + std::to_string(hi) + ", got " + v;
            return {};
        },
        "");
}

// Returns the exit status for bad options, so that main can return the call itself; failures to
// start use 1 instead.
int usage_error(const std::string& msg) {
    std::fprintf(stderr, "velkor-radio-sim: %s (see --help)\n", msg.c_str());
    return 2;
}

// "--radio: 1 required DEF missing" -> "--radio"
std::string option_of(const std::string& message) {
    // Without a colon find gives npos, and substr then keeps the whole message.
    return message.substr(0, message.find(':'));
}

}  // namespace

int main(int argc, char** argv) {
    SimConfig cfg;
    bool have_radios = false;
    bool read_stdin = true;
    StandInOptions ble_options;
    // Only the default: --ble-bus is read later and overwrites it.
    if (const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) ble_options.bus_address = bus;
    // Kept as text until parsing is over, so that a --channel may stand before the --radio it
    // names.
    std::vector<std::string> channel_defs;

    CLI::App app{"", "velkor-radio-sim"};
    app.formatter(std::make_shared<SimFormatter>());
    app.get_formatter()->column_width(22);
    app.set_help_flag("-h,--help", "this text, then the control commands");
    app.set_version_flag("--version", std::string("velkor-radio-sim ") + VELKOR_VERSION,
                         "show the version and exit");
    app.allow_extras();  // unknown arguments are reported in the simulator's words below
    app.footer(std::string(kFooter) + control_help());
    // Every option acts when it is read, so that --config replaces what came before it.
    auto text_option = [&](const char* name, const char* type, const char* help, auto act) {
        // trigger_on_parse calls act at each occurrence, so "--radio A --radio B" adds two radios.
        return app.add_option_function<std::string>(name, act, help)->type_name(type)->trigger_on_parse();
    };
    // The check runs before the callback, so whole_number gets text that has already passed the
    // range test. field is held by reference and must outlive the parse; the callers pass members
    // of cfg.
    auto number_option = [&](const char* name, const char* type, const char* help, int& field,
                             const CLI::Validator& range) {
        return text_option(name, type, help,
                           [&field, name](const std::string& v) { field = whole_number(name, v); })
            ->check(range);
    };
    text_option("--config", "FILE", "JSON configuration (layout below)", [&](const std::string& v) {
        // Assigns into the same object, so the references that the number options hold into cfg
        // stay valid.
        cfg = load_config_file(v);
        have_radios = have_radios || !cfg.radios.empty();
    });
    text_option("--radio", "DEF", "add a radio (definitions below)", [&](const std::string& v) {
        cfg.radios.push_back(parse_radio_def(v));
        have_radios = true;
    });
    text_option("--channel", "DEF", "set a channel slot",
                [&](const std::string& v) { channel_defs.push_back(v); });
    text_option("--repeater", "DEF", "add a repeater",
                [&](const std::string& v) { cfg.repeaters.push_back(parse_repeater_def(v)); });
    text_option("--link", "DEF", "how one node is heard",
                [&](const std::string& v) { cfg.links.push_back(parse_link_def(v)); });
    number_option("--control-port", "N", "also accept control commands on TCP port N (0: any free port)",
                  cfg.control_port, whole_in(0, 65535));
    text_option("--bind", "ADDR", "address for every listener (default 127.0.0.1)",
                [&](const std::string& v) { cfg.bind = v; });
    number_option("--airtime", "MS", "delay from a transmission to its reception (default 20)",
                  cfg.airtime_ms, whole_in(0, 600000));
    number_option("--repeat-delay", "MS", "extra delay before a repeater re-sends (default 40)",
                  cfg.repeat_delay_ms, whole_in(0, 600000));
    bool ble_bus_given = false;
    text_option("--ble-bus", "ADDR",
                "D-Bus for the Bluetooth stand-in (default: $DBUS_SYSTEM_BUS_ADDRESS); given, the stand-in "
                "runs even with no radio marked ble (an adapter with nothing in range)",
                [&](const std::string& v) {
                    ble_options.bus_address = v;
                    ble_bus_given = true;
                });
    text_option(
        "--ble-adapter", "on|off|missing", "the stand-in's adapter (default on)", [&](const std::string& v) {
            if (v == "on")
                ble_options.adapter = StandInOptions::Adapter::On;
            else if (v == "off")
                ble_options.adapter = StandInOptions::Adapter::Off;
            else if (v == "missing")
                ble_options.adapter = StandInOptions::Adapter::Missing;
            else
                throw std::invalid_argument("--ble-adapter needs on, off or missing, got '" + v + "'");
        });
    app.add_flag_callback(
           "--trace", [&] { cfg.trace_tx = true; }, "print every frame sent to clients as well")
        ->trigger_on_parse();
    app.add_flag_callback(
           "--no-stdin", [&] { read_stdin = false; }, "do not read commands from standard input")
        ->trigger_on_parse();

    // Exceptions thrown by the option callbacks, such as the one for a bad --ble-adapter, are not
    // CLI11 errors. They pass the inner catches and reach the outer one, which prints them as
    // usage errors.
    try {
        try {
            // Help, version and the two special errors all derive from ParseError in CLI11, so its
            // catch has to come last; otherwise --help would end as a usage error.
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp&) {
            std::fputs(app.help().c_str(), stdout);
            std::fputc('\n', stdout);
            return 0;
        } catch (const CLI::CallForVersion& v) {
            std::printf("%s\n", v.what());
            return 0;
        } catch (const CLI::ArgumentMismatch& e) {
            // CLI11's text "--radio: 1 required DEF missing" becomes "--radio needs a value".
            throw std::invalid_argument(option_of(e.what()) + " needs a value");
        } catch (const CLI::ValidationError& e) {
            // "--airtime: needs a whole number ..." reads as one phrase without the colon.
            std::string m = e.what();
            // Erases the colon alone. Range messages do not contain ": needs " and keep theirs:
            // "--airtime: must be 0 to 600000, got -1".
            if (auto c = m.find(": needs "); c != std::string::npos) m.erase(c, 1);
            throw std::invalid_argument(m);
        } catch (const CLI::ParseError& e) {
            throw std::invalid_argument(e.what());
        }
        // Stray words without dashes end up here as well. The throw leaves the loop, so only the
        // first is reported.
        for (const std::string& extra : app.remaining())
            throw std::invalid_argument("unknown option '" + extra + "'");
        // The default radios and repeaters are filled in separately: with only "--repeater R2" the
        // radios are the default ones and R2 is the sole repeater.
        if (!have_radios) {
            auto d = default_config();
            cfg.radios = d.radios;
            if (cfg.repeaters.empty()) cfg.repeaters = d.repeaters;
        }
        // Comes after the defaults, so that a --channel can also name a default radio; validate
        // then sees the finished configuration.
        for (const auto& def : channel_defs) apply_channel_def(cfg, def);
        validate(cfg);
    } catch (const std::exception& e) {
        return usage_error(e.what());
    }

    // SIGINT/SIGTERM are taken by sigwait below; every thread inherits the mask.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    // Writing to a peer that has closed then fails with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<BluezStandIn> standin;
    bool any_ble = ble_bus_given;
    for (const auto& r : cfg.radios) any_ble = any_ble || r.ble;
    if (any_ble) {
        if (ble_options.bus_address.empty())
            return usage_error("a radio with ble needs --ble-bus or DBUS_SYSTEM_BUS_ADDRESS");
        try {
            standin = std::make_unique<BluezStandIn>(ble_options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velkor-radio-sim: cannot start the Bluetooth stand-in: %s\n", e.what());
            // The constructor may have started the Bluetooth thread before it failed.
            velkor::ble::QtEventThread::shutdown_if_started();
            return 1;
        }
    }

    RadioSim sim(cfg);
    sim.set_log_sink(print_line);
    // Must be set before start(): building a RadioNode for a radio marked ble throws when there is
    // no factory.
    if (standin) sim.set_ble_factory(standin->factory());
    // Sends the signal that main waits for, so that quit, Ctrl-C and SIGTERM share one shutdown
    // path on the main thread. As the signal is blocked, it stays pending if main has not reached
    // sigwait yet.
    sim.set_quit_handler([] { kill(getpid(), SIGTERM); });
    try {
        sim.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velkor-radio-sim: cannot start: %s\n", e.what());
        standin.reset();
        velkor::ble::QtEventThread::shutdown_if_started();
        return 1;
    }
    for (const auto& r : cfg.radios) {
        std::string line = "radio " + r.id;
        int port = sim.tcp_port(r.id);
        // A negative port means that the radio has no TCP side; an empty path or address below
        // means the same for the other two.
        if (port >= 0) line += " tcp " + cfg.bind + ":" + std::to_string(port);
        std::string pty = sim.pty_path(r.id);
        if (!pty.empty())
            line += " pty " + pty + (r.pty_symlink.empty() ? "" : " (link " + r.pty_symlink + ")");
        std::string ble = sim.ble_address(r.id);
        if (!ble.empty()) line += " ble " + ble;
        print_line(line);
    }
    // 0 asks for any free port, so only a negative value means no control port.
    if (cfg.control_port >= 0)
        print_line("control port " + cfg.bind + ":" + std::to_string(sim.control_port()));
    // Printed once start() has succeeded and the addresses are out, so a script can wait for this
    // line before it connects.
    print_line("ready");

    if (read_stdin) {
        // Detached, because getline may block on standard input for good and a join would then
        // hold up the exit.
        std::thread([&sim] {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                bool quit = false;
                try {
                    for (const auto& out : sim.command(line)) print_line(out);
                } catch (const std::exception&) {
                    break;  // the simulator is stopping
                }
                // Leading blanks are skipped and the next four characters decide, so "  quit" and
                // "exit now" both count.
                auto w = line.find_first_not_of(" \t");
                if (w != std::string::npos &&
                    (line.compare(w, 4, "quit") == 0 || line.compare(w, 4, "exit") == 0))
                    quit = true;
                // After a quit line that ends in a newline cin is still good; at the end of input
                // it is not. The test after the loop uses this to send the signal in the first
                // case and not in the second.
                if (quit) break;
            }
            // End of input or quit: stop only when asked to.
            if (std::cin.good()) kill(getpid(), SIGTERM);
        }).detach();
    }

    int sig = 0;
    // Takes a signal that arrived during startup at once, since blocking it left it pending.
    sigwait(&sigs, &sig);
    sim.stop();
    standin.reset();
    velkor::ble::QtEventThread::shutdown_if_started();
    print_line("stopped");
    return 0;
}
