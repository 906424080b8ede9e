// The radio connection's engine without a window: link states and status texts, the alert,
// health beats on a test clock, rename, late results; first with a scripted link, then with
// the real CW net link against the simulated radio.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <tuple>

#include "app/engine/link_address.h"
#include "app/engine/radio_connection.h"
#include "app/panels/link_status.h"
#include "radio/meshcore/link.h"
#include "tests/app/fake_scheduler.h"
#include "tests/radio/link_sim.h"

namespace velkor::test {
namespace {

// The window's side as the operator sees it: the Link row's values the test sets, and what the
// Link frame shows (the panel's own mapping of states to texts and colours).
class FakeHost : public LinkHost {
public:
    LinkChoice choice = LinkChoice::MeshCoreWifi;
    std::string addr = "127.0.0.1", chan = "CWNet", call = "K1ABC";
    std::string status, fg, paint_fg, paint_bg;
    std::string button = "CONNECT";
    bool button_enabled = true, name_enabled = false, offline_shown = false, answer = true;
    std::vector<std::string> notes, infos, errors, questions;
    int beeps = 0, silences = 0, saves = 0;
    LinkState state;

    // Bluetooth LE: the radios offered and the PINs asked for; the answers given (a held
    // answer waits in `held_pin` / `held_choice`).
    std::vector<std::vector<ble::BleRadio>> offered;
    std::vector<ble::BleRadio> pins_asked;
    std::optional<std::size_t> choice_answer;
    std::optional<std::string> pin_answer;
    bool hold_pin = false, hold_choice = false;
    int pin_closes = 0;
    std::atomic<bool> pin_shown{false};
    std::function<void(std::optional<std::string>)> held_pin;
    std::function<void(std::optional<std::size_t>)> held_choice;

    ConnectRequest request(bool automatic = false) const { return {addr, chan, choice, false, automatic}; }
    bool offline() const { return choice == LinkChoice::Offline; }

    void show_state(const LinkState& s) override {
        state = s;
        status = link_status_text(s);
        fg = link_status_colour(s.kind);
        offline_shown = s.offline;
        button = s.held ? "DISCONNECT" : "CONNECT";
        button_enabled = s.connect_enabled;
        name_enabled = s.rename_enabled;
    }
    void show_flash(LinkFlash f) override { std::tie(paint_fg, paint_bg) = link_flash_colours(f, state); }
    void net_note(const std::string& t) override { notes.push_back(t); }
    void info_box(const std::string& t) override { infos.push_back(t); }
    void error_box(const std::string& t) override { errors.push_back(t); }
    void ask(const std::string& t, std::function<void(bool)> on_answer) override {
        questions.push_back(t);
        on_answer(answer);
    }
    void choose_radio(const std::vector<ble::BleRadio>& radios,
                      std::function<void(std::optional<std::size_t>)> on_answer) override {
        offered.push_back(radios);
        if (hold_choice)
            held_choice = std::move(on_answer);
        else
            on_answer(choice_answer);
    }
    void ask_pin(const ble::BleRadio& radio,
                 std::function<void(std::optional<std::string>)> on_answer) override {
        pins_asked.push_back(radio);
        pin_shown = true;
        if (hold_pin)
            held_pin = std::move(on_answer);
        else
            on_answer(pin_answer);
    }
    // As the window's dialog: closing it answers nothing.
    void close_pin() override {
        ++pin_closes;
        if (auto f = std::exchange(held_pin, nullptr)) f(std::nullopt);
    }
    void set_address(const std::string& a) override { addr = a; }
    void save_settings() override { ++saves; }
    void alert_beep() override { ++beeps; }
    void alert_silence() override { ++silences; }
};

// A link that does what the test scripted.
class ScriptedLink : public RadioLink {
public:
    std::string fail_start, name = "K1ABC", label = "CWNet", problem;
    std::string found;       // the address a Bluetooth scan found
    std::deque<bool> pings;  // answers, in order; false when empty
    std::pair<bool, std::string> rename_result{true, ""};
    std::atomic<int> stops{0};
    LinkParams params;
    // Runs at the start of start() on the connect worker (a pairing's PIN question, say).
    std::function<void(ScriptedLink&)> during_start;
    std::mutex mu;

    std::string node_name() const override { return name; }
    void send(const std::string&, SendDone) override {}
    void set_raw_debug(bool) override {}
    void stop() override { ++stops; }
    void start() override {
        if (during_start) during_start(*this);
        if (!fail_start.empty()) throw std::runtime_error(fail_start);
    }
    bool ping() override {
        std::lock_guard lock(mu);
        if (pings.empty()) return false;
        bool a = pings.front();
        pings.pop_front();
        return a;
    }
    std::pair<bool, std::string> set_name(const std::string& n) override {
        if (rename_result.first && rename_result.second.empty()) return {true, n};
        return rename_result;
    }
    std::string channel_name() const override { return params.channel_name; }
    std::string channel_label() const override { return label; }
    std::string channel_problem() const override { return problem; }
    std::string found_address() const override { return found; }
};

// The connection with its window-side doubles; pump() plays the window's event pump.
class Rig {
public:
    explicit Rig(LinkFactory factory, int health_ms = 30000)
        : conn(
              host, timers, [this](LinkEvent e) { post(std::move(e)); },
              [this](const NetMessage& m) {
                  std::lock_guard lock(mu);
                  heard.push_back(m.sender + "|" + m.text);
              },
              std::move(factory), health_ms, 2, [this] { return timers.now_ms / 1000.0; }) {}

    // The operator's actions with the Link row's values in the host.
    void connect(bool automatic = false) { conn.connect(host.request(automatic)); }
    void connect_toggle() { conn.connect_toggle(host.request()); }
    void link_changed() { conn.link_changed(host.offline()); }
    void set_radio_name() { conn.set_radio_name(host.call); }

