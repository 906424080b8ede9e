// The terminal with its radio link end to end (offscreen window, test clock for the window's
// timers, the real CW net link against the simulated radio): the connect at start-up, a message
// from another station in the Net log and played, typed messages paced out and received whole,
// SET RADIO NAME, a lost link and CONNECT again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "app/link_panel.h"
#include "app/local_time.h"
#include "app/net_panel.h"
#include "app/net_view.h"
#include "app/radio_connection.h"
#include "app/send_row.h"
#include "common/unicode.h"
#include "radio/mesh_link.h"
#include "radio/meshcore/byte_io.h"
#include "tests/app/app_fixture.h"
#include "tests/radio/link_sim.h"
#include "tools/radio_sim/sim_identity.h"

namespace velkor::test {
namespace {

class RadioWindow : public ::testing::Test {
protected:
    void write_config(const std::string& extra = "") {
        std::ofstream f(h.folder.config());
        f << "{\"link\": \"MeshCore WiFi\", \"link_addr\": \"127.0.0.1:" << s.port("A")
          << "\", \"channel\": \"CWNet\", \"rx_mode\": \"Both\"" << extra << "}";
    }
    std::string status() { return app->link_panel().status_label()->text().toStdString(); }
    // Lets the window's timers run in 20 ms steps until `until` holds (bounded).
    bool run_until(const std::function<bool()>& until, std::chrono::milliseconds limit = 30s) {
        return eventually(
            [&] {
                h.run(20);
                return until();
            },
            limit);
    }
    std::string net_text() { return app->net().view()->toPlainText().toStdString(); }
    App& start() {
        write_config();
        app = &h.build();
        EXPECT_TRUE(run_until([&] { return status().rfind("CONNECTED", 0) == 0; })) << status();
        return *app;
    }
    void type_and_send(const std::string& text) {
        app->send_row().box()->setText(QString::fromStdString(text));
        QTest::keyClick(app->send_row().box(), Qt::Key_Return);
    }

