// The Bluetooth LE link against the simulator's Bluetooth face: a stand-in for the Bluetooth
// daemon on a private D-Bus, reached through Qt Bluetooth's own D-Bus backend as on a user's
// machine. One bus serves the whole program (Qt keeps its system-bus connection for good);
// every test starts its own simulator, so the daemon knows no radio and holds no bond yet.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "radio/ble/ble_port.h"
#include "radio/ble/qt_event_thread.h"
#include "radio/mesh_link.h"
#include "radio/meshcore/companion_client.h"
#include "radio/meshcore/loop_thread.h"
#include "sync/meshcore/mesh_debug_log.h"
#include "tests/radio/ble_bus.h"
#include "tests/radio/ble_bus_environment.h"
#include "tests/radio/link_sim.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new BleBusEnvironment);

const std::vector<std::string> kAliceArgs{"--radio", "A:Alice,ble", "--channel", "*:2:CWNet"};

// A PIN prompt that answers `pin` and counts how often it was asked.
struct Prompt {
    explicit Prompt(std::optional<std::string> pin) : pin(std::move(pin)) {}
    ble::PinPrompt fn() {
        return [this](const ble::BleRadio& r, std::stop_token) {
            ++asked;
            std::lock_guard lock(mu);
            asked_for = r.name;
            return pin;
        };
    }
    std::optional<std::string> pin;
    std::atomic<int> asked{0};
    std::mutex mu;
    std::string asked_for;
};