    void post(LinkEvent e) {
        std::lock_guard lock(mu);
        q.push_back(std::move(e));
    }
    // Handles posted events until `until` holds (bounded).
    bool pump_until(const std::function<bool()>& until, std::chrono::milliseconds limit = 25s) {
        return eventually(
            [&] {
                std::deque<LinkEvent> now;
                {
                    std::lock_guard lock(mu);
                    now.swap(q);
                }
                for (auto& e : now) conn.handle(e);
                return until();
            },
            limit);
    }
    FakeHost host;
    FakeScheduler timers;
    std::mutex mu;
    std::deque<LinkEvent> q;
    std::vector<std::string> heard;
    RadioConnection conn;
};

LinkFactory scripted(std::shared_ptr<ScriptedLink> link) {
    return [link](const LinkParams& p, NetLinkCallbacks) {
        link->params = p;
        return link;
    };
}

TEST(LinkParamsTest, WifiAddressesUsbPortsAndBluetoothAddresses) {
    constexpr auto wifi = LinkChoice::MeshCoreWifi, usb = LinkChoice::MeshCoreUsb,
                   ble = LinkChoice::MeshCoreBle;
    struct Case {
        std::string addr;
        LinkChoice link;
        std::string host, port, serial, ble_address;
    } cases[] = {{"192.168.1.20", wifi, "192.168.1.20", "5000", "", ""},
                 {"192.168.1.20:4000", wifi, "192.168.1.20", "4000", "", ""},
                 {"192.168.1.20:", wifi, "192.168.1.20", "5000", "", ""},
                 {"192.168.1.20:x", wifi, "192.168.1.20", "x", "", ""},
                 {"COM5", usb, "", "", "COM5", ""},
                 // A Bluetooth address is taken whole: its colons are not a port.
                 {"C0:FF:EE:00:12:34", ble, "", "", "", "C0:FF:EE:00:12:34"},
                 {"", ble, "", "", "", ""}};
    for (const auto& c : cases) {
        auto p = link_params_from(c.addr, c.link, "CWNet");
        EXPECT_EQ(p.link, c.link) << c.addr;
        EXPECT_EQ(p.tcp_host, c.host) << c.addr;
        EXPECT_EQ(p.tcp_port, c.port) << c.addr;
        EXPECT_EQ(p.port, c.serial) << c.addr;
        EXPECT_EQ(p.ble_address, c.ble_address) << c.addr;
    }
}

TEST(RadioConnectionTest, ConnectShowsEveryStage) {
    auto link = std::make_shared<ScriptedLink>();
    Rig r(scripted(link));
    r.link_changed();
    EXPECT_EQ(r.host.status, "Not connected");
    r.host.addr = "  ";
    r.connect();
    EXPECT_EQ(r.host.status, "Enter the radio's IP (WiFi) or COM port (USB)");
    EXPECT_EQ(r.host.fg, "#c03030");

    r.host.addr = " 127.0.0.1:4000 ";
    r.connect();
    EXPECT_EQ(r.host.status, "Connecting to 127.0.0.1:4000 ...");
    EXPECT_EQ(r.host.fg, "#b08000");
    EXPECT_FALSE(r.host.button_enabled);
    r.connect_toggle();  // ignored while connecting
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    EXPECT_EQ(link->params.tcp_port, "4000");
    EXPECT_EQ(r.host.status, "CONNECTED as K1ABC on 'CWNet'  (others see you as K1ABC)");
    EXPECT_EQ(r.host.fg, "#2a7a3a");
    EXPECT_EQ(r.host.button, "DISCONNECT");
    EXPECT_TRUE(r.host.button_enabled && r.host.name_enabled);
    EXPECT_EQ(r.conn.link(), link);
    EXPECT_EQ(r.conn.state(), RadioConnection::State::Connected);

    r.connect_toggle();  // DISCONNECT
    EXPECT_EQ(r.host.status, "Not connected");
    EXPECT_EQ(r.conn.link(), nullptr);
    EXPECT_FALSE(r.host.name_enabled);
    EXPECT_TRUE(eventually([&] { return link->stops == 1; }));
}

TEST(RadioConnectionTest, ChannelProblemShowsAWarning) {
    auto link = std::make_shared<ScriptedLink>();
    link->name = "";
    link->problem = "Channel 'x' is not on this radio.  Radio has: none";
    Rig r(scripted(link));
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    EXPECT_EQ(r.host.status, "CONNECTED as ? - WARNING: Channel 'x' is not on this radio.  Radio has: none");
    EXPECT_EQ(r.host.fg, "#c06000");
}

TEST(RadioConnectionTest, OnlyAFailedAutomaticConnectRaisesTheAlert) {
    auto link = std::make_shared<ScriptedLink>();
    link->fail_start = "radio did not respond to connect";
    Rig r(scripted(link));
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return !r.conn.connecting(); }));
    EXPECT_EQ(r.host.status, "Connect failed: radio did not respond to connect");
    EXPECT_FALSE(r.conn.alert_on());
    EXPECT_EQ(r.host.button, "CONNECT");
    EXPECT_TRUE(r.host.button_enabled);

    r.connect(true);
    ASSERT_TRUE(r.pump_until([&] { return !r.conn.connecting(); }));
    EXPECT_TRUE(r.conn.alert_on());
    EXPECT_EQ(r.host.beeps, 1);
    EXPECT_EQ(r.host.paint_fg, "#ffffff");
    EXPECT_EQ(r.host.paint_bg, "#c03030");
    r.timers.advance(500);
    EXPECT_EQ(r.host.paint_fg, "#c03030");
    EXPECT_EQ(r.host.paint_bg, "");
    // CONNECT stops the alert and gives the line its colour back.
    link->fail_start.clear();
    r.connect();
    EXPECT_FALSE(r.conn.alert_on());
    EXPECT_EQ(r.host.silences, 1);
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
}

