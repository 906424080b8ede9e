// Who heard us and who is on the net, in the window, over the simulated mesh and real TCP: the
// repeater count on each sent line (live, per piece, grey when nobody sent it on), the Stations
// frame (newest first, counts, a click that calls the station), and reconnecting by itself after
// the radio went away. The window's timers run on a test clock.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <fstream>

#include "app/engine/radio_connection.h"
#include "app/panels/link_panel.h"
#include "app/panels/net_panel.h"
#include "app/panels/net_view.h"
#include "app/panels/rx_settings_panel.h"
#include "app/panels/send_row.h"
#include "app/panels/stations_panel.h"
#include "tests/app/app_fixture.h"
#include "tests/radio/link_sim.h"

namespace velkor::test {
namespace {

// Alice is the operator's radio; Bob and Carol are on the net; repeaters R1 (a7) and R2 (b2)
// hear everyone.
radiosim::SimConfig mesh_config() {
    using radiosim::parse_radio_def;
    radiosim::SimConfig cfg;
    cfg.airtime_ms = 2;
    cfg.repeat_delay_ms = 5;
    const auto cw = radiosim::secret_for_name("#cwnet");
    for (const char* def : {"A:Alice,tcp=0", "B:Bob,tcp=0", "C:Carol,tcp=0"}) {
        auto r = parse_radio_def(def);
        r.channels = {{2, "CWNet", cw}};
        cfg.radios.push_back(r);
    }
    cfg.repeaters = {radiosim::parse_repeater_def("R1,hash=a7"), radiosim::parse_repeater_def("R2,hash=b2")};
    return cfg;
}

class NetAwareness : public ::testing::Test {
public:
    NetAwareness() : sim(mesh_config()) { sim.start(); }
    ~NetAwareness() override {
        h.app.reset();
        sim.stop();
    }

    App& start(const std::string& extra = "") {
        std::ofstream f(h.folder.config());
        f << "{\"callsign\": \"K1ABC\", \"link\": \"MeshCore WiFi\", \"link_addr\": \"127.0.0.1:"
          << sim.tcp_port("A") << "\", \"channel\": \"CWNet\", \"rx_mode\": \"Both\"" << extra << "}";
        f.close();
        h.link_factory = [this](const LinkParams& p, NetLinkCallbacks cb) {
            ++links_built;
            return make_velkor_link(p, std::move(cb));
        };
        app = &h.build();
        EXPECT_TRUE(run_until([&] { return status().rfind("CONNECTED", 0) == 0; })) << status();
        return *app;
    }
    std::string status() { return app->link_panel().status_label()->text().toStdString(); }
    std::string net_text() { return app->net().view()->toPlainText().toStdString(); }
    bool run_until(const std::function<bool()>& until, std::chrono::milliseconds limit = 30s) {
        return h.run_until(until, limit);
    }
    void type_and_send(const std::string& text) {
        app->send_row().box()->setText(QString::fromStdString(text));
        QTest::keyClick(app->send_row().box(), Qt::Key_Return);
    }
    std::string mark(int line) {
        auto m = app->net().view()->sent_mark(line);
        return m ? m->text : std::string();
    }
    // Every piece handed over and answered by the radio.
    bool all_sent() {
        return run_until([&] { return app->tx_outstanding() == 0 && app->repeats().open() > 0; });
    }
    int alert_beeps() {
        int n = 0;
        for (const auto& p : h.player->played) n += p.tag == AudioTag::alert;
        return n;
    }