    LinkSim s;
    AppHarness h;
    App* app = nullptr;
};

TEST_F(RadioWindow, ConnectsAtStartAndHearsTheNet) {
    write_config();
    app = &h.build();
    EXPECT_TRUE(app->auto_connecting());
    h.run(500);
    EXPECT_EQ(status(), "Connecting to 127.0.0.1:" + s.port("A") + " ...");
    ASSERT_TRUE(run_until([&] { return status().rfind("CONNECTED", 0) == 0; })) << status();
    EXPECT_EQ(status(), "CONNECTED as Alice on 'CWNet'  (others see you as Alice)");
    EXPECT_EQ(app->link_panel().connect_button()->text(), QStringLiteral("DISCONNECT"));
    EXPECT_TRUE(app->link_panel().name_button()->isEnabled());

    s.sim.must("send B 2 K1ABC DE BOB");  // the other radio's operator sends on CWNet
    ASSERT_TRUE(run_until([&] { return net_text().find("Bob: K1ABC DE BOB") != std::string::npos; }));
    ASSERT_FALSE(h.player->played.empty());
    EXPECT_EQ(h.player->played.back().text, "K1ABC DE BOB");
    EXPECT_EQ(h.player->played.back().tag, "rx");
}

TEST_F(RadioWindow, TypedMessagesArriveWholeAtTheOtherStation) {
    // A 31-byte node name leaves 122 bytes of a channel message for the text: 130-character
    // pieces are cut once more.
    const std::string name31 = "W1ABCDEFGHIJKLMNOPQRSTUVWXYZ012";
    s.sim.must("set A name " + name31);
    Lines at_b;
    NetLinkCallbacks cb;
    cb.on_message = [&](const NetMessage& m) { at_b.add(m.sender + "|" + m.text); };
    MeshCoreParams p;
    p.tcp_host = "127.0.0.1";
    p.tcp_port = Value(s.port("B"));
    p.channel_name = "CWNet";
    VelkorTransport b(cb, p);
    b.start();
    start();

    std::string words;
    for (int i = 0; words.size() < 300; ++i)
        words += (i ? " " : "") + std::string("WORD") + std::to_string(i);
    type_and_send(words);
    ASSERT_TRUE(run_until([&] { return app->tx_outstanding() == 0; }));
    std::string joined;
    ASSERT_TRUE(eventually([&] {
        joined.clear();
        for (const auto& l : at_b.all()) {
            EXPECT_EQ(l.rfind(name31 + "|", 0), 0u) << l;
            joined += (joined.empty() ? "" : " ") + l.substr(name31.size() + 1);
        }
        return joined.size() >= words.size();
    }));
    EXPECT_EQ(joined, words);
    for (const auto& l : at_b.all()) EXPECT_LE(l.size() - name31.size() - 1, 122u) << l;
    EXPECT_GE(at_b.size(), 3u);
}

TEST_F(RadioWindow, SetRadioNameRenamesTheRadio) {
    start();
    app->link_panel().call_field()->setText("w1aw");
    QTest::mouseClick(app->link_panel().name_button(), Qt::LeftButton);
    ASSERT_TRUE(run_until([&] { return net_text().find("Radio renamed to W1AW") != std::string::npos; }));
    EXPECT_EQ(s.sim.snapshot("A").name, "W1AW");
    EXPECT_EQ(status(), "CONNECTED as W1AW on 'CWNet'  (others see you as W1AW)");
    ASSERT_FALSE(h.boxes.shown.empty());
    EXPECT_EQ(h.boxes.shown.back().kind, "question");
}

TEST_F(RadioWindow, ALostLinkAlertsAndComesBackWithConnect) {
    start();
    s.sim.drop("A");
    ASSERT_TRUE(run_until([&] { return status().rfind("CONNECTION LOST", 0) == 0; }));
    EXPECT_EQ(status(), "CONNECTION LOST (radio disconnected (tcp_disconnect)) - press CONNECT");
    EXPECT_NE(net_text().find("CONNECTION LOST - radio disconnected (tcp_disconnect)"), std::string::npos);
    ASSERT_FALSE(h.player->played.empty());
    EXPECT_EQ(h.player->played.back().text, "EEE");
    EXPECT_EQ(h.player->played.back().tag, "alert");
    EXPECT_TRUE(app->radio().alert_on());

    QTest::mouseClick(app->link_panel().connect_button(), Qt::LeftButton);
    EXPECT_FALSE(app->radio().alert_on());
    ASSERT_TRUE(run_until([&] { return status().rfind("CONNECTED", 0) == 0; })) << status();
    EXPECT_EQ(h.player->stops.back(), "alert");
}

// A point on the third character of the text carrying a Net log property (a message's body, a
// sent line) in the viewport.
QPoint text_point(App& app, int property, int value) {
    QTextDocument* doc = app.net().view()->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QVariant v = it.fragment().charFormat().property(property);
            if (v.isValid() && v.toInt() == value) {
                QTextCursor c(doc);
                c.setPosition(it.fragment().position() + 2);
                return app.net().view()->cursorRect(c).center();
            }
        }
    ADD_FAILURE() << "no text with property " << property << " = " << value;
    return {};
}

// Messages the radio queued while the terminal was away: shown at connect with the sender's time,
// marked, and not played until double-clicked; a direct message among them is marked as one.
TEST_F(RadioWindow, TrafficFromBeforeTheConnectIsShownNotPlayed) {
    const auto stamp = static_cast<std::uint32_t>(std::time(nullptr)) - 90;
    s.sim.inject("CWNet", "K1ABC", "WHILE AWAY", stamp);
    ASSERT_TRUE(eventually([&] { return s.sim.snapshot("A").queued == 1; }));  // after its air time
    s.sim.must("direct ts=" + std::to_string(stamp + 1) + " A B PSE QSL");
    ASSERT_TRUE(eventually([&] { return s.sim.snapshot("A").queued == 2; }));
    start();
    ASSERT_TRUE(run_until([&] { return net_text().find("PSE QSL") != std::string::npos; })) << net_text();
    EXPECT_NE(net_text().find(clock_hms_of(stamp) + "  K1ABC: WHILE AWAY   (earlier traffic)\n"),
              std::string::npos)
        << net_text();
    const radiosim::Identity bob_radio("B");
    EXPECT_NE(net_text().find(meshcore::to_hex(meshcore::ByteSpan(bob_radio.public_key().data(), 6)) +
                              ": PSE QSL   (direct message)\n"),
              std::string::npos)
        << net_text();
    EXPECT_TRUE(h.player->played.empty());

    QApplication::processEvents();
    QTest::mouseDClick(app->net().view()->viewport(), Qt::LeftButton, {},
                       text_point(*app, NetView::MSG_PROPERTY, 0));
    ASSERT_FALSE(h.player->played.empty());
    EXPECT_EQ(h.player->played.back().text, "WHILE AWAY");
}

struct RefusalCase {
    std::string name;
    std::string fault;   // the simulated radio's fault switch
    std::string reason;  // as the "[MESH]" line gives it
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class PieceNotSent : public RadioWindow, public ::testing::WithParamInterface<RefusalCase> {};

// A piece the radio does not take is marked on its sent line and in one "[MESH]" line; a double
// click on that line puts its text back after what the send box holds. A piece the radio took
// stays a plain sent line.
TEST_P(PieceNotSent, IsMarkedAndCanBeSentAgain) {
    const auto& c = GetParam();
    start();
    ::testing::internal::CaptureStdout();
    type_and_send("FIRST GOES OUT");
    ASSERT_TRUE(
        run_until([&] { return s.sim.wait_for_log("rx tcp SEND_CHANNEL_TXT_MSG", 0ms).has_value(); }));
    s.sim.must(c.fault);
    type_and_send("SECOND STAYS HERE");
    const bool marked = run_until([&] { return net_text().find("(not sent)") != std::string::npos; });
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(marked) << net_text();
    EXPECT_NE(net_text().find("sent  Alice: FIRST GOES OUT\n"), std::string::npos) << net_text();
    EXPECT_NE(net_text().find("sent  Alice: SECOND STAYS HERE   (not sent)\n"), std::string::npos)
        << net_text();
    EXPECT_NE(out.find("[MESH] NOT SENT (" + c.reason + "): SECOND STAYS HERE\n"), std::string::npos) << out;
    std::size_t mesh_lines = 0;
    for (std::size_t p = out.find("[MESH] NOT SENT"); p != std::string::npos;
         p = out.find("[MESH] NOT SENT", p + 1))
        ++mesh_lines;
    EXPECT_EQ(mesh_lines, 1u) << out;

    QWidget* vp = app->net().view()->viewport();
    app->send_row().box()->setText("QRZ");
    QApplication::processEvents();
    QTest::mouseDClick(vp, Qt::LeftButton, {},
                       text_point(*app, NetView::SENT_PROPERTY, 0));  // went out: nothing
    EXPECT_EQ(app->send_row().text(), "QRZ");
    QTest::mouseDClick(vp, Qt::LeftButton, {}, text_point(*app, NetView::SENT_PROPERTY, 1));
    EXPECT_EQ(app->send_row().text(), "QRZ SECOND STAYS HERE");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PieceNotSent,
    ::testing::Values(RefusalCase{"Refused", "fault A send refuse", "radio refused (ERR_CODE_NOT_FOUND)"},
                      RefusalCase{"NoAnswer", "fault A mute on", "no answer from the radio"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velkor::test