TEST(RadioConnectionTest, HealthMissesAndLoss) {
    auto link = std::make_shared<ScriptedLink>();
    link->pings = {false, true, false, false};
    Rig r(scripted(link));
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));

    ::testing::internal::CaptureStdout();
    r.timers.advance(30000);
    EXPECT_TRUE(r.conn.health_busy());
    r.timers.advance(30000);  // the first ping has not been answered yet: no second one
    ASSERT_TRUE(r.pump_until([&] { return !r.conn.health_busy(); }));
    EXPECT_EQ(r.conn.health_fails(), 1);
    // One miss is not a loss, but the line says so at once, in the warning colour, without the alert.
    EXPECT_EQ(r.host.status, "CONNECTED as K1ABC - radio not answering");
    EXPECT_EQ(r.host.fg, "#c06000");
    EXPECT_EQ(r.host.button, "DISCONNECT");
    EXPECT_FALSE(r.conn.alert_on());
    r.timers.advance(30000);
    ASSERT_TRUE(r.pump_until([&] { return !r.conn.health_busy(); }));
    EXPECT_EQ(r.conn.health_fails(), 0);
    EXPECT_EQ(r.host.status, "CONNECTED as K1ABC on 'CWNet'  (others see you as K1ABC)");
    EXPECT_EQ(r.host.fg, "#2a7a3a");
    r.timers.advance(30000);
    ASSERT_TRUE(r.pump_until([&] { return !r.conn.health_busy(); }));
    r.timers.advance(30000);
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() == nullptr; }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[MESH] health check missed (1 of 2)\n"), std::string::npos);
    EXPECT_NE(out.find("[MESH] health check missed (2 of 2)\n[MESH] LOST: radio stopped answering\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(r.host.status, "CONNECTION LOST (radio stopped answering) - press CONNECT");
    EXPECT_EQ(r.host.notes, (std::vector<std::string>{"CONNECTED as K1ABC on 'CWNet'",
                                                      "CONNECTION LOST - radio stopped answering"}));
    EXPECT_TRUE(r.conn.alert_on());
    EXPECT_EQ(r.host.beeps, 1);
    EXPECT_TRUE(eventually([&] { return link->stops == 1; }));

    // A late result for the dropped link only clears the busy flag; a loss while no link is
    // held, or a second loss while the alert runs, changes nothing.
    r.conn.handle(LinkHealth{link, false});
    EXPECT_EQ(r.conn.health_fails(), 2);
    r.conn.handle(LinkLost{link, "the radio closed the connection"});
    EXPECT_EQ(r.host.beeps, 1);
    EXPECT_EQ(r.host.notes.size(), 2u);
}

TEST(RadioConnectionTest, OfflineWhileConnectingDropsTheLateLink) {
    auto link = std::make_shared<ScriptedLink>();
    Rig r(scripted(link));
    r.connect();
    r.host.choice = LinkChoice::Offline;
    r.link_changed();
    EXPECT_EQ(r.host.status, "OFFLINE - loopback (no radio)");
    ASSERT_TRUE(r.pump_until([&] { return !r.conn.connecting(); }));
    EXPECT_EQ(r.conn.link(), nullptr);
    EXPECT_EQ(r.host.status, "OFFLINE - loopback (no radio)");
    EXPECT_TRUE(eventually([&] { return link->stops == 1; }));
}

// Links built in turn: each start fails with the next text of `fails` ("" connects).
struct LinkSeries {
    explicit LinkSeries(std::vector<std::string> f) : fails(std::move(f)) {}
    std::vector<std::string> fails;
    std::vector<std::shared_ptr<ScriptedLink>> built;
    std::mutex mu;
    LinkFactory factory() {
        return [this](const LinkParams& p, NetLinkCallbacks) {
            auto link = std::make_shared<ScriptedLink>();
            link->params = p;
            std::lock_guard lock(mu);
            if (built.size() < fails.size()) link->fail_start = fails[built.size()];
            built.push_back(link);
            return link;
        };
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return built.size();
    }
};

// The link says when its radio falls silent (a piece, a queue read or a ping unanswered) and when
// it is heard again; only the held link's word counts.
TEST(RadioConnectionTest, ALinkWhoseRadioFallsSilentIsShownSoUntilItIsHeardAgain) {
    LinkSeries links({"", ""});
    Rig r(links.factory());
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    auto first = links.built[0];
    first->problem = "Channel 'CWNett' is not on this radio - using 'Public' instead.  Radio has: Public";
    r.conn.handle(LinkAnswering{first, false});
    EXPECT_EQ(r.host.status, "CONNECTED as K1ABC - radio not answering");
    EXPECT_EQ(r.host.fg, "#c06000");
    EXPECT_FALSE(r.conn.alert_on());
    EXPECT_FALSE(r.conn.answering());
    // Heard again: the line the link had before, its channel warning included.
    r.conn.handle(LinkAnswering{first, true});
    EXPECT_EQ(r.host.status, "CONNECTED as K1ABC - WARNING: " + first->problem);
    first->problem.clear();

    // A silent radio's link dropped and another connected: the old link's word changes nothing,
    // and the new one starts out answering.
    r.conn.handle(LinkAnswering{first, false});
    r.connect_toggle();
    r.connect_toggle();
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() == links.built.back(); }));
    ASSERT_EQ(links.count(), 2u);
    EXPECT_TRUE(r.conn.answering());
    r.conn.handle(LinkAnswering{first, false});
    EXPECT_EQ(r.host.status, "CONNECTED as K1ABC on 'CWNet'  (others see you as K1ABC)");
    EXPECT_TRUE(r.conn.answering());
}

struct BadAddress {
    std::string name;
    std::string address;
    std::string problem;
};

void PrintTo(const BadAddress& c, std::ostream* os) {
    *os << "'" << c.address << "'";
}

class AddressRefused : public ::testing::TestWithParam<BadAddress> {};

