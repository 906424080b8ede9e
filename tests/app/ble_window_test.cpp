// The terminal with a Bluetooth LE radio, as an operator meets it: the real window (offscreen)
// with its real CW net link, through Qt Bluetooth's D-Bus backend to the simulator's Bluetooth
// face on a private bus. The link choice "MeshCore BLE" with the address left empty finds the
// radio by a scan at start-up, asks for its PIN, hears and sends on the channel and shows the
// loss; with two radios in range the operator chooses, and the choice is kept in the address.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <fstream>
#include <iterator>

#include "app/panels/link_panel.h"
#include "app/panels/net_panel.h"
#include "app/panels/net_view.h"
#include "app/panels/send_row.h"
#include "radio/mesh_link.h"
#include "tests/app/app_fixture.h"
#include "tests/radio/ble_bus.h"
#include "tests/radio/ble_bus_environment.h"
#include "tests/radio/link_sim.h"

namespace velkor::test {
namespace {

using namespace std::chrono_literals;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new BleBusEnvironment);

class BleWindow : public ::testing::Test {
protected:
    void start_sim(const std::vector<std::string>& args) {
        sim.emplace(VELKOR_RADIO_SIM_EXE, BleBusEnvironment::bus()->address(), args);
    }
    void write_config(const std::string& address) {
        std::ofstream(h.folder.config()) << "{\"link\": \"MeshCore BLE\", \"link_addr\": \"" << address
                                         << "\", \"channel\": \"CWNet\", \"rx_mode\": \"Both\"}";
    }
    std::string status() { return app->link_panel().status_label()->text().toStdString(); }
    std::string net_text() { return app->net().view()->toPlainText().toStdString(); }
    bool status_starts(const std::string& start, std::chrono::milliseconds limit) {
        return h.run_until([&] { return status().rfind(start, 0) == 0; }, limit);
    }
    bool shown(const std::string& kind, const std::string& text) {
        for (const auto& b : h.boxes.shown)
            if (b.kind == kind && b.text.find(text) != std::string::npos) return true;
        return false;
    }
    std::string saved_config() {
        std::ifstream f(h.folder.config());
        return {std::istreambuf_iterator<char>(f), {}};
    }

    void TearDown() override {
        h.app.reset();
        if (sim) {
            EXPECT_TRUE(sim->stop()) << sim->joined();
        }
    }

    std::optional<SimProcess> sim;
    AppHarness h;
    App* app = nullptr;
};

TEST_F(BleWindow, FindsTheRadioByAScanAtStartHearsSendsAndShowsTheLoss) {
    start_sim({"--radio", "A:Alice,ble", "--radio", "B:Bob,tcp=0", "--channel", "*:2:CWNet", "--airtime", "2",
               "--repeat-delay", "5"});
    const std::string alice = sim->address("A");
    Lines at_b;
    NetLinkCallbacks cb;
    cb.on_message = [&](const NetMessage& m) { at_b.add(m.sender + "|" + m.text); };
    MeshCoreParams p;
    p.tcp_host = "127.0.0.1";
    p.tcp_port = Value(sim->tcp_port("B"));
    p.channel_name = "CWNet";
    VelkorTransport bob(cb, p);
    bob.start();

    write_config("");
    h.boxes.secret = "123456";
    app = &h.build();
    EXPECT_EQ(app->link_panel().link_choice(), LinkChoice::MeshCoreBle);
    ASSERT_TRUE(status_starts("Connecting to the radio a Bluetooth scan finds", 5s)) << status();
    ASSERT_TRUE(status_starts("CONNECTED", 60s)) << status() << "\n" << sim->joined();
    EXPECT_EQ(status(), "CONNECTED as Alice on 'CWNet'  (others see you as Alice)");
    EXPECT_TRUE(shown("secret", "Pairing with MeshCore-Alice (" + alice + ")"));
    EXPECT_TRUE(sim->saw("[A] ble paired"));
    // With one radio in range the field stays as the operator left it.
    EXPECT_EQ(app->link_panel().address(), "");

    ASSERT_TRUE(sim->command("inject CWNet W1AW QRZ?"));
    ASSERT_TRUE(h.run_until([&] { return net_text().find("W1AW: QRZ?") != std::string::npos; }))
        << net_text();

    app->send_row().box()->setText(QStringLiteral("CQ DE ALICE"));
    QTest::keyClick(app->send_row().box(), Qt::Key_Return);
    ASSERT_TRUE(h.run_until([&] { return at_b.contains("Alice|CQ DE ALICE"); }));
    EXPECT_TRUE(sim->saw("[A] rx ble SEND_CHANNEL_TXT_MSG"));

    ASSERT_TRUE(sim->command("fault A drop"));
    ASSERT_TRUE(status_starts("CONNECTION LOST", 20s)) << status();
    EXPECT_NE(status().find("the Bluetooth connection to the radio dropped"), std::string::npos) << status();
    EXPECT_NE(net_text().find("CONNECTION LOST - the Bluetooth connection to the radio dropped"),
              std::string::npos);
    bob.stop();
}

TEST_F(BleWindow, TwoRadiosInRangeAreOfferedAndTheChosenAddressIsKept) {
    start_sim({"--radio", "A:Alice,ble", "--radio", "B:Bob,ble", "--channel", "*:2:CWNet"});
    const std::string bob = sim->address("B");
    write_config("");
    h.boxes.secret = "123456";
    h.boxes.choice = 1;
    app = &h.build();
    ASSERT_TRUE(status_starts("CONNECTED", 60s)) << status() << "\n" << sim->joined();
    EXPECT_EQ(status(), "CONNECTED as Bob on 'CWNet'  (others see you as Bob)");
    ASSERT_EQ(h.boxes.choice_items.size(), 2u);
    EXPECT_NE(h.boxes.choice_items[0].find("MeshCore-Alice   " + sim->address("A")), std::string::npos);
    EXPECT_NE(h.boxes.choice_items[1].find("MeshCore-Bob   " + bob), std::string::npos);
    EXPECT_EQ(app->link_panel().address(), bob);
    EXPECT_NE(saved_config().find("\"link_addr\": \"" + bob + "\""), std::string::npos) << saved_config();
    EXPECT_TRUE(sim->saw("[B] ble paired"));
}

TEST_F(BleWindow, AWrongPinIsAClearFailureAndNothingIsKept) {
    start_sim({"--radio", "A:Alice,ble", "--channel", "*:2:CWNet"});
    const std::string alice = sim->address("A");
    write_config(alice);
    h.boxes.secret = "654321";
    app = &h.build();
    ASSERT_TRUE(status_starts("Connect failed", 60s)) << status();
    EXPECT_EQ(status(), "Connect failed: pairing with MeshCore-Alice (" + alice + ") failed: wrong PIN");
    // The PIN is in no box and not in the settings.
    for (const auto& b : h.boxes.shown) EXPECT_EQ(b.text.find("654321"), std::string::npos) << b.text;
    EXPECT_EQ(saved_config().find("654321"), std::string::npos);
    EXPECT_FALSE(sim->saw("[A] ble paired", 0ms));
}

}  // namespace
}  // namespace velkor::test
