// The terminal with its radio link end to end (offscreen window, test clock for the window's
// timers, the real CW net link against the simulated radio): the connect at start-up, a message
// from another station in the Net log and played, typed messages paced out and received whole,
// SET RADIO NAME (also on a radio slow to write its flash, and with the link lost while the
// question is open), a lost link and CONNECT again, a stale loss report, boxes that leave the
// pump running, and closing while the radio does not answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>

#include "app/engine/radio_connection.h"
#include "app/panels/link_panel.h"
#include "app/panels/net_panel.h"
#include "app/panels/net_view.h"
#include "app/panels/send_row.h"
#include "app/system/clock_text.h"
#include "common/unicode.h"
#include "radio/mesh_link.h"
#include "radio/meshcore/byte_io.h"
#include "tests/app/app_fixture.h"
#include "tests/radio/link_sim.h"
#include "tools/radio_sim/sim_identity.h"

namespace velkor::test {
namespace {

// The real link, watched: which blocking call was under way when stop() came, and whether a
// loss report is held back (to be handed over later, as a slow stop would).
class WatchedLink : public RadioLink {
public:
    explicit WatchedLink(std::shared_ptr<RadioLink> real) : real_(std::move(real)) {}
    std::string node_name() const override { return real_->node_name(); }
    void send(const std::string& text, SendDone done) override { real_->send(text, std::move(done)); }
    void set_raw_debug(bool on) override { real_->set_raw_debug(on); }
    std::string channel_name() const override { return real_->channel_name(); }
    std::string channel_label() const override { return real_->channel_label(); }
    std::string channel_problem() const override { return real_->channel_problem(); }
    void start() override {
        In in(in_start);
        real_->start();
    }
    bool ping() override {
        In in(in_ping);
        return real_->ping();
    }
    std::pair<bool, std::string> set_name(const std::string& name) override {
        In in(in_set_name);
        return real_->set_name(name);
    }
    void stop() override {
        if (in_start) stopped_start = true;
        if (in_ping) stopped_ping = true;
        if (in_set_name) stopped_set_name = true;
        real_->stop();
    }

    std::atomic<bool> in_start{false}, in_ping{false}, in_set_name{false};
    std::atomic<bool> stopped_start{false}, stopped_ping{false}, stopped_set_name{false};

private:
    struct In {
        explicit In(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~In() { flag = false; }
        std::atomic<bool>& flag;
    };
    std::shared_ptr<RadioLink> real_;
};

// Builds real links for the window, watched; loss reports pass unless held.
class WatchedLinks {
public:
    LinkFactory factory() {
        return [this](const LinkParams& p, NetLinkCallbacks cb) {
            auto lost = cb.on_lost;
            cb.on_lost = [this, lost](const std::string& reason) {
                std::lock_guard lock(mu_);
                if (hold_losses) {
                    held_.push_back([lost, reason] { lost(reason); });
                    return;
                }
                lost(reason);
            };
            auto link = std::make_shared<WatchedLink>(make_velkor_link(p, std::move(cb)));
            std::lock_guard lock(mu_);
            links_.push_back(link);
            return link;
        };
    }
    std::shared_ptr<WatchedLink> last() {
        std::lock_guard lock(mu_);
        return links_.empty() ? nullptr : links_.back();
    }
    std::size_t held() {
        std::lock_guard lock(mu_);
        return held_.size();
    }
    void release_held() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(mu_);
            now.swap(held_);
        }
        for (auto& f : now) f();
    }
    bool hold_losses = false;

private:
    std::mutex mu_;
    std::vector<std::shared_ptr<WatchedLink>> links_;
    std::vector<std::function<void()>> held_;
};

class RadioWindow : public ::testing::Test {
public:
    void write_config(const std::string& extra = "", const std::string& channel = "CWNet") {
        std::ofstream f(h.folder.config());
        f << "{\"link\": \"MeshCore WiFi\", \"link_addr\": \"127.0.0.1:" << s.port("A")
          << "\", \"channel\": \"" << channel << "\", \"rx_mode\": \"Both\"" << extra << "}";
    }
    std::string status() { return app->link_panel().status_label()->text().toStdString(); }
    // Lets the window's timers run in 20 ms steps until `until` holds (bounded).
    bool run_until(const std::function<bool()>& until, std::chrono::milliseconds limit = 30s) {
        return h.run_until(until, limit);
    }
    std::string net_text() { return app->net().view()->toPlainText().toStdString(); }
    // As run_until, with the window's clock kept near the real one (for what the radio times).
    bool run_paced_until(const std::function<bool()>& until, std::chrono::milliseconds limit = 30s) {
        return eventually(
            [&] {
                h.run(20);
                std::this_thread::sleep_for(18ms);
                return until();
            },
            limit);
    }
    void click_set_radio_name(const std::string& call) {
        app->link_panel().call_field()->setText(QString::fromStdString(call));
        QTest::mouseClick(app->link_panel().name_button(), Qt::LeftButton);
    }
    App& start() {
        write_config();
        h.link_factory = links.factory();
        app = &h.build();
        EXPECT_TRUE(run_until([&] { return status().rfind("CONNECTED", 0) == 0; })) << status();
        return *app;
    }
    void type_and_send(const std::string& text) {
        app->send_row().box()->setText(QString::fromStdString(text));
        QTest::keyClick(app->send_row().box(), Qt::Key_Return);
    }