// An address that cannot be right is refused at CONNECT with what is wrong, before any link is
// built; at start-up (the saved address) the failure raises the alert, as any failed
// connect at start-up does.
TEST_P(AddressRefused, AtOnceWithWhatIsWrong) {
    const BadAddress& c = GetParam();
    EXPECT_EQ(link_address_problem(c.address, LinkChoice::MeshCoreWifi), c.problem);
    for (const bool automatic : {false, true}) {
        LinkSeries links({});
        Rig r(links.factory());
        r.host.addr = "  " + c.address + " ";
        r.connect(automatic);
        EXPECT_EQ(r.host.status, "Connect failed: " + c.problem);
        EXPECT_EQ(r.host.fg, "#c03030");
        EXPECT_FALSE(r.conn.connecting());
        EXPECT_EQ(r.host.button, "CONNECT");
        EXPECT_TRUE(r.host.button_enabled);
        EXPECT_EQ(r.conn.alert_on(), automatic);
        EXPECT_FALSE(r.conn.auto_connecting());
        EXPECT_EQ(links.count(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressRefused,
    ::testing::Values(
        BadAddress{"PortAboveTheRange", "127.0.0.1:99999", "the port 99999 is outside 1-65535"},
        BadAddress{"PortZero", "127.0.0.1:0", "the port 0 is outside 1-65535"},
        BadAddress{"PortWithLeadingZeros", "radio.local:000000070000",
                   "the port 000000070000 is outside 1-65535"},
        BadAddress{"PortNotANumber", "192.168.1.20:x", "the port 'x' is not a number (1-65535)"},
        BadAddress{"NegativePort", "192.168.1.20:-5", "the port '-5' is not a number (1-65535)"},
        BadAddress{"PortWithABlank", "192.168.1.20: 50 00", "the port '50 00' is not a number (1-65535)"},
        BadAddress{"NoHost", ":5000", "':5000' names no host before its ':'"},
        BadAddress{"IpAddressOutOfRange", "192.168.1.300",
                   "'192.168.1.300' is not an IP address (four numbers 0-255, as 192.168.1.20)"},
        BadAddress{"IpAddressTooShort", "192.168.1:5000",
                   "'192.168.1' is not an IP address (four numbers 0-255, as 192.168.1.20)"},
        BadAddress{"HostWithABlank", "my radio:5000", "'my radio' is not a host name or IP address"},
        BadAddress{"EmptyLabel", "radio..local", "'radio..local' is not a host name or IP address"},
        BadAddress{
            "Url", "http://192.168.1.20:5000",
            "'http://192.168.1.20:5000' is a web address: give the radio's IP address or host name (and "
            ":port)"},
        BadAddress{"Ipv6", "fe80::1",
                   "'fe80::1' is not a host with one ':port' (IPv6 addresses are not taken; give the radio's "
                   "IPv4 address or host name)"}),
    [](const auto& info) { return info.param.name; });

TEST(LinkAddressTest, AddressesThatCanBeTried) {
    const std::pair<std::string, LinkChoice> fine[] = {
        {"192.168.1.20", LinkChoice::MeshCoreWifi},
        {"192.168.1.20:", LinkChoice::MeshCoreWifi},
        {"192.168.1.20:4000", LinkChoice::MeshCoreWifi},
        {"127.0.0.1:65535", LinkChoice::MeshCoreWifi},
        {"meshcore-radio.local:5000", LinkChoice::MeshCoreWifi},
        {"my_radio", LinkChoice::MeshCoreWifi},
        {"radio.example.org.", LinkChoice::MeshCoreWifi},
        {"localhost:01", LinkChoice::MeshCoreWifi},
        // Serial ports and Bluetooth addresses are the system's to judge.
        {"COM5", LinkChoice::MeshCoreUsb},
        {"/dev/ttyUSB0", LinkChoice::MeshCoreUsb},
        {"C0:FF:EE:00:12:34", LinkChoice::MeshCoreBle},
        {"", LinkChoice::MeshCoreBle}};
    for (const auto& [address, link] : fine) EXPECT_EQ(link_address_problem(address, link), "") << address;
}

TEST(RadioConnectionTest, ReconnectTriesBackOffWithoutNewBeepsUntilOneConnects) {
    LinkSeries links({"", "radio did not respond to connect", "radio did not respond to connect",
                      "radio did not respond to connect", ""});
    Rig r(links.factory());
    r.conn.set_reconnect(true);
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    r.conn.on_lost("radio stopped answering");
    EXPECT_EQ(r.host.status, "CONNECTION LOST (radio stopped answering) - next try in 5 s");
    EXPECT_EQ(r.host.fg, "#c03030");
    EXPECT_EQ(r.host.beeps, 1);
    EXPECT_EQ(r.host.notes.back(), "CONNECTION LOST - radio stopped answering");
    // The button ends the tries.
    EXPECT_EQ(r.host.button, "DISCONNECT");
    EXPECT_TRUE(r.host.button_enabled);

    const std::vector<int> want = {5, 10, 20, 40};
    std::vector<int> waits;
    for (std::size_t tried = 1; tried < 5; ++tried) {
        // The line gives the latest reason: the loss's, then the last try's.
        const std::string reason =
            tried == 1 ? "radio stopped answering" : "radio did not respond to connect";
        int wait = 0;
        while (links.count() == tried) {
            ASSERT_LT(wait, 120) << "no try within two minutes";
            r.timers.advance(1000);
            ++wait;
            // The status line counts down to the next try.
            if (links.count() == tried) {
                EXPECT_EQ(r.host.status, "CONNECTION LOST (" + reason + ") - next try in " +
                                             std::to_string(want[tried - 1] - wait) + " s");
            }
        }
        waits.push_back(wait);
        EXPECT_EQ(r.host.status, "CONNECTION LOST (" + reason + ") - trying to connect again ...");
        EXPECT_EQ(links.built.back()->params.tcp_host, "127.0.0.1");
        ASSERT_TRUE(r.pump_until([&] { return !r.conn.retry_schedule().trying(); }));
        // A failed try raises no new alert: the loss's alert goes on.
        EXPECT_EQ(r.host.beeps, 1);
    }
    EXPECT_EQ(waits, want);
    // The fifth link connected: the tries and the alert end, and the Net log says the link is back.
    EXPECT_EQ(r.conn.link(), links.built.back());
    EXPECT_EQ(r.host.notes, (std::vector<std::string>{"CONNECTED as K1ABC on 'CWNet'",
                                                      "CONNECTION LOST - radio stopped answering",
                                                      "CONNECTED as K1ABC on 'CWNet'"}));
    EXPECT_EQ(r.host.status, "CONNECTED as K1ABC on 'CWNet'  (others see you as K1ABC)");
    EXPECT_FALSE(r.conn.alert_on());
    EXPECT_FALSE(r.conn.reconnecting());
    EXPECT_EQ(r.host.beeps, 1);
    EXPECT_GE(r.host.silences, 1);
}

struct StopCase {
    std::string name;
    bool during_try;  // stopped while a try is under way (else while waiting for one)
    bool offline;     // Offline chosen (else DISCONNECT)
    std::string status;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class ReconnectStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ReconnectStop, EndsTheTries) {
    const StopCase& c = GetParam();
    LinkSeries links({"", "", ""});
    Rig r(links.factory());
    r.conn.set_reconnect(true);
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    r.conn.on_lost("radio disconnected (eof)");
    if (c.during_try) {
        r.timers.advance(5000);
        ASSERT_EQ(links.count(), 2u);
        ASSERT_TRUE(r.conn.retry_schedule().trying());
    }
    if (c.offline) {
        r.host.choice = LinkChoice::Offline;
        r.link_changed();
    } else {
        r.connect_toggle();
    }
    EXPECT_FALSE(r.conn.reconnecting());
    EXPECT_EQ(r.host.status, c.status);
    // A try that was under way reports into nothing: its link is not taken up.
    r.timers.advance(120000);
    r.pump_until([] { return false; }, 300ms);
    EXPECT_EQ(links.count(), c.during_try ? 2u : 1u);
    EXPECT_EQ(r.conn.link(), nullptr);
    EXPECT_EQ(r.host.status, c.status);
    if (c.during_try && !c.offline) {
        EXPECT_TRUE(eventually([&] { return links.built[1]->stops >= 1; }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReconnectStop,
    ::testing::Values(StopCase{"DisconnectWhileWaiting", false, false, "Not connected"},
                      StopCase{"DisconnectDuringATry", true, false, "Not connected"},
                      StopCase{"OfflineWhileWaiting", false, true, "OFFLINE - loopback (no radio)"},
                      StopCase{"OfflineDuringATry", true, true, "OFFLINE - loopback (no radio)"}),
    [](const auto& info) { return info.param.name; });

TEST(RadioConnectionTest, WithoutReconnectALossWaitsForCONNECT) {
    LinkSeries links({"", ""});
    Rig r(links.factory());
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    r.conn.on_lost("radio stopped answering");
    EXPECT_EQ(r.host.status, "CONNECTION LOST (radio stopped answering) - press CONNECT");
    EXPECT_EQ(r.host.button, "CONNECT");
    r.timers.advance(300000);
    EXPECT_EQ(links.count(), 1u);
    // Ticked after the loss, the box leaves this loss as it is; the next one is retried.
    r.conn.set_reconnect(true);
    r.timers.advance(60000);
    EXPECT_EQ(links.count(), 1u);
}

TEST(RadioConnectionTest, RenameAsksAndReports) {
    auto link = std::make_shared<ScriptedLink>();
    link->name = "k1abc";
    Rig r(scripted(link));
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));

    r.host.call = " ";
    r.set_radio_name();
    EXPECT_EQ(r.host.infos.back(), "Type a call sign in the Call sign field first.");

    r.host.call = "k1abc";  // upper-cased: K1ABC differs from the radio's k1abc
    r.host.answer = false;
    r.set_radio_name();
    ASSERT_EQ(r.host.questions.size(), 1u);
    EXPECT_EQ(
        r.host.questions[0],
        "Rename radio \"k1abc\" to \"K1ABC\"?\n\nOther stations will see you as K1ABC.  The radio keeps this "
        "name until it is changed again.");

    r.host.answer = true;
    r.set_radio_name();
    EXPECT_FALSE(r.host.name_enabled);
    ASSERT_TRUE(r.pump_until([&] { return r.host.name_enabled; }));
    EXPECT_EQ(r.host.notes.back(), "Radio renamed to K1ABC");

    link->name = "K1ABC";
    r.set_radio_name();
    EXPECT_EQ(r.host.infos.back(), "The radio is already named K1ABC.");

    r.host.call = "W1AW";
    link->rename_result = {false, "radio refused the rename ({'error_code': 5})"};
    r.set_radio_name();
    ASSERT_TRUE(r.pump_until([&] { return !r.host.errors.empty(); }));
    EXPECT_EQ(r.host.errors.back(),
              "Could not rename the radio:\nradio refused the rename ({'error_code': 5})");

    // A result for a link no longer held changes nothing.
    r.conn.disconnect();
    r.conn.handle(LinkRenamed{link, true, "LATE"});
    EXPECT_NE(r.host.notes.back(), "Radio renamed to LATE");
}

// The radio keeps 31 bytes of a name, counted in bytes: the question says what will be kept, and
// that is what is sent.
struct NameCase {
    std::string call;   // the Call sign field
    std::string radio;  // the radio's name now
    std::string kept;   // what the radio will hold; "" when no rename is offered
    bool cut;           // the question (or box) names the limit
    std::string info;   // the box shown instead of the question, when one is
};

TEST(RadioConnectionTest, RenameSaysWhatTheRadioKeepsOfALongName) {
    const std::string c43 = "W1ABC/PORTABLE/MARITIME-MOBILE/NET-CONTROL";  // 42 bytes
    const std::string c31 = c43.substr(0, 31);
    std::string accents;  // 16 two-byte letters: 32 bytes, 15 of them kept
    for (int i = 0; i < 16; ++i) accents += "\xc3\x89";
    const NameCase cases[] = {
        {c31, "Alice", c31, false, ""},
        {c43, "Alice", c31, true, ""},
        {accents, "Alice", accents.substr(0, 30), true, ""},
        {c43, c31, "", true,
         "The radio keeps at most 31 bytes of a name: \"" + c43 + "\" is cut to \"" + c31 +
             "\".\n\nThe radio is already named " + c31 + "."},
    };
    for (const NameCase& c : cases) {
        auto link = std::make_shared<ScriptedLink>();
        link->name = c.radio;
        Rig r(scripted(link));
        r.connect();
        ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
        r.host.call = c.call;
        r.set_radio_name();
        if (!c.info.empty()) {
            EXPECT_TRUE(r.host.questions.empty()) << c.call;
            ASSERT_EQ(r.host.infos.size(), 1u) << c.call;
            EXPECT_EQ(r.host.infos[0], c.info);
            continue;
        }
        ASSERT_EQ(r.host.questions.size(), 1u) << c.call;
        const std::string limit = "The radio keeps at most 31 bytes of a name: \"" + c.call +
                                  "\" is cut to \"" + c.kept + "\".\n\n";
        EXPECT_EQ(r.host.questions[0], "Rename radio \"" + c.radio + "\" to \"" + c.kept + "\"?\n\n" +
                                           (c.cut ? limit : std::string()) +
                                           "Other stations will see you as " + c.kept +
                                           ".  The radio keeps this name until it is changed again.");
        // What was sent is what the operator was told (the scripted radio takes it whole).
        ASSERT_TRUE(r.pump_until([&] { return r.host.name_enabled; }));
        ASSERT_FALSE(r.host.notes.empty());
        EXPECT_EQ(r.host.notes.back(), "Radio renamed to " + c.kept);
    }
}

// The address and channel are what the link was made with: they cannot be edited while a link is
// held, being made or being tried again, and are used at the next CONNECT.
TEST(RadioConnectionTest, TheLinkFieldsCanBeEditedOnlyWhileNoLinkIsHeldOrBeingMade) {
    auto link = std::make_shared<ScriptedLink>();
    Rig r(scripted(link));
    r.link_changed();
    EXPECT_TRUE(r.host.state.fields_enabled);
    r.connect();
    EXPECT_EQ(r.conn.state(), RadioConnection::State::Connecting);
    EXPECT_FALSE(r.host.state.fields_enabled);
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    EXPECT_FALSE(r.host.state.fields_enabled);
    r.conn.on_lost("radio disconnected (tcp_disconnect)");  // lost, no Reconnect: free again
    EXPECT_TRUE(r.host.state.fields_enabled);

    r.conn.set_reconnect(true);
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    r.conn.on_lost("radio disconnected (tcp_disconnect)");
    ASSERT_TRUE(r.conn.reconnecting());
    EXPECT_FALSE(r.host.state.fields_enabled);  // the tries use what the link was made with
    r.connect_toggle();                         // the tries end
    EXPECT_FALSE(r.conn.reconnecting());
    EXPECT_TRUE(r.host.state.fields_enabled);

    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    r.connect_toggle();  // DISCONNECT
    EXPECT_TRUE(r.host.state.fields_enabled);
    r.host.choice = LinkChoice::Offline;
    r.link_changed();
    EXPECT_FALSE(r.host.state.fields_enabled);
}

// ---- the real CW net link against the simulated radio ------------------------------------------

// ---- Bluetooth LE: no address, the PIN, several radios in range -------------------------------

const ble::BleRadio kAlice{"MeshCore-Alice", "C0:FF:EE:00:00:01", -50};
const ble::BleRadio kBob{"MeshCore-Bob", "C0:FF:EE:00:00:02", -55};

// The link's pairing asks for a PIN on a thread that is not the window's (as the system's
// pairing does) and waits for it.
void ask_pin_in_start(ScriptedLink& link, std::optional<std::string>& given, std::atomic<bool>& returned) {
    link.during_start = [&given, &returned](ScriptedLink& l) {
        std::optional<std::string> pin;
        std::thread prompt([&] { pin = l.params.ask_pin(kAlice, {}); });
        prompt.join();
        given = pin;
        returned = true;
    };
}

TEST(RadioConnectionTest, BluetoothWithNoAddressScansAndTheOperatorGivesThePin) {
    auto link = std::make_shared<ScriptedLink>();
    std::optional<std::string> given;
    std::atomic<bool> returned{false};
    ask_pin_in_start(*link, given, returned);
    Rig r(scripted(link));
    r.host.choice = LinkChoice::MeshCoreBle;
    r.host.addr = "";
    r.host.pin_answer = "123456";
    r.link_changed();
    r.connect();
    EXPECT_EQ(r.host.status, "Connecting to the radio a Bluetooth scan finds ...");
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    EXPECT_EQ(link->params.link, LinkChoice::MeshCoreBle);
    EXPECT_EQ(link->params.ble_address, "");
    ASSERT_EQ(r.host.pins_asked.size(), 1u);
    EXPECT_EQ(r.host.pins_asked[0].name, "MeshCore-Alice");
    EXPECT_EQ(given, std::optional<std::string>("123456"));
    EXPECT_EQ(r.host.status, "CONNECTED as K1ABC on 'CWNet'  (others see you as K1ABC)");
}

TEST(RadioConnectionTest, APinDeclinedReachesThePairingAsNone) {
    auto link = std::make_shared<ScriptedLink>();
    std::optional<std::string> given = "unset";
    std::atomic<bool> returned{false};
    ask_pin_in_start(*link, given, returned);
    link->fail_start = "pairing with MeshCore-Alice (C0:FF:EE:00:00:01) cancelled: no PIN given";
    Rig r(scripted(link));
    r.host.choice = LinkChoice::MeshCoreBle;
    r.host.addr = kAlice.address;
    r.connect();
    EXPECT_EQ(r.host.status, "Connecting to C0:FF:EE:00:00:01 ...");
    ASSERT_TRUE(r.pump_until([&] { return !r.conn.connecting(); }));
    EXPECT_EQ(link->params.ble_address, kAlice.address);
    EXPECT_EQ(given, std::nullopt);
    EXPECT_EQ(r.host.status, "Connect failed: " + link->fail_start);
}

// The operator has not answered the PIN when the window closes: the pairing is let go at once,
// so that closing does not wait for the connect's whole time.
TEST(RadioConnectionTest, ClosingLetsAPinQuestionGo) {
    auto link = std::make_shared<ScriptedLink>();
    std::optional<std::string> given = "unset";
    std::atomic<bool> returned{false};
    ask_pin_in_start(*link, given, returned);
    Rig r(scripted(link));
    r.host.choice = LinkChoice::MeshCoreBle;
    r.host.hold_pin = true;
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.host.held_pin != nullptr; }));
    EXPECT_FALSE(returned.load());
    r.conn.shutdown();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(given, std::nullopt);
    EXPECT_EQ(r.conn.workers_running(), 0u);
    // The dialog answered after all reaches nothing.
    r.host.held_pin("123456");
}

// The pairing gives up (the radio's own time-out, say) while the operator has not answered: the
// PIN dialog goes with the failed connect, and the pairing's prompt is let go.
TEST(RadioConnectionTest, AConnectThatEndsClosesItsOpenPinDialog) {
    auto link = std::make_shared<ScriptedLink>();
    Rig r(scripted(link));
    std::atomic<bool> prompt_returned{false};
    link->during_start = [&r, &prompt_returned](ScriptedLink& l) {
        std::thread([ask = l.params.ask_pin, &prompt_returned] {
            ask(kAlice, {});
            prompt_returned = true;
        }).detach();
        EXPECT_TRUE(eventually([&] { return r.host.pin_shown.load(); }));
        throw std::runtime_error("pairing with MeshCore-Alice (C0:FF:EE:00:00:01) failed: timed out");
    };
    r.host.choice = LinkChoice::MeshCoreBle;
    r.host.addr = kAlice.address;
    r.host.hold_pin = true;
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return !r.conn.connecting(); }));
    EXPECT_EQ(r.host.status,
              "Connect failed: pairing with MeshCore-Alice (C0:FF:EE:00:00:01) failed: timed out");
    EXPECT_EQ(r.host.pin_closes, 1);
    EXPECT_EQ(r.host.held_pin, nullptr);
    EXPECT_TRUE(eventually([&] { return prompt_returned.load(); }));
}