// A PIN prompt that holds its question until the pairing withdraws it (30 s at most), as an
// operator who has not typed yet. Its state outlives the test: the pairing's prompt thread is
// detached.
class HeldPrompt {
public:
    ble::PinPrompt fn() {
        return [s = state_](const ble::BleRadio&, std::stop_token withdrawn) -> std::optional<std::string> {
            std::unique_lock lock(s->mu);
            ++s->asked;
            s->cv.notify_all();
            s->cv.wait_for(lock, withdrawn, std::chrono::seconds(30), [] { return false; });
            if (withdrawn.stop_requested()) ++s->withdrawn;
            s->cv.notify_all();
            return std::nullopt;
        };
    }
    // Waits until the prompt was asked `n` times (or withdrawn `n` times).
    bool asked(int n, std::chrono::seconds limit = 30s) {
        return wait(limit, [&] { return state_->asked >= n; });
    }
    bool withdrawn(int n, std::chrono::seconds limit = 10s) {
        return wait(limit, [&] { return state_->withdrawn >= n; });
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable_any cv;
        int asked = 0;
        int withdrawn = 0;
    };
    bool wait(std::chrono::seconds limit, const std::function<bool()>& until) {
        std::unique_lock lock(state_->mu);
        return state_->cv.wait_for(lock, limit, until);
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class BleLinkTest : public ::testing::Test {
protected:
    void start_sim(std::vector<std::string> args) {
        sim.emplace(VELKOR_RADIO_SIM_EXE, BleBusEnvironment::bus()->address(), std::move(args));
    }
    // Radio A "Alice" over Bluetooth LE, CWNet on slot 2; radio B "Bob" on TCP only.
    void start_alice_and_bob(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--radio",   "A:Alice,ble", "--radio", "B:Bob,tcp=0",    "--channel",
                                      "*:2:CWNet", "--airtime",   "2",       "--repeat-delay", "5"};
        args.insert(args.end(), extra.begin(), extra.end());
        start_sim(args);
    }
    MeshCoreParams ble(const std::string& address, ble::PinPrompt ask) {
        MeshCoreParams p;
        p.address = address;
        p.channel_name = "CWNet";
        p.ask_pin = std::move(ask);
        return p;
    }
    NetLinkCallbacks callbacks() {
        return {[this](const NetMessage& m) { messages.add(m.sender + "|" + m.text); },
                diags.sink(),
                [this](const std::string& reason) { losses.add(reason); },
                {},
                {}};
    }
    // The text start() fails with, or "" when it connects.
    std::string start_error(VelkorTransport& t) {
        try {
            t.start();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    void TearDown() override {
        if (sim) {
            EXPECT_TRUE(sim->stop()) << sim->joined();
        }
    }

    std::optional<SimProcess> sim;
    Lines messages, diags, losses;
};

TEST_F(BleLinkTest, ConnectsByAnAddressTheSystemMeetsFirstInAScanThenKeepsTheBond) {
    start_alice_and_bob();
    const std::string address = sim->address("A");
    ASSERT_EQ(address.size(), 17u) << sim->joined();
    Prompt prompt("123456");
    {
        VelkorTransport a(callbacks(), ble(address, prompt.fn()));
        ASSERT_EQ(start_error(a), "");
        EXPECT_EQ(a.node_name(), "Alice");
        EXPECT_EQ(a.channel(), 2);
        EXPECT_EQ(a.channel_label(), "CWNet");
        const MeshCoreTransport::ChannelList expected{{0, "Public"}, {2, "CWNet"}};
        EXPECT_EQ(a.channels(), expected);
        EXPECT_EQ(prompt.asked.load(), 1);
        EXPECT_EQ(prompt.asked_for, "MeshCore-Alice");
        EXPECT_TRUE(sim->saw("[A] ble paired"));
        EXPECT_TRUE(sim->saw("[A] rx ble GET_CHANNEL"));
        a.stop();
    }
    // Known and bonded now: no scan and no PIN the second time. Asked for at once after the
    // first has stopped, it waits for that disconnect rather than being ended by it.
    Lines log;
    dlog_observe(log.sink());
    VelkorTransport again(callbacks(), ble(address, prompt.fn()));
    ASSERT_EQ(start_error(again), "");
    dlog_observe({});
    EXPECT_EQ(again.node_name(), "Alice");
    EXPECT_EQ(prompt.asked.load(), 1);
    EXPECT_TRUE(log.contains("[MESHRX] connected on attempt 1 (kept)"))
        << ::testing::PrintToString(log.all());
    EXPECT_FALSE(log.contains("[MESHRX] connect attempt 1 failed"));
}

TEST_F(BleLinkTest, TheClientReportsEachStep) {
    start_alice_and_bob();
    Prompt prompt("123456");
    Lines steps;
    meshcore::LoopThread loop;
    meshcore::ClientOptions o;
    o.ble.ask_pin = prompt.fn();
    o.ble.log = steps.sink();
    o.ble.scan_time = 3s;
    auto connect =
        asio::co_spawn(loop.executor(), meshcore::CompanionClient::connect_ble("", o), asio::use_future);
    ASSERT_EQ(connect.wait_for(30s), std::future_status::ready);
    auto client = connect.get();
    EXPECT_EQ(client->link_kind(), "ble");
    EXPECT_TRUE(steps.contains("[MESHRX] BLE scan 3.0 s for radios with the MeshCore service"));
    EXPECT_TRUE(steps.contains("[MESHRX] BLE found MeshCore-Alice (" + sim->address("A") + ") rssi -50"));
    EXPECT_TRUE(steps.contains("[MESHRX] BLE scan done after"));
    EXPECT_TRUE(steps.contains("[MESHRX] BLE pairing with MeshCore-Alice"));
    EXPECT_TRUE(steps.contains("[MESHRX] BLE paired with MeshCore-Alice"));
    EXPECT_TRUE(steps.contains("[MESHRX] BLE ready after"));
    asio::post(loop.executor(), [client] { client->disconnect(); });
    loop.stop();
}

TEST_F(BleLinkTest, FindsTheOneRadioByScanningAndSendsAndReceivesOnTheChannel) {
    start_alice_and_bob();
    Prompt prompt("123456");
    VelkorTransport a(callbacks(), ble("", prompt.fn()));
    ASSERT_EQ(start_error(a), "");
    EXPECT_EQ(a.node_name(), "Alice");

    MeshCoreParams at_b;
    at_b.tcp_host = "127.0.0.1";
    at_b.tcp_port = Value(sim->tcp_port("B"));
    at_b.channel_name = "CWNet";
    Lines heard_by_b;
    NetLinkCallbacks cb;
    cb.on_message = [&](const NetMessage& m) { heard_by_b.add(m.sender + "|" + m.text); };
    VelkorTransport b(cb, at_b);
    ASSERT_EQ(start_error(b), "");

    a.send("CQ CQ DE ALICE");
    EXPECT_TRUE(heard_by_b.wait_for("Alice|CQ CQ DE ALICE"));
    EXPECT_TRUE(sim->saw("[A] rx ble SEND_CHANNEL_TXT_MSG"));
    b.send("ALICE DE BOB K");
    EXPECT_TRUE(messages.wait_for("Bob|ALICE DE BOB K"));
    ASSERT_TRUE(sim->command("inject CWNet W1AW QRZ?"));
    EXPECT_TRUE(messages.wait_for("W1AW|QRZ?"));
}

TEST_F(BleLinkTest, TwoRadiosInRangeAreListedAndNotGuessedBetween) {
    start_sim({"--radio", "A:Alice,ble", "--radio", "B:Bob,ble", "--channel", "*:2:CWNet"});
    ble::BleOptions o;
    o.scan_time = 2s;
    const auto found = ble::scan_ble_radios(o);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "MeshCore-Alice");
    EXPECT_EQ(found[0].address, sim->address("A"));
    EXPECT_EQ(found[1].name, "MeshCore-Bob");
    EXPECT_EQ(found[1].address, sim->address("B"));

    Prompt prompt("123456");
    VelkorTransport any(callbacks(), ble("", prompt.fn()));
    EXPECT_EQ(start_error(any), "several MeshCore radios in range: MeshCore-Alice (" + sim->address("A") +
                                    "), MeshCore-Bob (" + sim->address("B") + "); choose one by its address");
    EXPECT_EQ(prompt.asked.load(), 0);

    VelkorTransport bob(callbacks(), ble(sim->address("B"), prompt.fn()));
    ASSERT_EQ(start_error(bob), "");
    EXPECT_EQ(bob.node_name(), "Bob");
}

TEST_F(BleLinkTest, ARadioThatDropsTheLinkIsReportedLost) {
    start_alice_and_bob();
    Prompt prompt("123456");
    VelkorTransport a(callbacks(), ble(sim->address("A"), prompt.fn()));
    ASSERT_EQ(start_error(a), "");
    ASSERT_TRUE(sim->command("fault A drop"));
    ASSERT_TRUE(losses.wait_for("the Bluetooth connection to the radio dropped"));
    EXPECT_TRUE(a.lost());
    EXPECT_FALSE(a.ping());
}

// A connect given up while its pairing waits for the PIN (DISCONNECT, closing) takes its
// pairing with it: the question is withdrawn, the system's pairing is cancelled and our agent
// goes, so that the next connect pairs at once, asked by its own agent.
TEST_F(BleLinkTest, AConnectGivenUpCancelsItsPairingAndTheNextPairs) {
    start_alice_and_bob();
    const std::string address = sim->address("A");
    HeldPrompt held;
    std::string first_error = "unset";
    {
        VelkorTransport a(callbacks(), ble(address, held.fn()));
        std::thread starter([&] { first_error = start_error(a); });
        EXPECT_TRUE(held.asked(1)) << sim->joined();
        a.stop();
        starter.join();
    }
    EXPECT_EQ(first_error, "connect cancelled");
    EXPECT_TRUE(held.withdrawn(1));
    EXPECT_TRUE(sim->saw("[A] ble pairing cancelled by the client")) << sim->joined();

    Prompt prompt("123456");
    VelkorTransport b(callbacks(), ble(address, prompt.fn()));
    ASSERT_EQ(start_error(b), "") << sim->joined();
    EXPECT_EQ(prompt.asked.load(), 1);
    EXPECT_TRUE(sim->saw("[A] ble paired"));
}

// The system gives the pairing up while the operator has not answered (the radio's own
// time-out): the daemon's Cancel withdraws the question, and the connect fails saying so.
TEST_F(BleLinkTest, TheSystemCancellingThePairingWithdrawsTheQuestion) {
    start_alice_and_bob();
    const std::string address = sim->address("A");
    HeldPrompt held;
    VelkorTransport a(callbacks(), ble(address, held.fn()));
    std::string error = "unset";
    std::thread starter([&] { error = start_error(a); });
    EXPECT_TRUE(held.asked(1)) << sim->joined();
    EXPECT_TRUE(sim->command("fault A pair cancel"));
    EXPECT_TRUE(held.withdrawn(1));
    starter.join();
    EXPECT_EQ(error, "pairing with MeshCore-Alice (" + address + ") cancelled: no PIN given");
    EXPECT_TRUE(sim->saw("[A] ble pairing given up by the radio"));
}

// The daemon keeps one agent for each program: while another agent of ours is registered, the
// pairing cannot ask for the PIN, and says so instead of letting the other agent answer.
TEST_F(BleLinkTest, AnAgentTheSystemRefusesIsAFailureThatIsShown) {
    start_sim(kAliceArgs);
    const std::string address = sim->address("A");
    auto agent_call = [](const char* member) {
        return ble::QtEventThread::instance().call([member] {
            QDBusMessage m =
                QDBusMessage::createMethodCall("org.bluez", "/org/bluez", "org.bluez.AgentManager1", member);
            m << QVariant::fromValue(QDBusObjectPath("/org/velkor/test_agent"));
            if (std::string_view(member) == "RegisterAgent") m << QStringLiteral("KeyboardOnly");
            return QDBusConnection::systemBus().call(m).type() == QDBusMessage::ReplyMessage;
        });
    };
    ASSERT_TRUE(agent_call("RegisterAgent"));
    Prompt prompt("123456");
    VelkorTransport a(callbacks(), ble(address, prompt.fn()));
    EXPECT_EQ(start_error(a), "cannot pair with MeshCore-Alice (" + address +
                                  "): the system's Bluetooth service did not take our PIN agent: Already "
                                  "Exists (org.bluez.Error.AlreadyExists)");
    EXPECT_EQ(prompt.asked.load(), 0);
    EXPECT_FALSE(sim->saw("[A] ble pairing: asking", 0ms));
    EXPECT_TRUE(agent_call("UnregisterAgent"));
}

// The developer tool: "ble:" lists the radios in range and takes the one chosen; the PIN is
// asked for on the console when no --pin is given.
TEST_F(BleLinkTest, TheToolListsTheRadiosInRangeAndAsksForThePin) {
    start_sim({"--radio", "A:Alice,ble", "--radio", "B:Bob,ble", "--channel", "*:2:CWNet"});
    Child tool({VELKOR_SYNC_TOOL, "--radio", "ble:", "0", "listen"});
    ASSERT_TRUE(tool.wait_for("Which radio (number or address)?", 20s));
    EXPECT_TRUE(tool.wait_for("  1  MeshCore-Alice  " + sim->address("A") + "  rssi -50", 1s));
    EXPECT_TRUE(tool.wait_for("  2  MeshCore-Bob  " + sim->address("B") + "  rssi -55", 1s));
    tool.write_line("2");
    ASSERT_TRUE(tool.wait_for("PIN of MeshCore-Bob (" + sim->address("B") + ")", 20s)) << tool.joined();
    tool.write_line("123456");
    ASSERT_TRUE(tool.wait_for("Connected. LISTEN-ONLY", 30s)) << tool.joined();
    EXPECT_TRUE(sim->saw("[B] ble paired"));
    tool.interrupt();
    tool.wait_exit(15s);
    EXPECT_TRUE(tool.wait_for("stopped.", 0ms));
    EXPECT_TRUE(tool.exited_normally()) << tool.joined();
}

TEST_F(BleLinkTest, TheToolTakesThePinFromItsOption) {
    start_sim({"--radio", "A:Alice,ble", "--channel", "*:2:CWNet"});
    Child tool({VELKOR_SYNC_TOOL, "--radio", "ble:" + sim->address("A"), "0", "listen", "--pin", "654321"});
    EXPECT_TRUE(tool.wait_for(
        "CONNECT FAILED: pairing with MeshCore-Alice (" + sim->address("A") + ") failed: wrong PIN", 30s));
    EXPECT_FALSE(tool.wait_for("PIN of", 0ms));
    tool.wait_exit(15s);
    EXPECT_TRUE(tool.exited_normally()) << tool.joined();
}

struct FailureCase {
    std::string name;
    std::vector<std::string> sim_args;  // empty: no stand-in on the bus at all
    std::string command;                // a control command before connecting
    std::optional<std::string> pin;
    std::string address;  // "A": radio A's address
    std::string error;    // start()'s failure, with "ADDR" for radio A's address
    int asked;            // PIN prompts
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class BleFailureTest : public BleLinkTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BleFailureTest, FailsAtOnceWithAClearText) {
    const auto& c = GetParam();
    if (!c.sim_args.empty()) start_sim(c.sim_args);
    if (!c.command.empty()) {
        ASSERT_TRUE(sim->command(c.command));
    }
    const std::string address = c.address == "A" ? sim->address("A") : c.address;
    Prompt prompt(c.pin);
    MeshCoreParams p = ble(address, prompt.fn());
    VelkorTransport t(callbacks(), p);
    std::string expected = c.error;
    if (auto at = expected.find("ADDR"); at != std::string::npos) expected.replace(at, 4, address);
    EXPECT_EQ(start_error(t), expected);
    // Not asked again by further attempts: a wrong PIN is not retried.
    EXPECT_EQ(prompt.asked.load(), c.asked);
}

const std::vector<std::string> kAlice{"--radio", "A:Alice,ble"};

INSTANTIATE_TEST_SUITE_P(
    Cases, BleFailureTest,
    ::testing::Values(FailureCase{"NoDaemon",
                                  {},
                                  "",
                                  "123456",
                                  "",
                                  "no Bluetooth adapter found (is the Bluetooth service running?)",
                                  0},
                      FailureCase{"AdapterMissing",
                                  {"--radio", "A:Alice,ble", "--ble-adapter", "missing"},
                                  "",
                                  "123456",
                                  "",
                                  "no Bluetooth adapter found (is the Bluetooth service running?)",
                                  0},
                      FailureCase{"AdapterOff",
                                  {"--radio", "A:Alice,ble", "--ble-adapter", "off"},
                                  "",
                                  "123456",
                                  "",
                                  "the Bluetooth adapter 00:1A:7D:DA:71:13 is switched off",
                                  0},
                      FailureCase{"WrongPin", kAlice, "", "654321", "A",
                                  "pairing with MeshCore-Alice (ADDR) failed: wrong PIN", 1},
                      FailureCase{"NoPinGiven", kAlice, "", std::nullopt, "A",
                                  "pairing with MeshCore-Alice (ADDR) cancelled: no PIN given", 1},
                      FailureCase{"PairingRefused", kAlice, "fault A pair refuse", "123456", "A",
                                  "MeshCore-Alice (ADDR) refused pairing", 0},
                      FailureCase{"NoRadioInRange",
                                  {"--radio", "B:Bob,tcp=0"},
                                  "",
                                  "123456",
                                  "",
                                  "no MeshCore radio found by a Bluetooth scan of 5.0 s",
                                  0},
                      FailureCase{"UnknownAddress", kAlice, "", "123456", "C0:DE:5A:00:00:7F",
                                  "Bluetooth device C0:DE:5A:00:00:7F not found (scanned 5.0 s)", 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velkor::test