    LinkSim s;
    WatchedLinks links;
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
    EXPECT_EQ(h.player->played.back().tag, AudioTag::rx);
}

// The radio's name is whatever it was given, by anyone: the status line shows it as the letters
// it is, never as markup.
TEST_F(RadioWindow, TheStatusLineShowsTheRadiosNameAsPlainText) {
    const std::string name = "<h2>PIN is 000000</h2>";
    s.sim.must("set A name " + name);
    start();
    EXPECT_EQ(status(), "CONNECTED as " + name + " on 'CWNet'  (others see you as " + name + ")");
    EXPECT_EQ(app->link_panel().status_label()->textFormat(), Qt::PlainText);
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

    const std::string words = numbered_words(300);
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
    h.boxes.hold_questions = true;
    click_set_radio_name("w1aw");
    ASSERT_EQ(h.boxes.answer_held(true), 1u);
    ASSERT_TRUE(run_until([&] { return net_text().find("Radio renamed to W1AW") != std::string::npos; }));
    EXPECT_EQ(s.sim.snapshot("A").name, "W1AW");
    EXPECT_EQ(status(), "CONNECTED as W1AW on 'CWNet'  (others see you as W1AW)");
    ASSERT_FALSE(h.boxes.shown.empty());
    EXPECT_EQ(h.boxes.shown.back().kind, "question");
}

// The radio keeps 31 bytes of a name: the question says what it will keep, and that is what the
// radio is given and the others see.
TEST_F(RadioWindow, ANameLongerThanTheRadioKeepsIsCutBeforeTheQuestion) {
    start();
    const std::string call = "W1ABC/PORTABLE/MARITIME-MOBILE/NET-CONTROL";
    const std::string kept = call.substr(0, 31);
    h.boxes.hold_questions = true;
    click_set_radio_name(call);
    ASSERT_EQ(h.boxes.held(), 1u);
    const std::string question = h.boxes.shown.back().text;
    EXPECT_EQ(question, "Rename radio \"Alice\" to \"" + kept +
                            "\"?\n\nThe radio keeps at most 31 bytes of a name: \"" + call +
                            "\" is cut to \"" + kept + "\".\n\nOther stations will see you as " + kept +
                            ".  The radio keeps this name until it is changed again.");
    ASSERT_EQ(h.boxes.answer_held(true), 1u);
    ASSERT_TRUE(run_until([&] { return net_text().find("Radio renamed to " + kept) != std::string::npos; }))
        << net_text();
    EXPECT_EQ(s.sim.snapshot("A").name, kept);
    EXPECT_EQ(status(), "CONNECTED as " + kept + " on 'CWNet'  (others see you as " + kept + ")");
}

// The address and channel hold what the link was made with: they cannot be edited while it is
// being made or held, and are free again once it is dropped.
TEST_F(RadioWindow, TheLinkFieldsAreLockedWhileTheLinkIsBeingMadeOrHeld) {
    write_config();
    h.link_factory = links.factory();
    app = &h.build();
    QLineEdit* addr = app->link_panel().address_field();
    QLineEdit* chan = app->link_panel().channel_field();
    EXPECT_TRUE(addr->isEnabled());
    EXPECT_TRUE(chan->isEnabled());
    h.run(500);
    ASSERT_EQ(status(), "Connecting to 127.0.0.1:" + s.port("A") + " ...");
    EXPECT_FALSE(addr->isEnabled());
    EXPECT_FALSE(chan->isEnabled());
    ASSERT_TRUE(run_until([&] { return status().rfind("CONNECTED", 0) == 0; })) << status();
    EXPECT_FALSE(addr->isEnabled());
    EXPECT_FALSE(chan->isEnabled());
    // What is typed at them goes nowhere: the file keeps what the link uses.
    QTest::keyClicks(chan, "X");
    QTest::keyClicks(addr, "9");
    app->settings_changed();
    std::ifstream f(h.folder.config());
    const std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(file.find("\"link_addr\": \"127.0.0.1:" + s.port("A") + "\","), std::string::npos) << file;
    EXPECT_NE(file.find("\"channel\": \"CWNet\","), std::string::npos) << file;
    QTest::mouseClick(app->link_panel().connect_button(), Qt::LeftButton);  // DISCONNECT
    EXPECT_EQ(status(), "Not connected");
    EXPECT_TRUE(addr->isEnabled());
    EXPECT_TRUE(chan->isEnabled());
}

TEST_F(RadioWindow, ARenameAnsweredAfterTheLinkWasLostIsNotStarted) {
    start();
    h.boxes.hold_questions = true;
    click_set_radio_name("w1aw");
    ASSERT_EQ(h.boxes.held(), 1u);
    // The question is open; the pump runs on and handles the radio hanging up.
    s.sim.drop("A");
    ASSERT_TRUE(run_until([&] { return status().rfind("CONNECTION LOST", 0) == 0; })) << status();
    ASSERT_EQ(h.boxes.answer_held(true), 1u);
    h.run(100);
    EXPECT_NE(net_text().find("NOT RENAMED - the link to the radio was lost.  Press CONNECT first."),
              std::string::npos)
        << net_text();
    EXPECT_FALSE(app->link_panel().name_button()->isEnabled());
    EXPECT_EQ(s.sim.snapshot("A").name, "Alice");
}

TEST_F(RadioWindow, ARadioSlowToWriteItsFlashIsRenamedAllTheSame) {
    start();
    // The write outlasts the client's own wait for the reply (5 s) and three checks of the
    // name at the usual 1 s; the radio completes it.
    s.sim.slow_flash("A", 8500);
    click_set_radio_name("w1aw");
    ASSERT_TRUE(run_paced_until([&] {
        return net_text().find("Radio renamed to W1AW") != std::string::npos || h.boxes.shown.size() > 1;
    }));
    ASSERT_EQ(h.boxes.shown.size(), 1u) << h.boxes.shown.back().text;  // the question only
    EXPECT_EQ(h.boxes.shown[0].kind, "question");
    EXPECT_NE(net_text().find("Radio renamed to W1AW"), std::string::npos);
    EXPECT_EQ(status(), "CONNECTED as W1AW on 'CWNet'  (others see you as W1AW)");
    EXPECT_EQ(app->radio().link()->node_name(), "W1AW");
    EXPECT_EQ(s.sim.snapshot("A").name, "W1AW");
}

TEST_F(RadioWindow, ALossReportOfAnOldLinkLeavesTheNewOneUp) {
    start();
    auto old_link = links.last();
    // DISCONNECT stops the link on a worker; its report of the hang-up ("manual_disconnect")
    // comes only after the next link is up, as it would from a stop that takes long.
    links.hold_losses = true;
    QTest::mouseClick(app->link_panel().connect_button(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return links.held() == 1; }));
    links.hold_losses = false;
    QTest::mouseClick(app->link_panel().connect_button(), Qt::LeftButton);
    ASSERT_TRUE(run_until([&] { return status().rfind("CONNECTED", 0) == 0; })) << status();
    ASSERT_NE(links.last(), old_link);
    links.release_held();
    h.run(200);
    EXPECT_EQ(status(), "CONNECTED as Alice on 'CWNet'  (others see you as Alice)");
    EXPECT_EQ(app->radio().link(), links.last());
    EXPECT_FALSE(app->radio().alert_on());
    EXPECT_EQ(net_text().find("CONNECTION LOST"), std::string::npos);
}