// A reconnect try's pairing asks for the PIN, and the operator gives the tries up while the
// question is open: the question is withdrawn and its dialog closed, the try's link stopped,
// and a question the ended connect's pairing asks after that is never shown.
struct CancelCase {
    std::string name;
    bool untick;  // Reconnect unticked (else DISCONNECT)
    std::string status;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelledTry : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelledTry, TakesItsPinQuestionAlong) {
    const CancelCase& c = GetParam();
    std::vector<std::shared_ptr<ScriptedLink>> built;
    std::mutex mu;
    std::optional<std::string> first = "unset", second = "unset";
    std::atomic<bool> asked_again{false};
    LinkFactory factory = [&](const LinkParams& p, NetLinkCallbacks) {
        auto link = std::make_shared<ScriptedLink>();
        link->params = p;
        std::lock_guard lock(mu);
        if (!built.empty()) {
            link->during_start = [&](ScriptedLink& l) {
                first = l.params.ask_pin(kAlice, {});
                second = l.params.ask_pin(kAlice, {});
                asked_again = true;
                throw std::runtime_error("pairing with MeshCore-Alice cancelled: no PIN given");
            };
        }
        built.push_back(link);
        return link;
    };
    Rig r(factory);
    r.host.choice = LinkChoice::MeshCoreBle;
    r.host.addr = kAlice.address;
    r.host.hold_pin = true;
    r.conn.set_reconnect(true);
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    r.conn.on_lost("radio disconnected (ble_disconnect)");
    r.timers.advance(5000);
    ASSERT_TRUE(r.pump_until([&] { return r.host.held_pin != nullptr; }));
    if (c.untick)
        r.conn.set_reconnect(false);
    else
        r.connect_toggle();
    EXPECT_EQ(r.host.pin_closes, 1);
    EXPECT_EQ(r.host.held_pin, nullptr);
    ASSERT_TRUE(r.pump_until([&] { return asked_again.load(); }, 10s));
    r.pump_until([] { return false; }, 100ms);
    EXPECT_EQ(first, std::nullopt);
    EXPECT_EQ(second, std::nullopt);
    EXPECT_EQ(r.host.pins_asked.size(), 1u);
    EXPECT_TRUE(eventually([&] { return built[1]->stops >= 1; }));
    EXPECT_EQ(r.host.status, c.status);
    EXPECT_FALSE(r.conn.reconnecting());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CancelledTry,
    ::testing::Values(CancelCase{"Disconnect", false, "Not connected"},
                      CancelCase{"ReconnectUnticked", true,
                                 "CONNECTION LOST (radio disconnected (ble_disconnect)) - press CONNECT"}),
    [](const auto& info) { return info.param.name; });