    radiosim::RadioSim sim;
    AppHarness h;
    App* app = nullptr;
    std::atomic<int> links_built{0};
};

TEST_F(NetAwareness, ASentLineCountsOneThenTwoRepeaters) {
    sim.must("repeater R2 hold");
    start();
    type_and_send("CQ CQ DE K1ABC");
    ASSERT_TRUE(run_until([&] { return mark(0) == "   (heard by 1 repeater)"; })) << net_text();
    auto m = app->net().view()->sent_mark(0);
    EXPECT_EQ(m->tooltip.rfind("Heard by 1 repeater so far:\na7  1 hop  SNR 7.25 dB  RSSI -85 dBm", 0), 0u)
        << m->tooltip;
    sim.must("repeater R2 release");
    ASSERT_TRUE(run_until([&] { return mark(0) == "   (heard by 2 repeaters)"; })) << net_text();
    m = app->net().view()->sent_mark(0);
    EXPECT_NE(m->tooltip.find("\nb2  1 hop"), std::string::npos) << m->tooltip;

    // After the window the count stays, no longer "so far"; a late copy changes nothing.
    h.run(60000);
    m = app->net().view()->sent_mark(0);
    EXPECT_EQ(m->text, "   (heard by 2 repeaters)");
    EXPECT_EQ(m->tooltip.rfind("Heard by 2 repeaters:\n", 0), 0u) << m->tooltip;
    EXPECT_EQ(app->repeats().open(), 0u);

    // The copies are neither traffic nor sound.
    const std::string log = net_text();
    for (std::size_t at = log.find("Alice: "); at != std::string::npos; at = log.find("Alice: ", at + 1))
        EXPECT_EQ(log.compare(at - 6, 6, "sent  "), 0) << log;
    EXPECT_TRUE(h.player->played.empty());
    EXPECT_EQ(app->stations_panel().rows(), 0);
}

TEST_F(NetAwareness, NobodyRepeatsTheGreyMarkComesAfterTheWindow) {
    sim.must("repeater R1 off");
    sim.must("repeater R2 off");
    start();
    type_and_send("QRZ");
    ASSERT_TRUE(all_sent());
    h.run(59000);
    EXPECT_EQ(mark(0), "") << "marked before the window ended";
    h.run(1000);
    auto m = app->net().view()->sent_mark(0);
    ASSERT_TRUE(m) << net_text();
    EXPECT_EQ(m->text, "   (not heard by a repeater)");
    EXPECT_EQ(m->colour, "#888888");
    EXPECT_NE(m->tooltip.find("direct range may still have heard it"), std::string::npos) << m->tooltip;
}

TEST_F(NetAwareness, TheSameTextSentAgainIsCountedOnItsOwnLine) {
    sim.must("repeater R2 hold");
    start();
    type_and_send("R");
    ASSERT_TRUE(run_until([&] { return mark(0) == "   (heard by 1 repeater)"; })) << net_text();
    sim.must("repeater R1 off");
    sim.must("repeater R2 off");
    // A second later, so that the radio stamps it anew: another transmission of the same text,
    // which nobody sends on.
    std::this_thread::sleep_for(1100ms);
    type_and_send("R");
    ASSERT_TRUE(run_until([&] { return app->tx_outstanding() == 0 && app->repeats().open() == 2; }));
    // R2's copy of the first "R" comes while the second line's window runs: it is the first's.
    sim.must("repeater R2 release");
    ASSERT_TRUE(run_until([&] { return mark(0) == "   (heard by 2 repeaters)"; })) << net_text();
    h.run(60000);
    EXPECT_EQ(mark(0), "   (heard by 2 repeaters)");
    EXPECT_EQ(mark(1), "   (not heard by a repeater)");
}

TEST_F(NetAwareness, ALongMessageIsCountedPieceByPiece) {
    sim.must("repeater R2 hold");
    start();
    type_and_send(numbered_words(300));
    ASSERT_TRUE(run_until([&] { return app->tx_outstanding() == 0; }));
    ASSERT_TRUE(run_until([&] { return !mark(2).empty(); })) << net_text();
    for (int line = 0; line < 3; ++line) EXPECT_EQ(mark(line), "   (heard by 1 repeater)") << line;
    EXPECT_EQ(mark(3), "");
    // R2 sends on only the first piece; the others keep their count.
    sim.must("repeater R2 release");
    sim.must("repeater R2 off");
    ASSERT_TRUE(run_until([&] {
        int twos = 0;
        for (int line = 0; line < 3; ++line) twos += mark(line) == "   (heard by 2 repeaters)";
        return twos == 3;
    })) << net_text();
}

TEST_F(NetAwareness, StationsNewestFirstWithCountsAndAClickCallsOne) {
    start();
    h.root->show();
    sim.must("send B 2 CQ DE BOB");
    ASSERT_TRUE(run_until([&] { return app->stations_panel().rows() == 1; }));
    sim.must("send C 2 BOB DE CAROL");
    ASSERT_TRUE(run_until([&] { return app->stations_panel().rows() == 2; }));
    sim.must("inject path=c3d4 CWNet W1AW QRZ?");
    ASSERT_TRUE(run_until([&] { return app->stations_panel().rows() == 3; }));
    h.run(30000);
    sim.must("send B 2 W1AW DE BOB");
    ASSERT_TRUE(run_until([&] { return app->stations_panel().row(0)[2] == "2"; }));

    auto& panel = app->stations_panel();
    ASSERT_EQ(panel.rows(), 3);
    // Cells: call, heard, messages, path, SNR, RSSI. The times go by the second, so a half-minute
    // old row may still say 29 s.
    EXPECT_EQ(panel.row(0), (std::vector<std::string>{"Bob", "just now", "2", "direct", "7.25", "-85"}));
    const auto w1aw = panel.row(1);
    EXPECT_EQ(w1aw[0], "W1AW");
    EXPECT_TRUE(w1aw[1] == "29 s ago" || w1aw[1] == "30 s ago") << w1aw[1];
    EXPECT_EQ(w1aw[2], "1");
    EXPECT_EQ(w1aw[3], "2 hops");
    EXPECT_EQ(panel.row(2)[0], "Carol");
    EXPECT_EQ(panel.row(2)[2], "1");
    // The times move on by themselves.
    h.run(100000);
    EXPECT_EQ(panel.row(0)[1], "1 min ago");
    EXPECT_EQ(panel.row(1)[1], "2 min ago");

    // A click puts the call after what the box holds, keyed or typed text kept.
    app->send_row().box()->setText("QRL?");
    QTreeWidget* tree = panel.tree();
    const QRect r = tree->visualItemRect(tree->topLevelItem(1));
    ASSERT_TRUE(r.isValid());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(app->send_row().text(), "QRL? W1AW DE K1ABC ");
    app->send_row().box()->setText("");
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(tree->topLevelItem(0)).center());
    EXPECT_EQ(app->send_row().text(), "Bob DE K1ABC ");