// A radio that stops answering: the status line says so as soon as a piece or a health beat goes
// unanswered (in the warning colour, without the alert), and is itself again once the radio
// answers; the loss still waits for the second missed beat in a row, and says why.
TEST_F(RadioWindow, ARadioThatStopsAnsweringIsShownAtOnceAndLostAtTheSecondMissedBeat) {
    start();
    const std::string connected = "CONNECTED as Alice on 'CWNet'  (others see you as Alice)";
    const std::string silent = "CONNECTED as Alice - radio not answering";
    s.sim.must("fault A mute on");
    type_and_send("ARE YOU THERE");
    ASSERT_TRUE(run_until([&] { return status() == silent; })) << status();
    EXPECT_EQ(app->link_panel().status_colour(), QStringLiteral("#c06000"));
    EXPECT_FALSE(app->radio().alert_on());
    EXPECT_EQ(app->link_panel().connect_button()->text(), QStringLiteral("DISCONNECT"));
    ASSERT_TRUE(run_until([&] { return net_text().find("(not sent)") != std::string::npos; })) << net_text();

    // The radio answers the next beat.
    s.sim.must("fault A mute off");
    h.run(30000);
    ASSERT_TRUE(run_until([&] { return status() == connected; })) << status();
    ASSERT_TRUE(run_until([&] { return !app->radio().health_busy(); }));
    EXPECT_EQ(app->radio().health_fails(), 0);
    EXPECT_EQ(app->link_panel().status_colour(), QStringLiteral("#2a7a3a"));

    ::testing::internal::CaptureStdout();
    s.sim.must("fault A mute on");
    h.run(30000);
    ASSERT_TRUE(run_until([&] { return !app->radio().health_busy() && app->radio().health_fails() == 1; }));
    EXPECT_EQ(status(), silent);
    EXPECT_FALSE(app->radio().alert_on());
    h.run(30000);
    const bool lost = run_until([&] { return status().rfind("CONNECTION LOST", 0) == 0; });
    // The old link is stopped on a worker: its lines are in once it has ended.
    const bool stopped = run_until([&] { return app->radio().workers_running() == 0; });
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(lost) << status();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(status(), "CONNECTION LOST (radio stopped answering) - press CONNECT");
    EXPECT_TRUE(app->radio().alert_on());
    EXPECT_NE(net_text().find("CONNECTION LOST - radio stopped answering\n"), std::string::npos)
        << net_text();
    // The console's last word on the loss is its reason; the link's own stop is no loss.
    EXPECT_NE(out.find("[MESH] health check missed (2 of 2)\n[MESH] LOST: radio stopped answering\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("LOST:"), out.rfind("LOST:")) << out;
    EXPECT_EQ(out.find("manual_disconnect)\n[MESH] LOST"), std::string::npos) << out;
}

// The Net log says when the link is up, at CONNECT after a loss too, so that its last line is
// never a loss while the status line is green.
TEST_F(RadioWindow, ALinkBackAfterALossIsWrittenInTheNetLog) {
    start();
    const std::string up = "  CONNECTED as Alice on 'CWNet'\n";
    ASSERT_TRUE(run_until([&] { return net_text().find(up) != std::string::npos; })) << net_text();
    s.sim.drop("A");
    ASSERT_TRUE(run_until([&] { return status().rfind("CONNECTION LOST", 0) == 0; })) << status();
    EXPECT_EQ(status(), "CONNECTION LOST (the radio closed the connection) - press CONNECT");
    QTest::mouseClick(app->link_panel().connect_button(), Qt::LeftButton);
    ASSERT_TRUE(run_until([&] { return status().rfind("CONNECTED", 0) == 0; })) << status();
    const std::string log = net_text();
    const std::size_t lost_at = log.find("  CONNECTION LOST - the radio closed the connection\n");
    ASSERT_NE(lost_at, std::string::npos) << log;
    EXPECT_LT(log.find(up), lost_at) << log;
    ASSERT_GE(log.size(), up.size());
    EXPECT_EQ(log.substr(log.size() - up.size()), up) << log;
}

// Boxes of the window toolkit, the question answered yes at once.
class YesBoxes : public QtMessageBoxes {
public:
    void ask(QWidget*, const std::string&, const std::string&, std::function<void(bool)> on_answer) override {
        on_answer(true);
    }
};

TEST_F(RadioWindow, ThePumpRunsOnWhileAnErrorBoxIsOpen) {
    YesBoxes boxes;
    write_config();
    h.link_factory = links.factory();
    app = &h.build_with_boxes(&boxes);
    ASSERT_TRUE(run_until([&] { return status().rfind("CONNECTED", 0) == 0; })) << status();
    // Should the box hold the pump in a loop of its own, this closes it and says so.
    bool held_the_pump = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        held_the_pump = true;
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    guard.start(3000);
    s.sim.refuse_rename("A", 5);
    click_set_radio_name("w1aw");
    auto open_box = []() -> QMessageBox* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
        return nullptr;
    };
    ASSERT_TRUE(run_until([&] { return open_box() != nullptr || held_the_pump; }));
    ASSERT_FALSE(held_the_pump);
    ASSERT_TRUE(open_box());
    EXPECT_EQ(open_box()->text().toStdString(),
              "Could not rename the radio:\nradio refused the rename ({'error_code': 5, 'code_string': "
              "'ERR_CODE_FILE_IO_ERROR'})");
    // With the box open: a message of the net is shown, and the health beat goes on.
    s.sim.must("send B 2 AFTER THE BOX");
    ASSERT_TRUE(run_until([&] { return net_text().find("Bob: AFTER THE BOX") != std::string::npos; }));
    // A muted radio keeps the beat's ping in flight, so the beat is seen to start; its miss is
    // then counted with the box still open.
    s.sim.must("fault A mute on");
    h.run(30000);
    EXPECT_TRUE(app->radio().health_busy());
    ASSERT_TRUE(run_until([&] { return !app->radio().health_busy(); }));
    EXPECT_EQ(app->radio().health_fails(), 1);
    EXPECT_TRUE(open_box());
    EXPECT_FALSE(held_the_pump);
    open_box()->close();
}

// Closing cancels what is under way, whatever the radio does: the link of the call is stopped,
// which ends its worker, and no worker outlives the close.
struct UnderWay {
    const char* what;
    void (*begin)(RadioWindow& t);  // returns once the call is under way
    std::atomic<bool> WatchedLink::*in;
    std::atomic<bool> WatchedLink::*stopped;
};

class Closing : public RadioWindow, public ::testing::WithParamInterface<UnderWay> {};

TEST_P(Closing, EndsWhatIsUnderWay) {
    const UnderWay& c = GetParam();
    c.begin(*this);
    auto link = links.last();
    ASSERT_TRUE(link);
    ASSERT_TRUE((*link).*c.in);
    app->window()->close();
    EXPECT_TRUE(h.closed);
    EXPECT_TRUE((*link).*c.stopped) << "the call was not cancelled";
    EXPECT_FALSE((*link).*c.in) << "its worker still runs";
    EXPECT_EQ(app->radio().workers_running(), 0u);
}

const UnderWay kUnderWay[] = {
    {"ConnectToAMutedRadio",
     [](RadioWindow& t) {
         auto& c = t;
         c.s.sim.mute("A", true);
         c.write_config();
         c.h.link_factory = c.links.factory();
         c.app = &c.h.build();
         ASSERT_TRUE(c.run_until([&] { return c.links.last() && c.links.last()->in_start; }));
     },
     &WatchedLink::in_start, &WatchedLink::stopped_start},
    {"RenameOnARadioWritingItsFlash",
     [](RadioWindow& t) {
         auto& c = t;
         c.start();
         c.s.sim.slow_flash("A", 600000);
         c.click_set_radio_name("w1aw");
         ASSERT_TRUE(eventually([&] { return c.links.last()->in_set_name.load(); }));
     },
     &WatchedLink::in_set_name, &WatchedLink::stopped_set_name},
    {"HealthCheckOfAMutedRadio",
     [](RadioWindow& t) {
         auto& c = t;
         c.start();
         c.s.sim.mute("A", true);
         c.h.run(30000);
         ASSERT_TRUE(eventually([&] { return c.links.last()->in_ping.load(); }));
     },
     &WatchedLink::in_ping, &WatchedLink::stopped_ping},
};

INSTANTIATE_TEST_SUITE_P(RadioWindow, Closing, ::testing::ValuesIn(kUnderWay),
                         [](const auto& info) { return std::string(info.param.what); });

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

    // The view's double click on the message's line (where a mouse lands is the window tests').
    app->net().view()->on_double_click(0);
    ASSERT_FALSE(h.player->played.empty());
    EXPECT_EQ(h.player->played.back().text, "WHILE AWAY");
}