// The system cancels the pairing's question (its Cancel to our agent) while the connect goes on:
// the dialog closes at once.
TEST(RadioConnectionTest, AQuestionThePairingWithdrawsClosesItsDialog) {
    auto link = std::make_shared<ScriptedLink>();
    std::stop_source pairing;
    std::optional<std::string> given = "unset";
    std::atomic<bool> go_on{false};
    link->during_start = [&](ScriptedLink& l) {
        given = l.params.ask_pin(kAlice, pairing.get_token());
        EXPECT_TRUE(eventually([&] { return go_on.load(); }));
    };
    Rig r(scripted(link));
    r.host.choice = LinkChoice::MeshCoreBle;
    r.host.addr = kAlice.address;
    r.host.hold_pin = true;
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.host.held_pin != nullptr; }));
    pairing.request_stop();
    EXPECT_TRUE(r.pump_until([&] { return r.host.pin_closes == 1; }, 10s));
    EXPECT_TRUE(r.conn.connecting());
    EXPECT_EQ(r.host.held_pin, nullptr);
    go_on = true;
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    EXPECT_EQ(given, std::nullopt);
    EXPECT_EQ(r.host.pin_closes, 1);
}

struct ChoiceCase {
    std::string name;
    std::optional<std::size_t> chosen;
    std::string address_after;  // the IP / COM field afterwards
    std::string status;
    std::size_t links;  // links built: the scan's, and one more for a choice
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class SeveralRadios : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SeveralRadios, AreOfferedAndTheChoiceGoesIntoTheAddressField) {
    const ChoiceCase& c = GetParam();
    std::vector<std::shared_ptr<ScriptedLink>> built;
    std::mutex mu;
    LinkFactory factory = [&](const LinkParams& p, NetLinkCallbacks) {
        auto link = std::make_shared<ScriptedLink>();
        link->params = p;
        link->name = "Bob";
        if (p.ble_address.empty())
            link->during_start = [](ScriptedLink&) {
                throw SeveralRadiosFound("several MeshCore radios in range: ...", {kAlice, kBob});
            };
        std::lock_guard lock(mu);
        built.push_back(link);
        return link;
    };
    Rig r(factory);
    r.host.choice = LinkChoice::MeshCoreBle;
    r.host.addr = "";
    r.host.hold_choice = true;
    r.connect(true);
    const int saves = r.host.saves;
    ASSERT_TRUE(r.pump_until([&] { return r.host.held_choice != nullptr; }));
    EXPECT_EQ(r.host.status, "Several MeshCore radios in range - choose yours");
    ASSERT_EQ(r.host.offered.size(), 1u);
    ASSERT_EQ(r.host.offered[0].size(), 2u);
    EXPECT_EQ(r.host.offered[0][1].address, kBob.address);
    r.host.held_choice(c.chosen);
    ASSERT_TRUE(r.pump_until([&] { return !r.conn.connecting(); }));
    EXPECT_EQ(r.host.addr, c.address_after);
    EXPECT_EQ(r.host.status, c.status);
    std::lock_guard lock(mu);
    ASSERT_EQ(built.size(), c.links);
    if (c.links == 2) {
        EXPECT_EQ(built[1]->params.ble_address, kBob.address);
        // Saved with the chosen address, so that the next start connects to it.
        EXPECT_GT(r.host.saves, saves);
    }
    // Choosing is the operator's part of a connect at start-up: no alarm either way.
    EXPECT_FALSE(r.conn.alert_on());
}