    // The box in RX Settings hides the frame, and the choice is kept.
    app->net().stations_box()->click();
    EXPECT_FALSE(panel.isVisible());
    app->close();
    std::ifstream f(h.folder.config());
    const std::string saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("\"stations_panel\": false"), std::string::npos) << saved;
}

TEST_F(NetAwareness, ReconnectsByItselfWhenTheRadioIsBack) {
    start(", \"reconnect\": true");
    EXPECT_TRUE(app->link_panel().reconnect_box()->isChecked());
    ASSERT_EQ(links_built.load(), 1);
    sim.must("fault A away on");
    ASSERT_TRUE(run_until([&] { return status().find("- next try in 5 s") != std::string::npos; }))
        << status();
    EXPECT_EQ(status().rfind("CONNECTION LOST (the radio closed the connection)", 0), 0u) << status();
    EXPECT_TRUE(app->radio().alert_on());
    EXPECT_EQ(app->link_panel().connect_button()->text(), QStringLiteral("DISCONNECT"));
    const long long lost_at = h.sched->now_ms;
    bool back = false;
    ASSERT_TRUE(run_until([&] {
        if (!back && h.sched->now_ms - lost_at >= 12000) {
            sim.must("fault A away off");
            back = true;
        }
        return status().rfind("CONNECTED", 0) == 0;
    })) << status();
    EXPECT_TRUE(back);
    EXPECT_GE(links_built.load(), 2);
    EXPECT_EQ(status(), "CONNECTED as Alice on 'CWNet'  (others see you as Alice)");
    EXPECT_FALSE(app->radio().alert_on());
    EXPECT_EQ(alert_beeps(), 1);
    EXPECT_EQ(app->link_panel().connect_button()->text(), QStringLiteral("DISCONNECT"));
    EXPECT_NE(net_text().find("CONNECTION LOST - the radio closed the connection\n"), std::string::npos)
        << net_text();
    // The Net log's last line says the link is back.
    const std::string log = net_text(), back_line = "  CONNECTED as Alice on 'CWNet'\n";
    ASSERT_GE(log.size(), back_line.size());
    EXPECT_EQ(log.substr(log.size() - back_line.size()), back_line) << log;
}

TEST_F(NetAwareness, DisconnectStopsTheTries) {
    start(", \"reconnect\": true");
    sim.must("fault A away on");
    ASSERT_TRUE(run_until([&] { return status().find("- next try in") != std::string::npos; })) << status();
    QTest::mouseClick(app->link_panel().connect_button(), Qt::LeftButton);
    EXPECT_EQ(status(), "Not connected");
    EXPECT_FALSE(app->radio().reconnecting());
    sim.must("fault A away off");
    h.run(120000);
    EXPECT_EQ(links_built.load(), 1);
    EXPECT_EQ(status(), "Not connected");
    EXPECT_EQ(app->link_panel().connect_button()->text(), QStringLiteral("CONNECT"));
}

}  // namespace
}  // namespace velkor::test