// A mistyped Channel field: the link falls back to Public. Before the first piece goes there the
// operator is asked, and every line sent or heard there names it.
TEST_F(RadioWindow, AChannelNotOnTheRadioAsksBeforeSendingOnPublicAndNamesIt) {
    write_config("", "CWNett");
    h.link_factory = links.factory();
    app = &h.build();
    ASSERT_TRUE(run_until([&] { return status().rfind("CONNECTED", 0) == 0; })) << status();
    EXPECT_EQ(status().rfind(
                  "CONNECTED as Alice - WARNING: Channel 'CWNett' is not on this radio - using 'Public'", 0),
              0u)
        << status();

    s.sim.must("send B 0 CQ ON PUBLIC");  // Bob on his Public slot
    ASSERT_TRUE(run_until([&] { return net_text().find("CQ ON PUBLIC") != std::string::npos; }))
        << net_text();
    EXPECT_NE(net_text().find("  on Public  Bob: CQ ON PUBLIC\n"), std::string::npos) << net_text();

    h.boxes.hold_questions = true;
    type_and_send("QRL?");
    h.run(100);
    ASSERT_EQ(h.boxes.held(), 1u);
    EXPECT_EQ(h.boxes.shown.back().text,
              "Channel 'CWNett' is not on this radio. Send on 'Public', which everyone hears?");
    EXPECT_FALSE(s.sim.wait_for_log("rx tcp SEND_CHANNEL_TXT_MSG", 0ms).has_value());
    ASSERT_EQ(h.boxes.answer_held(true), 1u);
    ASSERT_TRUE(run_until([&] { return app->tx_outstanding() == 0; }));
    ASSERT_TRUE(
        run_until([&] { return s.sim.wait_for_log("rx tcp SEND_CHANNEL_TXT_MSG", 0ms).has_value(); }));
    EXPECT_NE(net_text().find("  sent on Public  Alice: QRL?\n"), std::string::npos) << net_text();
    type_and_send("QRL? QRL?");
    ASSERT_TRUE(run_until([&] { return net_text().find("Alice: QRL? QRL?") != std::string::npos; }));
    EXPECT_EQ(h.boxes.held(), 0u);
    EXPECT_NE(net_text().find("  sent on Public  Alice: QRL? QRL?\n"), std::string::npos) << net_text();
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

    // The failed line in red, the reason in its tooltip; the one that went out stays green.
    const auto good = app->net().view()->sent_text(0);
    const auto failed = app->net().view()->sent_text(1);
    ASSERT_TRUE(good && failed);
    EXPECT_EQ(good->colour, "#2a7a3a");
    EXPECT_EQ(failed->colour, "#c03030");
    EXPECT_EQ(failed->tooltip,
              "Not sent: " + c.reason + ".\nDouble-click the line to put its text back in the send box.");
    // The hint line says how to send it again, until it has been done.
    const std::string resend = "Not sent (red)?  Double-click the line to put its text back in the send box.";
    EXPECT_EQ(app->net().hint()->text().toStdString(), resend);

    // The view's double clicks on the two sent lines (where a mouse lands is the window tests').
    app->send_row().box()->setText("QRZ");
    app->net().view()->on_sent_double_click(0);  // went out: nothing
    EXPECT_EQ(app->send_row().text(), "QRZ");
    EXPECT_EQ(app->net().hint()->text().toStdString(), resend);
    app->net().view()->on_sent_double_click(1);
    EXPECT_EQ(app->send_row().text(), "QRZ SECOND STAYS HERE");
    EXPECT_NE(app->net().hint()->text().toStdString(), resend);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PieceNotSent,
    ::testing::Values(RefusalCase{"Refused", "fault A send refuse", "radio refused (ERR_CODE_NOT_FOUND)"},
                      RefusalCase{"NoAnswer", "fault A mute on", "no answer from the radio"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velkor::test