INSTANTIATE_TEST_SUITE_P(
    Choice, SeveralRadios,
    ::testing::Values(ChoiceCase{"Bob", 1, kBob.address,
                                 "CONNECTED as Bob on 'CWNet'  (others see you as Bob)", 2},
                      ChoiceCase{"None", std::nullopt, "",
                                 "Connect failed: several MeshCore radios in range; none chosen", 1}),
    [](const auto& info) { return info.param.name; });

// ---- reconnect tries: which failures they go on after, and which end them ---------------------

struct TryCase {
    std::string name;
    // The try's failure: a Bluetooth failure of this kind, or (none) a TCP radio's.
    std::optional<ble::BleError::Kind> kind;
    std::string text;
    enum Outcome { Retried, Ended, Offered } outcome;
};

void PrintTo(const TryCase& c, std::ostream* os) {
    *os << c.name;
}

class ReconnectTry : public ::testing::TestWithParam<TryCase> {};

// A Bluetooth radio found by a scan is lost with Reconnect ticked; the first try fails as the
// case says. Tries that may work later go on, by the address the scan found; those that only the
// operator can mend end, and say why.
TEST_P(ReconnectTry, GoesOnOrEndsByTheFailure) {
    const TryCase& c = GetParam();
    std::vector<std::shared_ptr<ScriptedLink>> built;
    std::mutex mu;
    LinkFactory factory = [&](const LinkParams& p, NetLinkCallbacks) {
        auto link = std::make_shared<ScriptedLink>();
        link->params = p;
        std::lock_guard lock(mu);
        if (built.empty()) {
            link->found = kAlice.address;
        } else if (built.size() == 1) {
            link->during_start = [&c](ScriptedLink&) {
                if (!c.kind) throw meshcore::RadioError(c.text);
                rethrow_as_link_error(
                    meshcore::radio_error_of(ble::BleError(*c.kind, c.text, {kAlice, kBob})));
            };
        }
        built.push_back(link);
        return link;
    };
    auto count = [&] {
        std::lock_guard lock(mu);
        return built.size();
    };
    Rig r(factory);
    r.host.choice = LinkChoice::MeshCoreBle;
    r.host.addr = "";
    r.host.hold_choice = true;
    r.conn.set_reconnect(true);
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    const int saves = r.host.saves;
    r.conn.on_lost("radio disconnected (ble_disconnect)");
    r.timers.advance(5000);
    ASSERT_EQ(count(), 2u);
    ASSERT_TRUE(r.pump_until([&] { return !r.conn.retry_schedule().trying(); }));
    // The try went to the radio the scan found, which is kept in memory only.
    EXPECT_EQ(built[1]->params.ble_address, kAlice.address);
    EXPECT_EQ(r.host.addr, "");
    EXPECT_EQ(r.host.saves, saves);
    // The loss's alert goes on either way: nothing is connected.
    EXPECT_TRUE(r.conn.alert_on());
    switch (c.outcome) {
        case TryCase::Retried:
            EXPECT_TRUE(r.conn.reconnecting());
            EXPECT_EQ(r.host.status, "CONNECTION LOST (" + c.text + ") - next try in 10 s");
            EXPECT_EQ(r.host.button, "DISCONNECT");
            r.timers.advance(10000);
            ASSERT_EQ(count(), 3u);
            EXPECT_EQ(built[2]->params.ble_address, kAlice.address);
            EXPECT_TRUE(r.host.offered.empty());
            return;
        case TryCase::Ended:
            EXPECT_EQ(r.host.status, "Connect failed: " + c.text);
            EXPECT_TRUE(r.host.offered.empty());
            break;
        case TryCase::Offered:
            EXPECT_EQ(r.host.status, "Several MeshCore radios in range - choose yours");
            ASSERT_EQ(r.host.offered.size(), 1u);
            EXPECT_EQ(r.host.offered[0].size(), 2u);
            break;
    }
    EXPECT_FALSE(r.conn.reconnecting());
    EXPECT_EQ(r.host.button, "CONNECT");
    EXPECT_TRUE(r.host.button_enabled);
    r.timers.advance(300000);
    EXPECT_EQ(count(), 2u);
    if (c.outcome == TryCase::Offered) {
        // The choice connects to the radio chosen, as CONNECT does: the alert ends.
        r.host.held_choice(1);
        ASSERT_TRUE(r.pump_until([&] { return !r.conn.connecting() && count() == 3u; }));
        EXPECT_EQ(built[2]->params.ble_address, kBob.address);
        EXPECT_FALSE(r.conn.alert_on());
    }
}

using K = ble::BleError::Kind;
INSTANTIATE_TEST_SUITE_P(
    Table, ReconnectTry,
    ::testing::Values(
        TryCase{"NotFound", K::NotFound, "Bluetooth device C0:FF:EE:00:00:01 not found (scanned 5.0 s)",
                TryCase::Retried},
        TryCase{"ConnectFailed", K::ConnectFailed, "Bluetooth connection to MeshCore-Alice failed: refused",
                TryCase::Retried},
        TryCase{"TimedOut", K::TimedOut, "Bluetooth connection to MeshCore-Alice timed out",
                TryCase::Retried},
        TryCase{"Dropped", K::Dropped, "MeshCore-Alice ended the Bluetooth connection", TryCase::Retried},
        TryCase{"AdapterOff", K::AdapterOff, "the Bluetooth adapter is switched off", TryCase::Retried},
        TryCase{"AgentRefused", K::AgentRefused,
                "cannot pair with MeshCore-Alice: the system's Bluetooth service did not take our PIN agent",
                TryCase::Retried},
        TryCase{"TcpNoAnswer", std::nullopt, "radio did not respond to connect", TryCase::Retried},
        TryCase{"AdapterMissing", K::AdapterMissing, "no Bluetooth adapter found", TryCase::Ended},
        TryCase{"PairingRefused", K::PairingRefused, "MeshCore-Alice refused pairing", TryCase::Ended},
        TryCase{"PairingCancelled", K::PairingCancelled,
                "pairing with MeshCore-Alice cancelled: no PIN given", TryCase::Ended},
        TryCase{"WrongPin", K::WrongPin, "pairing with MeshCore-Alice failed: wrong PIN", TryCase::Ended},
        TryCase{"SeveralRadios", K::SeveralFound, "several MeshCore radios in range", TryCase::Offered}),
    [](const auto& info) { return info.param.name; });

class RealLinkTest : public ::testing::Test {
protected:
    RealLinkTest() : r(make_velkor_link, 1000) { r.host.addr = "127.0.0.1:" + s.port("A"); }
    LinkSim s;
    Rig r;
};

TEST_F(RealLinkTest, ConnectsHearsAndLosesTheLinkWhenTheRadioHangsUp) {
    r.connect(true);
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    EXPECT_EQ(r.host.status, "CONNECTED as Alice on 'CWNet'  (others see you as Alice)");
    s.sim.inject("CWNet", "K1ABC", "hello");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(r.mu);
        return !r.heard.empty();
    }));
    EXPECT_EQ(r.heard.front(), "K1ABC|hello");

    ::testing::internal::CaptureStdout();
    s.sim.drop("A");
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() == nullptr; }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The loss in plain words; the client's code only in the debug lines.
    EXPECT_EQ(r.host.status, "CONNECTION LOST (the radio closed the connection) - press CONNECT");
    EXPECT_NE(
        out.find("[MESH] connection ended (tcp_disconnect)\n[MESH] LOST: the radio closed the connection\n"),
        std::string::npos)
        << out;
    EXPECT_TRUE(r.conn.alert_on());
    // CONNECT brings it back, and the Net log says so after the loss.
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    EXPECT_FALSE(r.conn.alert_on());
    EXPECT_EQ(r.host.notes, (std::vector<std::string>{"CONNECTED as Alice on 'CWNet'",
                                                      "CONNECTION LOST - the radio closed the connection",
                                                      "CONNECTED as Alice on 'CWNet'"}));
}

TEST_F(RealLinkTest, ASilentRadioIsLostAfterTwoMissedBeats) {
    r.connect();
    ASSERT_TRUE(r.pump_until([&] { return r.conn.link() != nullptr; }));
    s.sim.mute("A", true);
    for (int beat = 0; beat < 2; ++beat) {
        r.timers.advance(1000);
        ASSERT_TRUE(r.pump_until([&] { return !r.conn.health_busy(); }));
        // After the first miss the link is held still, shown as not answering.
        if (beat == 0) {
            EXPECT_EQ(r.host.status, "CONNECTED as Alice - radio not answering");
        }
    }
    EXPECT_EQ(r.conn.link(), nullptr);
    EXPECT_EQ(r.host.status, "CONNECTION LOST (radio stopped answering) - press CONNECT");
}

// A radio that cannot be reached is said to be so after the connect attempts, in what it means:
// nothing listening at the address, or a host name that does not resolve.
TEST_F(RealLinkTest, ARadioThatIsNotThereFailsTheConnectWithWhatWasFound) {
    const std::string closed = "127.0.0.1:" + std::to_string(closed_port());
    const std::pair<std::string, std::string> cases[] = {
        {closed, "Connect failed: nothing is listening at " + closed},
        // A name under .invalid never resolves.
        {"no-such-radio.invalid:5000",
         "Connect failed: the host name 'no-such-radio.invalid' does not resolve ("}};
    for (const auto& [address, status] : cases) {
        r.host.addr = address;
        r.connect();
        EXPECT_TRUE(r.conn.connecting()) << address;
        ASSERT_TRUE(r.pump_until([&] { return !r.conn.connecting(); }, 60s)) << address;
        EXPECT_EQ(r.host.status.substr(0, status.size()), status);
        EXPECT_EQ(r.host.fg, "#c03030");
    }
}

}  // namespace
}  // namespace velkor::test
