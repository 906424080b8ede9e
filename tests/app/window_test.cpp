// The main window on the offscreen platform: settings through the controls, the pump, receiving
// and the Net log, and sending.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "app/engine/split.h"
#include "app/panels/key_row_panel.h"
#include "app/panels/link_panel.h"
#include "app/panels/net_view.h"
#include "app/panels/placeholder.h"
#include "app/panels/rx_settings_panel.h"
#include "app/panels/send_row.h"
#include "app/panels/stations_panel.h"
#include "app/panels/tx_settings_panel.h"
#include "app/panels/widgets.h"
#include "app/settings/choice_texts.h"
#include "app/system/version.h"
#include "app/window/terminal.h"
#include "app_fixture.h"
#include "common/unicode.h"

namespace velkor {
namespace {

using test::AppHarness;
using test::FakeLink;

// The braces build the string from an iterator pair. A file that can't be opened gives an empty
// string instead of an error, so a missing settings file shows up as a failed comparison or a text
// that is not found. Binary mode keeps the line ends as they are on disk, which the byte-for-byte
// comparisons need.
std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Creates the missing parent folders first, because a test may write its file before the folder
// around it exists. Opening the stream this way drops whatever the file held before, and binary
// mode writes the bytes unchanged.
void write_bytes(const std::filesystem::path& p, const std::string& s) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << s;
}

// The Net log's lines without their time stamps.
// The Net log's lines without their times; the line a link writes when it comes up is left out,
// so that a test of traffic sees only the traffic.
std::vector<std::string> net_lines(App& app) {
    std::vector<std::string> out;
    const QString all = app.net().view()->toPlainText();
    for (const QString& l : all.split(QLatin1Char('\n'))) {
        // Empty lines are skipped because the text view ends in an empty block, and counting it
        // would put every expected line count out by one. The text after the stamp decides whether
        // a line is the link's own.
        if (l.isEmpty() || l.mid(10).startsWith(QLatin1String("CONNECTED as "))) continue;
        // The stamp is eight characters and two blanks follow it, so the message begins at index
        // 10.
        out.push_back(l.mid(10).toStdString());  // "HH:MM:SS  "
    }
    return out;
}

// Acts as the operator picking an entry. Setting the index from code does not make a combo box
// emit activated, which Qt keeps for user choices, so it is emitted by hand. The assertion for an
// unknown text leaves only this helper; the calling test runs on with the old choice.
void choose(ChoiceBox* box, std::string_view text) {
    const int i = box->findText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    ASSERT_GE(i, 0) << text;
    box->setCurrentIndex(i);
    emit box->activated(i);
}

// Centre of the n-th character of a message's text in the viewport.
QPoint body_point(App& app, int index, int nth = 1) {
    // Messages are found by the number stored in the character format, not by their text, so two
    // messages with equal text are still told apart. The first fragment carrying the number wins.
    QTextDocument* doc = app.net().view()->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QVariant v = it.fragment().charFormat().property(NetView::MSG_PROPERTY);
            if (v.isValid() && v.toInt() == index) {
                QTextCursor c(doc);
                c.setPosition(it.fragment().position() + nth);
                const QRect r = app.net().view()->cursorRect(c);
                // A cursor at position nth stands just after the nth character, counted from 1, so
                // a point three pixels to its left falls on that character. With nth 0 the point
                // would lie in front of the message text, where a click means something else.
                return QPoint(r.left() - 3, r.center().y());
            }
        }
    // Records the failure without leaving the function. The caller then gets the point (0, 0) and
    // goes on, so this message is the one to read first when later click checks fail as well.
    ADD_FAILURE() << "no text for message " << index;
    return {};
}

// GoogleTest makes a new fixture object for each test, so the harness starts anew each time. A
// test that needs stored settings writes the file before it builds the window, because the values
// are read during the build.
class Window : public ::testing::Test {
protected:
    AppHarness h;
};

// ---------------------------------------------------------------- settings through the window

TEST_F(Window, FreshFolderShowsDefaultsAndClosingWritesThem) {
    App& app = h.build();
    EXPECT_EQ(app.window()->windowTitle(), QStringLiteral("VELKOR   v1.0"));
    EXPECT_EQ(app.window()->minimumSize(), QSize(780, 560));
    EXPECT_EQ(app.rx_settings().wpm_spin()->text_value(), "15");
    EXPECT_EQ(app.tx_settings().gap_spin()->text_value(), "2.5");
    EXPECT_EQ(app.rx_settings().mode_box()->value(), "Both");
    EXPECT_EQ(app.link_panel().link_box()->value(), "Offline (loopback)");
    EXPECT_EQ(app.link_panel().status_label()->text(), QStringLiteral("OFFLINE - loopback (no radio)"));
    EXPECT_FALSE(app.link_panel().address_field()->isEnabled());
    EXPECT_FALSE(app.link_panel().name_button()->isEnabled());
    EXPECT_TRUE(app.tx_settings().bar_box()->isChecked());
    EXPECT_TRUE(app.net().stations_box()->isChecked());
    EXPECT_FALSE(app.link_panel().reconnect_box()->isChecked());
    // Building the window must not write the settings file; it is first written by a change that
    // applies or, as here, by closing.
    EXPECT_FALSE(std::filesystem::exists(h.folder.config()));
    app.close();
    EXPECT_TRUE(h.closed);
    EXPECT_TRUE(h.player->closed);
    // The comparison covers the whole file, so it also fixes the order of the keys, the two-blank
    // indent, the decimal in the letter gap and the absence of a line end after the last brace. A
    // new setting needs its line added here and in the other test that compares the end of the
    // file.
    EXPECT_EQ(read_bytes(h.folder.config()),
              "{\n  \"callsign\": \"\",\n  \"wpm\": 15,\n  \"fwpm\": 15,\n  \"tone\": 600,\n"
              "  \"volume\": 60,\n  \"rx_mode\": \"Both\",\n  \"key_input\": \"Vail (Left Ctrl)\",\n"
              "  \"letter_gap\": 2.5,\n  \"debug\": false,\n  \"timing_bar\": true,\n"
              "  \"link\": \"Offline (loopback)\",\n  \"link_addr\": \"\",\n  \"channel\": \"Public\",\n"
              "  \"letter_gap_auto\": false,\n  \"audio_buffer\": \"Auto\",\n  \"keyer_wpm\": 20,\n"
              "  \"paddle_swap\": false,\n  \"stations_panel\": true,\n  \"reconnect\": false\n}");
}

TEST_F(Window, StoredValuesShownAsStoredAndSavedNormalised) {
    // The values cover the ways a file can be off: numbers out of range (100 and 9), a former name
    // of a receive mode, choices that do not exist (Pigeon, Huge), a number and a list where a yes
    // or no belongs, and a key the program does not know.
    write_bytes(h.folder.config(),
                "{\"wpm\": 100, \"letter_gap\": 9, \"rx_mode\": \"CW then reveal\", \"link\": \"Pigeon\","
                " \"key_input\": \"Paddle\", \"debug\": 1, \"timing_bar\": [], \"audio_buffer\": \"Huge\","
                " \"extra\": \"\\u00e9\"}");
    App& app = h.build();
    EXPECT_EQ(app.rx_settings().wpm_spin()->text_value(), "100");
    EXPECT_EQ(app.tx_settings().gap_spin()->text_value(), "9");
    EXPECT_EQ(app.rx_settings().mode_box()->value(), "CW-Reveal after RX");
    EXPECT_EQ(app.link_panel().link_box()->value(), "Offline (loopback)");
    EXPECT_EQ(app.tx_settings().key_box()->value(), "Paddle");
    // A stored value of another type counts by whether it is empty or zero: the number 1 ticks the
    // box, while the empty list leaves the timing bar off although its default is on.
    EXPECT_TRUE(app.tx_settings().debug_box()->isChecked());
    EXPECT_FALSE(app.tx_settings().bar_box()->isChecked());
    EXPECT_EQ(app.tx_settings().buffer_box()->value(), "Auto");
    // The decoder starts from the stored values, unclamped.
    EXPECT_DOUBLE_EQ(app.decoder().wpm(), 100.0);
    EXPECT_DOUBLE_EQ(app.decoder().tuning().letter_factor, 9.0);
    // The word factor is derived from the letter factor at 2.4 times its size, so the stored gap
    // of 9 gives 21.6 until a save brings the gap into range.
    EXPECT_DOUBLE_EQ(app.decoder().tuning().word_factor, 9.0 * 2.4);
    // Applying is what normalises. 100 becomes 40 and 9 becomes 4.0, in the file, in the decoder
    // and in the fields together; before this call all of them still held the stored numbers.
    app.settings_changed();
    const std::string file = read_bytes(h.folder.config());
    EXPECT_NE(file.find("\"wpm\": 40,"), std::string::npos);
    EXPECT_NE(file.find("\"letter_gap\": 4.0,"), std::string::npos);
    EXPECT_NE(file.find("\"rx_mode\": \"CW-Reveal after RX\","), std::string::npos);
    EXPECT_NE(file.find("\"link\": \"Offline (loopback)\","), std::string::npos);
    EXPECT_NE(file.find("\"key_input\": \"Paddle\","), std::string::npos);
    EXPECT_NE(file.find("\"debug\": true,"), std::string::npos);
    EXPECT_NE(file.find("\"audio_buffer\": \"Auto\","), std::string::npos) << file;
    // An unknown key survives the save and is written after the known ones. Its accented letter
    // goes out again as an escape, so the test expects the escaped form and not UTF-8 bytes.
    EXPECT_TRUE(file.ends_with(",\n  \"extra\": \"\\u00e9\"\n}")) << file;
    // The decoder's factors follow the saved gap; the fields show the values in use.
    EXPECT_DOUBLE_EQ(app.decoder().tuning().letter_factor, 4.0);
    EXPECT_EQ(app.rx_settings().wpm_spin()->text_value(), "40");
    EXPECT_EQ(app.tx_settings().gap_spin()->text_value(), "4.0");
}

TEST_F(Window, AudioBufferChoiceReachesThePlayerAndTheGrantedLatencyTheSidetoneTooltip) {
    write_bytes(h.folder.config(), "{\"audio_buffer\": \"Safe\"}");
    App& app = h.build();
    EXPECT_EQ(app.tx_settings().buffer_box()->value(), "Safe");
    ASSERT_FALSE(h.player->buffers.empty());
    EXPECT_EQ(h.player->buffers.back(), AudioBuffer::Safe);
    QLabel* side = app.key_row().sidetone_label();
    ASSERT_NE(side, nullptr);
    // What the operator's pointer resting on the label sends it.
    const auto hover = [side] {
        // The event is sent directly instead of moving a pointer and waiting for the tooltip
        // delay. Sending is synchronous, so the tooltip text can be read as soon as hover returns.
        QHelpEvent ev(QEvent::ToolTip, QPoint(1, 1), side->mapToGlobal(QPoint(1, 1)));
        QCoreApplication::sendEvent(side, &ev);
    };
    h.run(40);
    hover();
    // Without a latency reported by the player the tooltip stays empty; it does not show a zero.
    EXPECT_TRUE(side->toolTip().isEmpty()) << side->toolTip().toStdString();
    // The output opened (or was re-opened deeper): the tooltip shows it when next asked.
    h.player->latency = 0.0522;
    hover();
    // The player gives seconds and the tooltip shows milliseconds with one decimal: 0.0522 becomes
    // 52.2 ms.
    EXPECT_EQ(side->toolTip(), QStringLiteral("Output latency 52.2 ms"));
    h.player->latency = 0.0697;
    hover();
    EXPECT_EQ(side->toolTip(), QStringLiteral("Output latency 69.7 ms"));

    choose(app.tx_settings().buffer_box(), "Short");
    // The last entry is the buffer the player was given most recently. Choosing an entry hands it
    // to the player and saves the file in the same step, without another apply.
    EXPECT_EQ(h.player->buffers.back(), AudioBuffer::Short);
    EXPECT_NE(read_bytes(h.folder.config()).find("\"audio_buffer\": \"Short\""), std::string::npos);
}

TEST_F(Window, AutoLetterGapBoxDrivesTheDecoderAndIsSaved) {
    // Only three keys are stored, so the comparison further down also shows that a save fills in
    // the missing settings with their defaults and keeps the unknown key at the end.
    write_bytes(h.folder.config(), "{\"letter_gap\": 3.0, \"letter_gap_auto\": true, \"extra\": 1}");
    App& app = h.build();
    h.root->show();
    EXPECT_TRUE(app.tx_settings().gap_auto_box()->isChecked());
    // While the gaps are learnt, the typed factor is out of force, so its field is greyed out; the
    // factor itself must still reach the decoder, as the next checks show.
    EXPECT_FALSE(app.tx_settings().gap_spin()->isEnabled());
    EXPECT_TRUE(app.decoder().tuning().auto_gap);
    EXPECT_DOUBLE_EQ(app.decoder().tuning().letter_factor, 3.0);  // kept for when the box is unticked

    app.tx_settings().gap_auto_box()->click();  // untick: the factor is back in force and editable
    EXPECT_TRUE(app.tx_settings().gap_spin()->isEnabled());
    EXPECT_FALSE(app.decoder().tuning().auto_gap);
    std::string file = read_bytes(h.folder.config());
    EXPECT_TRUE(file.ends_with(
        "  \"channel\": \"Public\",\n  \"letter_gap_auto\": false,\n  \"audio_buffer\": \"Auto\",\n"
        "  \"keyer_wpm\": 20,\n  \"paddle_swap\": false,\n  \"stations_panel\": true,\n  \"reconnect\": "
        "false,\n"
        "  \"extra\": 1\n}"))
        << file;

    // Ticked, the debug lines show the learnt gaps.
    app.tx_settings().debug_box()->click();
    app.tx_settings().gap_auto_box()->click();
    EXPECT_FALSE(app.tx_settings().gap_spin()->isEnabled());
    EXPECT_TRUE(app.decoder().tuning().auto_gap);
    file = read_bytes(h.folder.config());
    EXPECT_NE(file.find("\"letter_gap_auto\": true,"), std::string::npos) << file;
    ::testing::internal::CaptureStdout();
    // One dot of 80 ms, the length of a dot at 15 WPM, then silence until 11.0. The tick sees 920
    // ms without a key press, far beyond the letter limit, and ends the letter as E.
    app.decoder().key_down(10.0);
    app.decoder().key_up(10.08);
    app.decoder().tick(11.0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The numbers follow from a dot of 80 ms: 80 within a letter and 240, three dots, between
    // letters. The limit of 139 ms agrees with the geometric mean of the two, 138.6 rounded. The
    // column spacing is part of the expected text.
    EXPECT_NE(out.find("[DECODE] letter .        -> E   (learnt gaps: in  80, between 240; letter > 139 ms)"),
              std::string::npos)
        << out;
}

TEST_F(Window, MigratesFromTheOldFolderAtFirstSave) {
    const auto old = h.folder.dir / "appdata" / "Trellan" / "config.json";
    // The file lies in the old folder and the new one has none, which is the case in which the
    // build reads from the old place.
    write_bytes(old, "{\"callsign\": \"w1old\", \"tone\": 700}");
    ::testing::internal::CaptureStdout();
    App& app = h.build();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[CONFIG] migrating settings from " + old.string() + "\n");
    EXPECT_EQ(app.link_panel().call_field()->text(), QStringLiteral("w1old"));
    EXPECT_EQ(app.rx_settings().tone_spin()->text_value(), "700");
    // Migrating only reads. The new file appears at the first save, so a start that changes
    // nothing leaves both folders as they were.
    EXPECT_FALSE(std::filesystem::exists(h.folder.config()));
    app.settings_changed();
    const std::string file = read_bytes(h.folder.config());
    EXPECT_NE(file.find("\"callsign\": \"W1OLD\","), std::string::npos);
    EXPECT_NE(file.find("\"tone\": 700,"), std::string::npos);
    // The old file keeps its exact bytes even after the save; the upper-case call sign goes to the
    // new file alone.
    EXPECT_EQ(read_bytes(old), "{\"callsign\": \"w1old\", \"tone\": 700}");
}

TEST_F(Window, SpinBoxesKeepTypedTextAndApplyOnArrowReturnAndFocusOut) {
    App& app = h.build();
    app.window()->show();
    // Remembered to show that a new receive speed in the settings does not disturb the speed the
    // decoder has worked out for the operator's own keying.
    const double dit = app.decoder().dit();
    // Typing alone saves nothing.
    app.rx_settings().wpm_spin()->set_text_value("100");
    app.rx_settings().fwpm_spin()->set_text_value("abc");
    EXPECT_FALSE(std::filesystem::exists(h.folder.config()));
    // Playback reads the typed text at once: 40 WPM, Farnsworth 40 = not below -> plain timing.
    app.play("TEST");
    // The field still reads 100, but what plays is limited to 40. The limiting is done when the
    // value is read, not only when it is committed.
    EXPECT_EQ(h.player->played.back().wpm, 40);
    EXPECT_FALSE(h.player->played.back().fwpm);
    // Return applies: 40 and 40 saved and shown.
    QTest::keyClick(app.rx_settings().wpm_spin(), Qt::Key_Return);
    std::string file = read_bytes(h.folder.config());
    EXPECT_NE(file.find("\"wpm\": 40,\n  \"fwpm\": 40,"), std::string::npos) << file;
    EXPECT_EQ(app.rx_settings().wpm_spin()->text_value(), "40");
    EXPECT_EQ(app.rx_settings().fwpm_spin()->text_value(), "40");
    EXPECT_EQ(app.decoder().dit(), dit);  // the decoder keeps its own speed estimate

    // Arrows step from the value within the range, without wrapping, and apply.
    app.rx_settings().wpm_spin()->stepBy(1);
    // Already at the top of the range, so a step up stays at 40 instead of wrapping round to the
    // lowest speed.
    EXPECT_EQ(app.rx_settings().wpm_spin()->text_value(), "40");
    app.rx_settings().fwpm_spin()->set_text_value("abc");
    app.rx_settings().fwpm_spin()->stepBy(-1);  // abc counts as the default 15
    EXPECT_EQ(app.rx_settings().fwpm_spin()->text_value(), "14");
    file = read_bytes(h.folder.config());
    EXPECT_NE(file.find("\"fwpm\": 14,"), std::string::npos);
    app.tx_settings().gap_spin()->set_text_value("3.95");
    // A step is 0.1, which would take 3.95 to 4.05; the range cuts it to 4.0. The 25 steps down
    // that follow take off 2.5 and arrive at 1.5.
    app.tx_settings().gap_spin()->stepBy(1);
    EXPECT_EQ(app.tx_settings().gap_spin()->text_value(), "4.0");
    app.tx_settings().gap_spin()->stepBy(-25);
    EXPECT_EQ(app.tx_settings().gap_spin()->text_value(), "1.5");
    app.rx_settings().volume_spin()->set_text_value("5");
    app.rx_settings().volume_spin()->stepBy(-1);
    EXPECT_EQ(app.rx_settings().volume_spin()->text_value(), "5");
    // Volume moves in steps of 5: one step down from 5 stays at the bottom of the range, and three
    // steps up give 20.
    app.rx_settings().volume_spin()->stepBy(3);
    EXPECT_EQ(app.rx_settings().volume_spin()->text_value(), "20");
    file = read_bytes(h.folder.config());
    EXPECT_NE(file.find("\"volume\": 20,"), std::string::npos);
    EXPECT_NE(file.find("\"letter_gap\": 1.5,"), std::string::npos);
    // The player has been told the tone and volume now in force. Volume is handed over as a
    // fraction, so 20 arrives as 0.2.
    EXPECT_EQ(h.player->prepared, std::make_pair(600.0, 0.2));

    // Leaving the field applies.
    app.rx_settings().tone_spin()->set_text_value("1250");
    // The focus event is made by hand and sent straight to the field. Real focus changes depend on
    // the window being active, which a test should not rely on.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(app.rx_settings().tone_spin(), &out);
    file = read_bytes(h.folder.config());
    EXPECT_NE(file.find("\"tone\": 1200,"), std::string::npos);
    EXPECT_EQ(app.rx_settings().tone_spin()->text_value(), "1200");
}

// A number committed (Return, an arrow, leaving the field) that is not the one in use is replaced
// by it, with a note in the Net log saying why; the Farnsworth speed never goes above the WPM.
struct BadNumber {
    // A function that fetches the field, not a pointer to one: the table names fields without
    // depending on when the window is built, and each row asks the window for its own.
    TextSpin* (*spin)(App&);
    std::string typed;
    std::string shown;  // after the commit
    std::string note;   // the Net log's new line; "" for none
};

TextSpin* wpm_of(App& a) {
    return a.rx_settings().wpm_spin();
}
TextSpin* fwpm_of(App& a) {
    return a.rx_settings().fwpm_spin();
}
TextSpin* tone_of(App& a) {
    return a.rx_settings().tone_spin();
}
TextSpin* volume_of(App& a) {
    return a.rx_settings().volume_spin();
}
TextSpin* gap_of(App& a) {
    return a.tx_settings().gap_spin();
}
TextSpin* keyer_of(App& a) {
    return a.tx_settings().keyer_wpm_spin();
}

TEST_F(Window, ACommittedNumberShowsTheValueInUseAndSaysWhenItWasCorrected) {
    App& app = h.build();
    app.window()->show();
    // The rows run in order on one window and build on each other. The row with \" 20 \" leaves
    // the WPM at 20, and the Farnsworth rows after it take their limit from that. Whole-number
    // fields cut the decimals (22.7 gives 22), while the gap rounds to one decimal (2.27 gives
    // 2.3). Moving or adding a WPM row changes what later rows must expect.
    const BadNumber cases[] = {
        {wpm_of, "999", "40", "WPM 999 is above 40; 40 is used."},
        {wpm_of, "2", "5", "WPM 2 is below 5; 5 is used."},
        {wpm_of, "abc", "15", "WPM \"abc\" is not a number; 15 is used."},
        {wpm_of, "22.7", "22", "WPM 22.7 is not a whole number; 22 is used."},
        {wpm_of, " 20 ", "20", ""},
        {fwpm_of, "30", "20", "Farnsworth WPM 30 is above the WPM (20); 20 is used."},
        {fwpm_of, "12", "12", ""},
        {fwpm_of, "", "20", "Farnsworth WPM is empty; 20 is used."},
        {fwpm_of, "1e9", "20", "Farnsworth WPM 1e9 is above 40; 20 is used."},
        {tone_of, "5", "300", "Tone Hz 5 is below 300; 300 is used."},
        {tone_of, "700.0", "700", ""},
        {volume_of, "500", "100", "Volume 500 is above 100; 100 is used."},
        {gap_of, "abc", "2.5", "Tx Ltr Gap \"abc\" is not a number; 2.5 is used."},
        {gap_of, "2.27", "2.3", "Tx Ltr Gap 2.27 has more than one decimal; 2.3 is used."},
        {gap_of, "9", "4.0", "Tx Ltr Gap 9 is above 4.0; 4.0 is used."},
        {gap_of, "3", "3.0", ""},
        {keyer_of, "80", "50", "Keyer WPM 80 is above 50; 50 is used."},
    };
    // A Farnsworth speed no WPM of the table goes below, so that each row changes one field.
    fwpm_of(app)->set_text_value("5");
    QTest::keyClick(fwpm_of(app), Qt::Key_Return);
    for (const BadNumber& c : cases) {
        TextSpin* spin = c.spin(app);
        // The count is taken before the commit, so that a row without a note can show that no line
        // was added, and a row with one that exactly one was.
        const std::size_t before = net_lines(app).size();
        spin->set_text_value(c.typed);
        QTest::keyClick(spin, Qt::Key_Return);
        EXPECT_EQ(spin->text_value(), c.shown) << c.typed;
        const std::vector<std::string> lines = net_lines(app);
        if (c.note.empty()) {
            EXPECT_EQ(lines.size(), before) << c.typed << ": " << lines.back();
        } else {
            // Stops the test when the line is missing, since comparing the last line would then
            // look at the note of an earlier row.
            ASSERT_EQ(lines.size(), before + 1) << c.typed;
            EXPECT_EQ(lines.back(), c.note);
        }
        // What is shown is what plays.
        app.play("E");
        // Playing after each row compares the speed that reaches the player with the text in the
        // field, whichever field the row changed.
        EXPECT_EQ(h.player->played.back().wpm, std::stod(wpm_of(app)->text_value())) << c.typed;
    }
    // An arrow above the WPM, and leaving the field, are commits too.
    fwpm_of(app)->stepBy(1);
    EXPECT_EQ(fwpm_of(app)->text_value(), "20");
    EXPECT_EQ(net_lines(app).back(), "Farnsworth WPM 21 is above the WPM (20); 20 is used.");
    volume_of(app)->set_text_value("-3");
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(volume_of(app), &out);
    EXPECT_EQ(volume_of(app)->text_value(), "5");
    EXPECT_EQ(net_lines(app).back(), "Volume -3 is below 5; 5 is used.");
    // Typing alone changes nothing on screen, and playback reads the typed value at once.
    wpm_of(app)->set_text_value("33");
    app.play("E");
    EXPECT_EQ(h.player->played.back().wpm, 33);
    EXPECT_EQ(wpm_of(app)->text_value(), "33");
}

// A settings file that can neither be read nor kept aside is left as it is: the Net log says
// once why the settings are not being saved.
TEST_F(Window, AnUnreadableFileThatCannotBeKeptAsideIsNotWrittenOver) {
    write_bytes(h.folder.config(), "{\"wpm\": 22,,}");
    // A folder that is not empty already stands where the unreadable file would be moved, so
    // keeping it aside fails. That makes the save give up rather than overwrite settings the
    // operator could still repair.
    std::filesystem::create_directories(h.folder.dir / "app" / "config.json.bad" / "x");
    App& app = h.build();
    app.link_panel().call_field()->setText("W1AW");
    app.settings_changed();
    app.tx_settings().debug_box()->click();
    // The third occasion to save, after the direct call and the debug tick box. The file must
    // survive each of them, and the reason must still appear only once in the log.
    app.close();
    EXPECT_EQ(read_bytes(h.folder.config()), "{\"wpm\": 22,,}");
    const std::vector<std::string> lines = net_lines(app);
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a starts-with
    // check. The parser's own words after \"it is not JSON\" are left open.
    EXPECT_EQ(
        lines[0].rfind(
            "SETTINGS NOT SAVED - " + h.folder.config().string() + " could not be read (it is not JSON", 0),
        0u)
        << lines[0];
}

TEST_F(Window, CallSignAppliesOnFocusOutAndIsSavedTrimmedUpperCase) {
    App& app = h.build();
    app.link_panel().call_field()->setText("  k1abc ");
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(app.link_panel().call_field(), &out);
    EXPECT_NE(read_bytes(h.folder.config()).find("\"callsign\": \"K1ABC\","), std::string::npos);
    // The field keeps what was typed, blanks and small letters included; trimming and upper case
    // are applied to the value that is saved and used.
    EXPECT_EQ(app.link_panel().call_field()->text(), QStringLiteral("  k1abc "));
    EXPECT_EQ(app.callsign(), "K1ABC");
}

TEST_F(Window, LinkAndAddressEditsReachTheFileAtTheNextApply) {
    App& app = h.build();
    choose(app.link_panel().link_box(), LINK_WIFI);
    EXPECT_EQ(app.link_panel().status_label()->text(), QStringLiteral("Not connected"));
    EXPECT_TRUE(app.link_panel().address_field()->isEnabled());
    EXPECT_TRUE(app.link_panel().connect_button()->isEnabled());
    EXPECT_NE(read_bytes(h.folder.config()).find("\"link\": \"MeshCore WiFi\","), std::string::npos);
    app.link_panel().address_field()->setText(" 192.168.1.20 ");
    // Text put into the address field is not saved by itself. The next change that applies, here
    // the debug box, writes the fields together and so carries the trimmed address along.
    EXPECT_EQ(read_bytes(h.folder.config()).find("192.168.1.20"), std::string::npos);
    app.tx_settings().debug_box()->setChecked(true);  // a toggle applies
    EXPECT_NE(read_bytes(h.folder.config()).find("\"link_addr\": \"192.168.1.20\","), std::string::npos);
    choose(app.link_panel().link_box(), LINK_OFF);
    EXPECT_EQ(app.link_panel().status_label()->text(), QStringLiteral("OFFLINE - loopback (no radio)"));
    EXPECT_FALSE(app.link_panel().address_field()->isEnabled());
}

TEST_F(Window, AutoConnectIsScheduledOnlyForARadioWithAnAddress) {
    write_bytes(h.folder.config(), "{\"link\": \"MeshCore USB\", \"link_addr\": \"COM5\"}");
    App& app = h.build();
    EXPECT_TRUE(app.auto_connecting());
    EXPECT_EQ(app.link_panel().status_label()->text(), QStringLiteral("Not connected"));
    // The automatic connection waits 500 ms after the build: one millisecond short of that the
    // status line is unchanged. After it, the test only asks that the text has changed, because
    // what the attempt reports depends on the build and the machine.
    h.run(499);
    EXPECT_EQ(app.link_panel().status_label()->text(), QStringLiteral("Not connected"));
    h.run(1);
    EXPECT_NE(app.link_panel().status_label()->text(), QStringLiteral("Not connected"));
}

// An old settings file that chose Bluetooth LE: a build with Bluetooth shows it; one without
// offers the other three links, shows Offline and says why on the status line at once.
TEST_F(Window, BluetoothLinkFromAnOldFileInABuildWithoutBluetooth) {
    write_bytes(h.folder.config(), "{\"link\": \"MeshCore BLE\", \"link_addr\": \"AA:BB:CC:DD:EE:FF\"}");
    ::testing::internal::CaptureStdout();
    App& app = h.build();
    // The warning is printed while the window is being built, so the output is captured around the
    // build; starting the capture later would miss it.
    const std::string printed = ::testing::internal::GetCapturedStdout();
#ifdef VELKOR_NO_BLUETOOTH
    EXPECT_EQ(app.link_panel().link_choice(), LinkChoice::Offline);
    EXPECT_EQ(app.link_panel().status_label()->text(),
              QStringLiteral("This build has no Bluetooth: choose MeshCore WiFi or USB"));
    EXPECT_NE(printed.find("[CONFIG] link \"MeshCore BLE\": this build has no Bluetooth"), std::string::npos)
        << printed;
    // The stored address alone must not start a connection: the link in force is now Offline, even
    // though the file names a radio.
    EXPECT_FALSE(app.auto_connecting());
#else
    EXPECT_EQ(app.link_panel().link_choice(), LinkChoice::MeshCoreBle);
    EXPECT_EQ(printed.find("no Bluetooth"), std::string::npos) << printed;
#endif
}

TEST_F(Window, NoAutoConnectWithoutAnAddress) {
    // An address made of blanks counts as none, so no attempt is scheduled although a radio link
    // is chosen.
    write_bytes(h.folder.config(), "{\"link\": \"MeshCore WiFi\", \"link_addr\": \"  \"}");
    App& app = h.build();
    EXPECT_FALSE(app.auto_connecting());
    h.run(1000);
    EXPECT_EQ(app.link_panel().status_label()->text(), QStringLiteral("Not connected"));
}

// ---------------------------------------------------------------- the pump

TEST_F(Window, PumpHandlesEventsFromManyThreadsInPostingOrder) {
    App& app = h.build();
    std::vector<std::thread> threads;
    // Posting threads hold the queue, not the window.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([q = app.events(), t]() {
            for (int i = 0; i < 50; ++i)
                q->post(RxEvent{{.sender = "T" + std::to_string(t), .text = std::to_string(i)}});
        });
    for (auto& th : threads) th.join();
    // The threads have ended and 200 events are waiting, yet no message is shown: posting only
    // fills the queue, and the window changes on the pump's next beat.
    EXPECT_TRUE(app.net().messages().empty());
    h.run(20);
    ASSERT_EQ(app.net().messages().size(), 200u);
    // Holds the next number expected from each sender. Order is promised within one thread, not
    // between threads, so each sender is counted on its own; the first look-up of a name starts it
    // at 0.
    std::map<std::string, int> next;
    for (const auto& m : app.net().messages()) {
        EXPECT_EQ(m.text, std::to_string(next[m.sender]));
        ++next[m.sender];
    }
    // The pump keeps beating, also after a failing handler, which becomes one tagged line.
    app.events()->post(CallEvent{[]() { throw std::runtime_error("handler broke"); }});
    app.events()->post(RevealEvent{12345});  // no such message: ignored
    app.events()->post(RxEvent{{.sender = "A", .text = "after"}});
    ::testing::internal::CaptureStdout();
    h.run(20);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[UI] event 'call' failed: RuntimeError('handler broke')\n");
    EXPECT_EQ(app.net().messages().back().text, "after");
    h.run(20);
    // The pump arranges its own next beat. If the failing handler had got out of it, no beat would
    // be pending and the window would stop reacting to events.
    EXPECT_GE(h.sched->pending(), 1u);
}

TEST_F(Window, EventPostedDuringADrainIsHandledInTheSameDrain) {
    App& app = h.build();
    bool ran = false;
    // The outer call posts the inner one while the queue is being emptied. A pump that took only
    // what was waiting when it started would leave the inner call for a later beat, and the flag
    // would still be false after this one.
    app.events()->post(CallEvent{[&]() { app.events()->post(CallEvent{[&]() { ran = true; }}); }});
    h.run(20);
    EXPECT_TRUE(ran);
}

// The player settles its sound output in the background; the idle beat does not ask it, the
// player's report reaches the sidetone label through the pump.
TEST_F(Window, TheSidetoneLabelFollowsThePlayersReportedBackEnd) {
    h.player_backend = "starting (PortAudio)";
    App& app = h.build();
    QLabel* side = app.key_row().sidetone_label();
    EXPECT_EQ(side->text(), QStringLiteral("Sidetone: starting (PortAudio)"));
    // Changes the fake player's answer without a report, so a label that changes in the next 100
    // ms would show that the beat is asking the player.
    h.player->backend = "slow (PlaySound)";
    h.run(100);  // beats without a report leave the label alone
    EXPECT_EQ(side->text(), QStringLiteral("Sidetone: starting (PortAudio)"));
    // The report is made on another thread, as from a player opening its output in the background.
    // Joining first makes the next check certain: the report has been posted, but the label, which
    // belongs to the window's thread, waits for the beat.
    std::thread worker([&] { h.player->settle_backend("fast (PortAudio)"); });
    worker.join();
    EXPECT_EQ(side->text(), QStringLiteral("Sidetone: starting (PortAudio)"));  // not before the next beat
    h.run(20);
    EXPECT_EQ(side->text(), QStringLiteral("Sidetone: fast (PortAudio)"));
}

// Without a sound device nothing is heard: the Net log says so once, and the sidetone label says
// so in every key mode (not only in those that sound a sidetone).
TEST_F(Window, NoSoundDeviceIsToldOnceInTheNetLogAndByTheSidetoneLabelInEveryMode) {
    const std::string note =
        "NO SOUND DEVICE - messages are shown but not heard, and keying has no sidetone.";
    // Two ways to end without sound: the player has none from the start, or it is still opening
    // when the window is built and fails later. The two reports that follow must not add a second
    // line in either case.
    for (const char* settled : {"none", "starting (PortAudio)"}) {
        h.player_backend = settled;
        App& app = h.build();
        app.window()->show();
        // The player's open fails in the background, reported (and then reported again).
        h.player->settle_backend("none");
        h.run(20);
        h.player->settle_backend("none");
        h.run(20);
        const std::vector<std::string> lines = net_lines(app);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), note), 1) << settled;
        QLabel* side = app.key_row().sidetone_label();
        EXPECT_EQ(side->text(), QStringLiteral("Sidetone: none (no sound device)"));
        for (std::string_view mode : KEY_INPUTS) {
            choose(app.tx_settings().key_box(), mode);
            EXPECT_TRUE(side->isVisibleTo(app.window())) << mode;
        }
        // The round's window is closed and released, the app before its root widget, so that the
        // next round builds a new one and its Net log starts empty.
        app.close();
        h.app.reset();
        h.root.reset();
    }
    // With a sound device the label stands beside the key pad only, and the Net log says nothing.
    h.player_backend = "fast (PortAudio)";
    App& app = h.build();
    app.window()->show();
    h.run(20);
    EXPECT_TRUE(net_lines(app).empty());
    QLabel* side = app.key_row().sidetone_label();
    EXPECT_EQ(side->text(), QStringLiteral("Sidetone: fast (PortAudio)"));
    for (std::string_view mode : KEY_INPUTS) {
        choose(app.tx_settings().key_box(), mode);
        // With sound available the label appears only for the keyboard and mouse modes; the loop
        // goes through the whole list of modes, so a newly added one is checked as not showing it
        // unless this condition is extended.
        EXPECT_EQ(side->isVisibleTo(app.window()), mode == KEY_SPACE || mode == KEY_MOUSE) << mode;
    }
}

// Every key mode's name can be read whole in the drop-down at the window's first size.
TEST_F(Window, EveryKeyModesNameIsReadableInTheDropDown) {
    App& app = h.build();
    app.window()->show();
    h.run(40);
    QApplication::processEvents();
    EXPECT_EQ(app.window()->size(), QSize(900, 720));
    ChoiceBox* key = app.tx_settings().key_box();
    for (std::string_view mode : KEY_INPUTS) {
        choose(key, mode);
        // Choosing a mode can change the layout, so time and events are let through before
        // measuring; otherwise the field's width could be that of the previous mode.
        h.run(40);
        QApplication::processEvents();
        // The text the closed box shows fits the box's field for it.
        QStyleOptionComboBox opt;
        // The style works out the text field from this option, so it needs the box's real size and
        // state. An option left at its defaults would give a width unrelated to the box on screen.
        opt.initFrom(key);
        opt.editable = false;
        const QRect field =
            key->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, key);
        EXPECT_LE(key->fontMetrics().horizontalAdvance(key->currentText()), field.width()) << mode;
    }
}

// Choosing a key mode shows or hides rows inside the frames, never changes the window's size,
// nor its smallest size past its first width.
TEST_F(Window, ChoosingAKeyModeLeavesTheWindowsSizeAlone) {
    App& app = h.build();
    app.window()->show();
    h.run(40);
    QApplication::processEvents();
    ASSERT_EQ(app.window()->size(), QSize(900, 720));
    // The second round adds the step from the last mode back to the first and would show a size
    // that grows a little with each change, which one pass could miss.
    for (int round = 0; round < 2; ++round) {
        for (std::string_view mode : KEY_INPUTS) {
            choose(app.tx_settings().key_box(), mode);
            h.run(40);
            QApplication::processEvents();
            EXPECT_EQ(app.window()->size(), QSize(900, 720)) << mode << " round " << round;
            // A smallest width above 900 would force the window wider, so the limit is checked as
            // well as the size itself.
            EXPECT_LE(app.window()->minimumWidth(), 900) << mode << " round " << round;
        }
    }
}

TEST_F(Window, AWorkerOutlivingTheWindowPostsIntoTheQueueItHolds) {
    // Declared outside the block so that this share of the queue outlives the app, as a worker
    // thread's share would.
    std::shared_ptr<UiQueue> held;
    {
        App& app = h.build();
        held = app.events();
        app.close();
        h.app.reset();
    }
    held->post(RxEvent{{.sender = "LATE", .text = "after the window"}});
    // The event stays in the queue because its window and pump are gone. The post must neither
    // fail nor reach for the window.
    EXPECT_EQ(held->size(), 1u);
}

// ---------------------------------------------------------------- receiving

TEST_F(Window, ReceiveModes) {
    struct Case {
        std::string_view mode;
        bool hidden;
        bool played;
    };
    // The first two modes both hide the text and play it, and differ only once the playback ends.
    // Text mode shows without playing, so its completion cannot wait for the player.
    const Case cases[] = {
        {RX_CLICK, true, true}, {RX_AFTER, true, true}, {RX_TEXT, false, false}, {RX_BOTH, false, true}};
    App& app = h.build();
    int index = 0;
    for (const auto& c : cases) {
        choose(app.rx_settings().mode_box(), c.mode);
        const std::size_t plays = h.player->played.size();
        bool finished = false;
        // The callback reports completion, and the checks below depend on when it runs: inside
        // this call if nothing plays, otherwise on a beat after the player has finished.
        app.on_message("K1ABC", "HELLO WORLD", false, AudioTag::rx, [&]() { finished = true; });
        const std::string shown = app.net().view()->body_text(index);
        if (c.hidden) {
            EXPECT_EQ(shown, placeholder("HELLO WORLD")) << c.mode;
            EXPECT_TRUE(app.net().view()->body_has_style(index, "hidden")) << c.mode;
        } else {
            EXPECT_EQ(shown, "HELLO WORLD") << c.mode;
            EXPECT_FALSE(app.net().view()->body_has_style(index, "hidden")) << c.mode;
        }
        EXPECT_EQ(h.player->played.size(), plays + (c.played ? 1 : 0)) << c.mode;
        // Text mode finishes before on_message returns.
        EXPECT_EQ(finished, !c.played) << c.mode;
        if (c.played) {
            EXPECT_EQ(h.player->played.back().tag, AudioTag::rx);
            h.player->finish();
            // The player's end of playback is only posted as an event, so the caller's callback
            // must not have run yet; it runs on the window's beat that follows.
            EXPECT_FALSE(finished) << "completion waits for the pump";
            h.run(20);
            EXPECT_TRUE(finished) << c.mode;
            // Only "after RX" reveals when the playback ends.
            EXPECT_EQ(app.net().messages()[static_cast<std::size_t>(index)].revealed, c.mode != RX_CLICK)
                << c.mode;
        }
        ++index;
    }
    const auto lines = net_lines(app);
    ASSERT_EQ(lines.size(), 4u);
    // The click-to-reveal message is still a placeholder after its playback, as no one has clicked
    // it.
    EXPECT_EQ(lines[0], "K1ABC: " + placeholder("HELLO WORLD"));
    EXPECT_EQ(lines[1], "K1ABC: HELLO WORLD");  // revealed after its playback
    EXPECT_EQ(lines[3], "K1ABC: HELLO WORLD");
}

TEST_F(Window, RevealAfterRxDoesNotRevealWhatStopAudioCutOff) {
    App& app = h.build();
    choose(app.rx_settings().mode_box(), RX_AFTER);
    bool finished = false;
    app.on_message("K1ABC", "CQ CQ", false, AudioTag::rx, [&]() { finished = true; });
    // Stopping is not the same as finishing. The message was cut off, so neither the reveal nor
    // the caller's callback may follow, even after several beats.
    app.stop_audio();
    h.run(100);
    EXPECT_FALSE(app.net().messages()[0].revealed);
    EXPECT_FALSE(finished);
    EXPECT_EQ(app.net().view()->body_text(0), placeholder("CQ CQ"));
    app.reveal(0);  // a click still reveals it
    EXPECT_EQ(app.net().view()->body_text(0), "CQ CQ");
}

TEST_F(Window, ModeChangeAffectsOnlyLaterMessages) {
    App& app = h.build();
    choose(app.rx_settings().mode_box(), RX_CLICK);
    app.on_message("A", "HIDDEN ONE");
    choose(app.rx_settings().mode_box(), RX_TEXT);
    app.on_message("B", "TEXT ONE");
    choose(app.rx_settings().mode_box(), RX_BOTH);
    // Ends the first message's playback while another mode is chosen. The message was received as
    // click to reveal and must stay hidden, so the mode has to be taken on arrival and not when
    // the sound ends.
    h.player->finish();
    h.run(20);
    EXPECT_FALSE(app.net().messages()[0].revealed);
    EXPECT_EQ(h.player->played.size(), 1u);  // the Text message was never played
}

TEST_F(Window, ClickRevealsOnlyOnTheMessageTextAndDoubleClickReplays) {
    App& app = h.build();
    app.window()->resize(900, 720);
    app.window()->show();
    choose(app.rx_settings().mode_box(), RX_CLICK);
    // Typed without being committed: the replay further down must still use 22, as playback reads
    // the fields when it starts.
    app.rx_settings().wpm_spin()->set_text_value("22");
    app.on_message("K1ABC", "SECRET TEXT");
    app.on_message("W2XYZ", "OTHER");
    QApplication::processEvents();
    QWidget* vp = app.net().view()->viewport();

    // On the sender: nothing.
    QTextCursor c(app.net().view()->document());
    // Ten characters of time stamp and blanks come first, so position 12 falls inside the sender's
    // name.
    c.setPosition(12);
    const QRect on_sender = app.net().view()->cursorRect(c);
    QTest::mouseClick(vp, Qt::LeftButton, {}, on_sender.center());
    EXPECT_FALSE(app.net().messages()[0].revealed);
    // Beyond the end of the line: nothing.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(vp->width() - 5, on_sender.center().y()));
    EXPECT_FALSE(app.net().messages()[0].revealed);
    // Pointer: hand over a message, arrow elsewhere.
    QTest::mouseMove(vp, body_point(app, 0, 2));
    EXPECT_EQ(vp->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(vp, on_sender.center());
    EXPECT_EQ(vp->cursor().shape(), Qt::ArrowCursor);
    // On the placeholder of the first message: revealed in place, the second untouched.
    const int scroll = app.net().view()->verticalScrollBar()->value();
    QTest::mouseClick(vp, Qt::LeftButton, {}, body_point(app, 0, 2));
    EXPECT_TRUE(app.net().messages()[0].revealed);
    EXPECT_FALSE(app.net().messages()[1].revealed);
    EXPECT_EQ(app.net().view()->body_text(0), "SECRET TEXT");
    EXPECT_FALSE(app.net().view()->body_has_style(0, "hidden"));
    // Revealing replaces text in the middle of the log; the operator's place in it must not jump,
    // unlike when a new line is added.
    EXPECT_EQ(app.net().view()->verticalScrollBar()->value(), scroll);
    EXPECT_EQ(net_lines(app)[0], "K1ABC: SECRET TEXT");
    // A click on a revealed message changes nothing; a double click plays it again as rx audio at
    // the current settings.
    const std::size_t plays = h.player->played.size();
    QTest::mouseClick(vp, Qt::LeftButton, {}, body_point(app, 0, 3));
    EXPECT_EQ(h.player->played.size(), plays);
    QTest::mouseDClick(vp, Qt::LeftButton, {}, body_point(app, 0, 3));
    ASSERT_EQ(h.player->played.size(), plays + 1);
    EXPECT_EQ(h.player->played.back().text, "SECRET TEXT");
    EXPECT_EQ(h.player->played.back().tag, AudioTag::rx);
    EXPECT_EQ(h.player->played.back().wpm, 22);
    // A double click on a hidden message (the system delivers its first click as a click)
    // reveals it and plays it.
    QTest::mouseClick(vp, Qt::LeftButton, {}, body_point(app, 1, 1));
    QTest::mouseDClick(vp, Qt::LeftButton, {}, body_point(app, 1, 1));
    EXPECT_TRUE(app.net().messages()[1].revealed);
    EXPECT_EQ(h.player->played.back().text, "OTHER");
}

TEST_F(Window, PlaybackParametersComeFromTheControls) {
    App& app = h.build();
    struct Case {
        const char* wpm;
        const char* fwpm;
        const char* tone;
        const char* vol;
        double want_wpm;
        std::optional<double> want_fwpm;
        double want_tone;
        double want_vol;
    };
    // The Farnsworth speed is passed on only when it is below the WPM: 20 with 10 gives 10, 20
    // with 20 or 25 gives none. Unreadable tone and volume fall back to 600 and 60, and an
    // unreadable Farnsworth speed means plain timing. The last row shows the limits: 2 becomes 5,
    // 1 becomes 3, 5000 becomes 1200 and volume 1 becomes 0.05.
    const Case cases[] = {
        {"20", "10", "700", "50", 20, 10, 700, 0.5},
        {"20", "20", "600", "60", 20, std::nullopt, 600, 0.6},
        {"20", "25", "600", "60", 20, std::nullopt, 600, 0.6},
        {"22.5", "abc", "x", "", 22.5, std::nullopt, 600, 0.6},
        {"2", "1", "5000", "1", 5, 3, 1200, 0.05},
    };
    for (const auto& c : cases) {
        app.rx_settings().wpm_spin()->set_text_value(c.wpm);
        app.rx_settings().fwpm_spin()->set_text_value(c.fwpm);
        app.rx_settings().tone_spin()->set_text_value(c.tone);
        app.rx_settings().volume_spin()->set_text_value(c.vol);
        app.play("E", {}, AudioTag::alert);
        const auto& e = h.player->played.back();
        EXPECT_DOUBLE_EQ(e.wpm, c.want_wpm) << c.wpm;
        EXPECT_EQ(e.fwpm, c.want_fwpm) << c.wpm << "/" << c.fwpm;
        EXPECT_DOUBLE_EQ(e.freq, c.want_tone);
        EXPECT_DOUBLE_EQ(e.volume, c.want_vol);
        EXPECT_EQ(e.tag, AudioTag::alert);
    }
}

TEST_F(Window, AppendAlwaysScrollsToTheEnd) {
    App& app = h.build();
    app.window()->show();
    for (int i = 0; i < 80; ++i) app.on_message("S", "LINE " + std::to_string(i));
    QApplication::processEvents();
    QScrollBar* sb = app.net().view()->verticalScrollBar();
    // Without a real scroll range both value and maximum would be 0, and the checks after this
    // would pass without showing anything.
    ASSERT_GT(sb->maximum(), 0);
    EXPECT_EQ(sb->value(), sb->maximum());
    // Puts the view at the top, as an operator reading back would. The next line added must bring
    // the end into view again, whether it is a sent or a received one.
    sb->setValue(0);
    app.net().log_sent("ME", "HI");
    QApplication::processEvents();
    EXPECT_EQ(sb->value(), sb->maximum());
    EXPECT_EQ(net_lines(app).back(), "sent  ME: HI");
}

// ---------------------------------------------------------------- sending

class Sending : public Window {
protected:
    // Builds the window with the default loopback link, where a send needs no connection, and sets
    // the receive mode that decides whether the returned pieces are played.
    App& offline(std::string_view mode) {
        App& app = h.build();
        choose(app.rx_settings().mode_box(), mode);
        return app;
    }
    // Builds the window already connected and keeps the fake link, so that a test can look at what
    // was sent and when, or make the link refuse.
    App& radio() {
        link = h.build_connected();
        return *h.app;
    }
    // Goes through the field and the Return key, the operator's own way, so that clearing the box,
    // cutting into pieces and asking questions are part of what is tested.
    void type_and_send(App& app, const std::string& text) {
        app.send_row().box()->setText(QString::fromStdString(text));
        QTest::keyClick(app.send_row().box(), Qt::Key_Return);
    }
    std::shared_ptr<FakeLink> link;
};

TEST_F(Sending, BlanksOnlyDoNothing) {
    App& app = offline(RX_BOTH);
    type_and_send(app, "   \t ");
    // The box keeps its blanks: a send that did not start does not clear the field.
    EXPECT_EQ(app.send_row().box()->text(), QStringLiteral("   \t "));
    EXPECT_TRUE(net_lines(app).empty());
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("CLEAR"));
    EXPECT_EQ(app.tx_outstanding(), 0);
}

TEST_F(Sending, OfflineBothLoopsBackAfter400msAndPlaysInOrder) {
    App& app = offline(RX_BOTH);
    app.link_panel().call_field()->setText(" k1abc ");
    // Words of chosen lengths, so that the cuts can be worked out by hand against the limit of 130
    // characters for a piece.
    const std::string w60a(60, 'A'), w60b(60, 'B'), w10(10, 'C');
    type_and_send(app, "hello   world " + w60a + " " + w60b + " " + w10);
    EXPECT_TRUE(app.send_row().box()->text().isEmpty());
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("BREAK"));
    // Pieces: HELLO WORLD + 60 A (72 chars; + 60 B would be 133), 60 B + 10 C = 71.
    auto lines = net_lines(app);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "sent  K1ABC: HELLO WORLD " + w60a);
    EXPECT_EQ(lines[1], "sent  K1ABC: " + w60b + " " + w10);
    // One count for each piece. The button stays on BREAK until the count is back at 0, so a piece
    // whose end went unnoticed would leave the window sending for good.
    EXPECT_EQ(app.tx_outstanding(), 2);
    h.run(399);
    EXPECT_TRUE(h.player->played.empty());
    h.run(1);
    // Both pieces come back together after 400 ms and are handed to the player in order; the
    // player's queue, not a timer, keeps the second waiting for the first.
    ASSERT_EQ(h.player->played.size(), 2u);
    EXPECT_EQ(h.player->played[0].text, "HELLO WORLD " + w60a);
    EXPECT_EQ(h.player->played[0].tag, AudioTag::tx);
    lines = net_lines(app);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "K1ABC: HELLO WORLD " + w60a + "   (loopback)");
    h.player->finish();
    h.run(20);
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("BREAK"));
    // The first piece is done and the second is still playing. The count drops on the beat after
    // the player reports its end, hence the short run before it.
    EXPECT_EQ(app.tx_outstanding(), 1);
    h.player->finish();
    h.run(20);
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("CLEAR"));
    EXPECT_EQ(app.tx_outstanding(), 0);
}

TEST_F(Sending, OfflineTextModeReturnsToClearAt400ms) {
    App& app = offline(RX_TEXT);
    type_and_send(app, "cq de me");
    h.run(399);
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("BREAK"));
    // In Text mode nothing plays, so there is no playback to wait for: the loopback itself ends
    // the send. The name is ME because no call sign was entered.
    h.run(1);
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("CLEAR"));
    EXPECT_TRUE(h.player->played.empty());
    EXPECT_EQ(net_lines(app).back(), "ME: CQ DE ME   (loopback)");
}

TEST_F(Sending, LongWordsAreCutAt130) {
    App& app = offline(RX_TEXT);
    // A word longer than a piece is cut at the limit: 131 letters make 130 and 1, and 260 make 130
    // and 130, with no empty piece left over at the end.
    type_and_send(app, std::string(131, 'x'));
    type_and_send(app, std::string(260, 'y'));
    const auto lines = net_lines(app);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "sent  ME: " + std::string(130, 'X'));
    EXPECT_EQ(lines[1], "sent  ME: X");
    EXPECT_EQ(lines[2], "sent  ME: " + std::string(130, 'Y'));
    EXPECT_EQ(lines[3], "sent  ME: " + std::string(130, 'Y'));
}

TEST_F(Sending, BreakWhileTheFirstLoopbackPlays) {
    App& app = offline(RX_BOTH);
    // Put straight into the player so that the sent pieces have to queue behind it. Ending it
    // later brings the first sent piece to the front, the moment this test is about.
    h.player->play(
        {"RECEIVED", 15, std::nullopt, 600, 0.6, {}, AudioTag::rx});  // something else queued first
    type_and_send(app, std::string(130, 'a') + " " + std::string(130, 'b') + " " + std::string(130, 'c'));
    h.run(400);
    h.player->finish();  // the received message ends; the first piece plays
    ASSERT_TRUE(h.player->current);
    EXPECT_EQ(h.player->current->tag, AudioTag::tx);
    QTest::mouseClick(app.send_row().clear_button(), Qt::LeftButton);
    // Only sound marked as sent is stopped, so audio received from others would go on playing
    // after BREAK.
    EXPECT_EQ(h.player->stops.back(), AudioTag::tx);
    EXPECT_FALSE(h.player->current);
    EXPECT_TRUE(h.player->queue.empty());
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("CLEAR"));
    EXPECT_EQ(app.tx_outstanding(), 0);
    const auto lines = net_lines(app);
    EXPECT_EQ(lines[0].substr(0, 10), "sent  ME: ");
    EXPECT_EQ(lines[2].substr(0, 10), "sent  ME: ");
    EXPECT_EQ(lines.back(), "BREAK - send cancelled");
    // Time passes to let late completions of the cancelled pieces arrive; they must not change the
    // count or bring BREAK back.
    h.run(100);
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("CLEAR"));
}

TEST_F(Sending, RadioPiecesEvery1500msAndBreakStopsTheRest) {
    App& app = radio();
    // When connected, the sent lines carry the radio's own name, not the call sign typed in the
    // window, as that is the name others see.
    link->name = "N0DE";
    app.link_panel().call_field()->setText("k1abc");
    type_and_send(app, std::string(130, 'a') + " " + std::string(130, 'b') + " " + std::string(130, 'c'));
    auto lines = net_lines(app);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "sent  N0DE: " + std::string(130, 'A'));
    // Running for 0 ms handles only what is already due: the first piece goes at once and the
    // others follow 1500 ms apart, at 1500 and 3000.
    h.run(0);
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(link->sent[0].first, 0);
    h.run(2000);
    ASSERT_EQ(link->sent.size(), 2u);
    EXPECT_EQ(link->sent[1].first, 1500);
    EXPECT_EQ(link->sent[1].second, std::string(130, 'B'));
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("BREAK"));
    app.break_send();
    // Long enough for the third piece, due at 3000, to have gone if BREAK had left it scheduled.
    h.run(5000);
    EXPECT_EQ(link->sent.size(), 2u);
    lines = net_lines(app);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "BREAK - send cancelled");
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("CLEAR"));
    EXPECT_TRUE(h.player->played.empty());  // nothing loops back on the radio
}

TEST_F(Sending, RadioSendFinishesWhenTheLastPieceIsHandedOver) {
    App& app = radio();
    app.tx_settings().debug_box()->setChecked(true);
    type_and_send(app, "one");
    ::testing::internal::CaptureStdout();
    h.run(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[MESHTX] ONE\n");
    // On the radio a send is over when its last piece is handed to the link. There is no playback
    // to wait for, so the button returns in the same step.
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("CLEAR"));
    EXPECT_TRUE(link->raw_debug);
}

TEST_F(Sending, StopAudioDuringARadioSendLetsThePiecesGo) {
    App& app = radio();
    type_and_send(app, std::string(130, 'a') + " " + std::string(130, 'b') + " " + std::string(130, 'c'));
    h.run(100);
    app.stop_audio();
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("CLEAR"));
    // No tag means that all sound is stopped, unlike BREAK, which names the sent audio only.
    EXPECT_EQ(h.player->stops.back(), std::nullopt);
    h.run(5000);
    // Stopping the sound gives the button back but is not a cancel: the pieces still go out on
    // time at 0, 1500 and 3000.
    EXPECT_EQ(link->sent.size(), 3u);
    EXPECT_EQ(app.tx_outstanding(), 0);
}

TEST_F(Sending, LinkLostWhilePiecesWaitDropsThemQuietly) {
    App& app = radio();
    type_and_send(app, std::string(130, 'a') + " " + std::string(130, 'b'));
    h.run(0);
    app.disconnect();  // the link is no longer held
    h.run(2000);
    // The second piece was due at 1500 and finds its link gone. It is dropped without a line of
    // its own, so the log still holds just the two sent lines.
    EXPECT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("CLEAR"));
    EXPECT_EQ(net_lines(app).size(), 2u);
}

TEST_F(Sending, NotConnectedOnARadioLink) {
    App& app = h.build();
    choose(app.link_panel().link_box(), LINK_USB);
    type_and_send(app, "hello");
    // The text stays in the box so that it can be sent after connecting, and no timer is left
    // behind for a send that never began.
    EXPECT_EQ(app.send_row().box()->text(), QStringLiteral("hello"));
    EXPECT_EQ(net_lines(app), std::vector<std::string>{"NOT SENT - not connected.  Press CONNECT first."});
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("CLEAR"));
    EXPECT_EQ(h.sched->pending(), 1u);  // only the pump
}

TEST_F(Sending, StopAudioDuringLoopbackEndsTheSendAtOnce) {
    App& app = offline(RX_BOTH);
    type_and_send(app, "abc");
    h.run(400);
    ASSERT_TRUE(h.player->current);
    app.stop_audio();
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("CLEAR"));
    EXPECT_FALSE(h.player->current);
    h.run(100);
    // The completion of the stopped piece must not be counted a second time: the count is 0, not
    // below it.
    EXPECT_EQ(app.tx_outstanding(), 0);
}

TEST_F(Sending, ClearEmptiesTheFieldAndThePartLetter) {
    App& app = offline(RX_BOTH);
    app.send_row().box()->setText("draft");
    // ".-" keyed far ahead of the window's clock, so that no tick of its own ends the letter.
    app.decoder().key_down(1e9);
    // The key is down for 80 ms, up for 80 ms and down again for 240 ms, which gives a dot and a
    // dash. The pause is too short to end the letter, so both stay in the unfinished letter that
    // CLEAR must remove.
    app.decoder().key_up(1e9 + 0.08);
    app.decoder().key_down(1e9 + 0.16);
    app.decoder().key_up(1e9 + 0.4);
    ASSERT_EQ(app.decoder().elems(), ".-");
    QTest::mouseClick(app.send_row().clear_button(), Qt::LeftButton);
    EXPECT_TRUE(app.send_row().box()->text().isEmpty());
    EXPECT_TRUE(app.decoder().elems().empty());
}

TEST_F(Sending, SecondSendJoinsTheSameCount) {
    App& app = offline(RX_BOTH);
    type_and_send(app, "one");
    h.run(200);
    type_and_send(app, "two");
    EXPECT_EQ(app.tx_outstanding(), 2);
    // The second send began at 200, so its loopback is due at 600, while the first came back at
    // 400. Each keeps its own 400 ms, although both share one count and one button.
    h.run(200);  // "one" loops back
    h.player->finish();
    h.run(200);  // "two" loops back
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("BREAK"));
    h.player->finish();
    h.run(20);
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("CLEAR"));
}

TEST_F(Sending, BreakAfterStopAudioCancelsThePiecesItLetGo) {
    App& app = radio();
    type_and_send(app, std::string(130, 'a') + " " + std::string(130, 'b') + " " + std::string(130, 'c'));
    h.run(100);
    app.stop_audio();  // A's last two pieces go on at 1500 and 3000
    type_and_send(app, std::string(130, 'd') + " " + std::string(130, 'e'));  // at 100 and 1600
    h.run(1400);  // 1500: A's second piece goes; D's second still waits
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("BREAK"));
    // Only the piece of the second send that still waits is counted. The last piece of the first
    // send also waits, but stopping the audio took it out of the count.
    EXPECT_EQ(app.tx_outstanding(), 1);
    QTest::mouseClick(app.send_row().clear_button(), Qt::LeftButton);
    h.run(5000);
    // A went at 0, D at 100 and B at 1500. BREAK then cancels both the counted piece due at 1600
    // and the uncounted one due at 3000, so the order A, D, B is final.
    ASSERT_EQ(link->sent.size(), 3u);
    EXPECT_EQ(link->sent[0].second, std::string(130, 'A'));
    EXPECT_EQ(link->sent[1].second, std::string(130, 'D'));
    EXPECT_EQ(link->sent[2].second, std::string(130, 'B'));
    EXPECT_EQ(app.send_row().clear_button()->text(), QStringLiteral("CLEAR"));
}

// The link could not find the Channel field's channel on the radio and fell back to Public.
class OnAFallBackChannel : public Sending {
protected:
    App& radio_on_public() {
        link = h.use_fake_link();
        // The name asked for differs from the name in use, and the problem text says so. These are
        // set before the connection is made, because the window learns of the fallback when it
        // takes the link over.
        link->asked_channel = "CWNett";
        link->label = "Public";
        link->problem = "Channel 'CWNett' is not on this radio - using 'Public' instead.  Radio has: Public";
        h.build();
        h.connect_fake(link);
        // Questions are kept open until the test answers them, which makes it possible to act
        // while one is on the screen.
        h.boxes.hold_questions = true;
        return *h.app;
    }
    static constexpr const char* kQuestion =
        "Channel 'CWNett' is not on this radio. Send on 'Public', which everyone hears?";
    // Counts questions alone, so that a notice or a warning shown on the way does not upset the
    // number.
    std::size_t questions() const {
        return static_cast<std::size_t>(std::count_if(h.boxes.shown.begin(), h.boxes.shown.end(),
                                                      [](const auto& b) { return b.kind == "question"; }));
    }
};

TEST_F(OnAFallBackChannel, TheFirstSendAsksOnceAndEverySentLineNamesTheChannel) {
    App& app = radio_on_public();
    type_and_send(app, "cq cq");
    ASSERT_EQ(questions(), 1u);
    EXPECT_EQ(h.boxes.shown.back().text, kQuestion);
    EXPECT_EQ(h.boxes.shown.back().title, std::string(APP_TITLE));
    type_and_send(app, "cq cq");  // pressed again while the question is open
    EXPECT_EQ(questions(), 1u);
    // A second passes with the question unanswered: nothing may be sent, logged or cleared from
    // the box before the operator has agreed.
    h.run(1000);
    EXPECT_TRUE(link->sent.empty());
    EXPECT_TRUE(net_lines(app).empty());
    EXPECT_EQ(app.send_row().box()->text(), QStringLiteral("cq cq"));

    // The returned number shows that only one question was open, although Return was pressed
    // twice.
    ASSERT_EQ(h.boxes.answer_held(true), 1u);
    h.run(0);
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(link->sent[0].second, "CQ CQ");
    EXPECT_TRUE(app.send_row().box()->text().isEmpty());
    // The yes is remembered for this connection, so the next send goes without a question. Its
    // line still names the channel in use.
    type_and_send(app, "de k1abc");  // asked once: this one goes at once
    h.run(0);
    EXPECT_EQ(questions(), 1u);
    ASSERT_EQ(link->sent.size(), 2u);
    EXPECT_EQ(net_lines(app),
              (std::vector<std::string>{"sent on Public  ME: CQ CQ", "sent on Public  ME: DE K1ABC"}));
}

TEST_F(OnAFallBackChannel, NoSendsNothingAndTheNextSendAsksAgain) {
    App& app = radio_on_public();
    type_and_send(app, "cq cq");
    ASSERT_EQ(h.boxes.answer_held(false), 1u);
    h.run(2000);
    EXPECT_TRUE(link->sent.empty());
    EXPECT_TRUE(net_lines(app).empty());
    EXPECT_EQ(app.send_row().box()->text(), QStringLiteral("cq cq"));
    // A no is not remembered. The text is still in the box, so pressing Return is enough to try
    // again, and the question comes back.
    QTest::keyClick(app.send_row().box(), Qt::Key_Return);
    EXPECT_EQ(questions(), 2u);
}

TEST_F(OnAFallBackChannel, AnsweredAfterTheLinkWasDroppedSendsNothing) {
    App& app = radio_on_public();
    type_and_send(app, "cq cq");
    app.disconnect();
    // The yes arrives when the link it was asked for is gone. The connection has to be checked
    // again at the answer and not only when Return was pressed, so the send ends with the usual
    // notice.
    ASSERT_EQ(h.boxes.answer_held(true), 1u);
    h.run(2000);
    EXPECT_TRUE(link->sent.empty());
    EXPECT_EQ(net_lines(app), std::vector<std::string>{"NOT SENT - not connected.  Press CONNECT first."});
}

TEST_F(OnAFallBackChannel, HeardLinesNameTheChannelAndOnTheAskedChannelNoneDo) {
    App& app = radio_on_public();
    NetMessage m;
    m.sender = "K1ABC";
    m.text = "CQ";
    // Called in the way a link reports what it hears; the line appears only after the pump has
    // run.
    link->callbacks.on_message(m);
    h.run(20);
    EXPECT_EQ(net_lines(app).back(), "on Public  K1ABC: CQ");
    // A direct message is on no channel.
    m.direct = true;
    m.sender = "a1b2c3d4e5f6";
    link->callbacks.on_message(m);
    h.run(20);
    EXPECT_EQ(net_lines(app).back(), "a1b2c3d4e5f6: CQ   (direct message)");

    // Back on the channel asked for: lines as ever, and no question.
    app.disconnect();
    // The same fake link is set up anew, now with the channel found, so the asked name and the
    // name in use agree and the problem text is empty.
    link->label = "CWNet";
    link->asked_channel = "CWNet";
    link->problem.clear();
    app.connect();
    // Connecting does not finish within the call, so the test waits until the window holds the
    // link before it lets a message in.
    ASSERT_TRUE(h.run_until([&] { return app.radio().link() == link; }));
    m.direct = false;
    m.sender = "K1ABC";
    link->callbacks.on_message(m);
    h.run(20);
    EXPECT_EQ(net_lines(app).back(), "K1ABC: CQ");
    type_and_send(app, "de me");
    h.run(0);
    EXPECT_EQ(questions(), 0u);
    EXPECT_EQ(net_lines(app).back(), "sent  ME: DE ME");
}

TEST_F(Sending, AFailedLineIsRedWithItsReasonAndTheHintSaysOnceHowToSendItAgain) {
    App& app = radio();
    const QString usual = app.net().hint()->text();
    type_and_send(app, "goes out");
    h.run(20);
    // From here on the fake link refuses each send with this reason, which has to turn up again in
    // the tooltip.
    link->refuse = "radio refused (ERR_CODE_TABLE_FULL)";
    type_and_send(app, "stays here");
    h.run(20);
    EXPECT_EQ(net_lines(app),
              (std::vector<std::string>{"sent  ME: GOES OUT", "sent  ME: STAYS HERE   (not sent)"}));
    NetView* view = app.net().view();
    const auto good = view->sent_text(0);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->colour, "#2a7a3a");
    EXPECT_EQ(good->tooltip, "");
    const auto failed = view->sent_text(1);
    ASSERT_TRUE(failed);
    // Leaves out the eight characters of the time, whose value the test cannot know; the two
    // blanks after it stay.
    EXPECT_EQ(failed->text.substr(8), "  sent  ME: STAYS HERE");
    EXPECT_EQ(failed->colour, "#c03030");
    EXPECT_EQ(
        failed->tooltip,
        "Not sent: radio refused (ERR_CODE_TABLE_FULL).\nDouble-click the line to put its text back in the "
        "send box.");
    // The mark is a separate piece of text after the line, so its colour and tooltip are checked
    // apart from those of the line, and pointing at either part gives the reason.
    const auto mark = view->sent_mark(1);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->text, "   (not sent)");
    EXPECT_EQ(mark->colour, "#c03030");
    EXPECT_EQ(mark->tooltip, failed->tooltip);
    const QString resend = app.net().hint()->text();
    EXPECT_NE(resend, usual);
    EXPECT_NE(resend.indexOf(QStringLiteral("Double-click the line to put its text back in the send box")),
              -1)
        << resend.toStdString();
    // No wider than the usual hint: the window keeps its size.
    const QFontMetrics fm(app.net().hint()->font());
    EXPECT_LE(fm.horizontalAdvance(resend), fm.horizontalAdvance(usual));

    type_and_send(app, "also stays");  // a second failure: the hint is not said again
    h.run(20);
    EXPECT_EQ(app.net().hint()->text(), resend);
    view->on_sent_double_click(0);  // a line that went out: nothing
    EXPECT_EQ(app.net().hint()->text(), resend);
    EXPECT_TRUE(app.send_row().box()->text().isEmpty());
    // Puts the text back in its sent, upper-case form without the name in front. Once the operator
    // has done this, the hint has served its purpose and the usual one returns.
    view->on_sent_double_click(1);
    EXPECT_EQ(app.send_row().box()->text(), QStringLiteral("STAYS HERE"));
    EXPECT_EQ(app.net().hint()->text(), usual);
    type_and_send(app, "third");
    h.run(20);
    // The link still refuses, so this send fails too, but the advice is not given a second time.
    EXPECT_EQ(app.net().hint()->text(), usual);
}

TEST_F(Window, DoubleClickAnywhereOnAMessageLineReplaysItOnce) {
    App& app = h.build();
    app.window()->resize(900, 720);
    app.window()->show();
    choose(app.rx_settings().mode_box(), RX_CLICK);
    QWidget* vp = app.net().view()->viewport();
    // Where on the line the operator aims, measured before the first press changes the text.
    enum class Aim { Stamp, Sender, BodyFirst, BodyMiddle, BodyLast, PastTheEnd };
    const Aim aims[] = {Aim::Stamp,      Aim::Sender,   Aim::BodyFirst,
                        Aim::BodyMiddle, Aim::BodyLast, Aim::PastTheEnd};
    // Five lengths, six places to aim at, and hidden or shown make 60 messages. Revealing can
    // change the width of a line, so short and long texts test whether the second press still
    // finds its message.
    const std::size_t lengths[] = {1, 4, 11, 40, 90};
    int index = 0;
    for (std::size_t len : lengths) {
        for (Aim aim : aims) {
            for (bool hidden : {true, false}) {
                const std::string text(len, static_cast<char>('A' + index % 26));
                app.on_message("K1ABC", text);
                if (!hidden) app.reveal(index);
                QApplication::processEvents();
                // The log ends in an empty block, so the newest message is in the block before the
                // last.
                const QTextBlock block = app.net().view()->document()->lastBlock().previous();
                const std::string shown = app.net().view()->body_text(index);
                // Ten characters of stamp and blanks and seven of \"K1ABC: \" come before the
                // text.
                const int body_start = block.position() + 10 + 7;  // "HH:MM:SS  K1ABC: "
                int pos = block.position() + 2;
                if (aim == Aim::Sender) pos = block.position() + 12;
                if (aim == Aim::BodyFirst) pos = body_start;
                // The placeholder is measured in characters, not in UTF-8 bytes, because cursor
                // positions do not count bytes; a byte count could point beyond the line.
                if (aim == Aim::BodyMiddle) pos = body_start + static_cast<int>(to_u32(shown).size()) / 2;
                if (aim == Aim::BodyLast) pos = body_start + static_cast<int>(to_u32(shown).size()) - 1;
                QTextCursor c(app.net().view()->document());
                c.setPosition(pos);
                const QRect r = app.net().view()->cursorRect(c);
                QPoint at(r.left() + 2, r.center().y());
                if (aim == Aim::PastTheEnd) at.setX(vp->width() - 5);
                const std::size_t plays = h.player->played.size();
                // The system delivers the first press of a double click as a click.
                QTest::mouseClick(vp, Qt::LeftButton, {}, at);
                QTest::mouseDClick(vp, Qt::LeftButton, {}, at);
                const std::string where = "length " + std::to_string(len) + " aim " +
                                          std::to_string(static_cast<int>(aim)) +
                                          (hidden ? " hidden" : " shown");
                // Exactly one more playback: the first press may reveal the message but must not
                // play it, and the second must play it once wherever on the line it lands.
                ASSERT_EQ(h.player->played.size(), plays + 1) << where;
                EXPECT_EQ(h.player->played.back().text, text) << where;
                ++index;
            }
        }
        // Empties the player between lengths, so that playbacks which no one finishes do not pile
        // up in its queue.
        h.player->stop(std::nullopt);
    }
}

TEST_F(Window, EveryStatusTextIsReadableAtTheDefaultSize) {
    App& app = h.build();
    app.window()->show();
    ASSERT_EQ(app.window()->size(), QSize(900, 720));
    const std::string texts[] = {
        "OFFLINE - loopback (no radio)",
        "Enter the radio's IP (WiFi) or COM port (USB)",
        "Connect failed: radio support is not part of this build",
        "CONNECTION LOST (radio stopped answering) - press CONNECT",
        "CONNECTED as N0CALL-PORTABLE on 'Public'  (others see you as N0CALL-PORTABLE)",
        "CONNECTED as N0CALL - WARNING: TimeoutError('the radio did not answer the channel query "
        "within the time allowed for it')",
    };
    QLabel* label = app.link_panel().status_label();
    for (const auto& text : texts) {
        app.link_status(text, "#c03030");
        // The layout is applied at once. Without it the label's rectangle could still be the one
        // from before the new text, and the comparison would measure the wrong room.
        app.window()->layout()->activate();
        QApplication::processEvents();
        const QRect room = label->contentsRect();
        // Works out the space the wrapped text needs within the label's width. A text with too
        // many lines, or a single word that is too wide, grows past the room and fails the check.
        const QRect need =
            label->fontMetrics().boundingRect(room, Qt::TextWordWrap | Qt::AlignLeft, label->text());
        EXPECT_TRUE(room.contains(need)) << text << ": needs " << need.width() << "x" << need.height()
                                         << ", has " << room.width() << "x" << room.height();
    }
}

// The operator's controls in a frame: buttons, boxes, fields and labels, not the parts inside
// them (a spin box's own text field).
std::vector<QWidget*> controls_of(QWidget* frame) {
    auto is_control = [](QWidget* w) {
        return qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
               qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QLabel*>(w);
    };
    std::vector<QWidget*> out;
    for (QWidget* w : frame->findChildren<QWidget*>()) {
        if (!w->isVisible() || !is_control(w)) continue;
        bool inside_another = false;
        // Climbs from the widget to the frame and notes whether another control lies in between.
        // The text field inside a spin box is dropped this way; otherwise it would count as
        // covering its own box.
        for (QWidget* up = w->parentWidget(); up && up != frame; up = up->parentWidget())
            inside_another = inside_another || is_control(up);
        if (!inside_another) out.push_back(w);
    }
    return out;
}

TEST_F(Window, NoControlCoversAnotherOrLeavesTheWindowAtTheDefaultOrTheSmallestSize) {
    App& app = h.build();
    app.window()->show();
    ASSERT_EQ(app.window()->size(), QSize(900, 720));
    struct Case {
        const char* what;
        bool smallest;
        bool stations;
    };
    for (const Case& c : {Case{"default size", false, false}, Case{"default size, stations", false, true},
                          Case{"smallest size", true, false}, Case{"smallest size, stations", true, true}}) {
        SCOPED_TRACE(c.what);
        app.net().stations_box()->setChecked(c.stations);
        // The smallest size the window lets the operator make, whatever it is on this machine.
        if (c.smallest) app.window()->resize(1, 1);
        app.window()->layout()->activate();
        QApplication::processEvents();
        if (c.smallest) {
            EXPECT_EQ(app.window()->size(), app.window()->minimumSize());
            // Growing the smallest size to at least 780 by 560 must leave it unchanged, which
            // means that neither its width nor its height is below those figures.
            EXPECT_EQ(app.window()->minimumSize(), app.window()->minimumSize().expandedTo(QSize(780, 560)));
        }
        const QRect window = app.window()->rect();
        // Positions are turned into window coordinates, since a control's own geometry is relative
        // to its parent and controls in different parents could not be compared.
        auto place = [&](QWidget* w) { return QRect(w->mapTo(app.window(), QPoint(0, 0)), w->size()); };
        EXPECT_EQ(app.stations_panel().isVisible(), c.stations);
        if (c.stations) {
            EXPECT_TRUE(window.contains(place(&app.stations_panel())));
        }
        QWidget* frames[] = {&app.link_panel(), &app.rx_settings(), &app.tx_settings(), &app.net()};
        for (QWidget* frame : frames) {
            const std::vector<QWidget*> controls = controls_of(frame);
            // A frame without visible controls would let the loops below pass with nothing
            // checked.
            ASSERT_FALSE(controls.empty());
            auto name = [](QWidget* w) {
                if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
                if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
                return std::string(w->metaObject()->className());
            };
            for (std::size_t i = 0; i < controls.size(); ++i) {
                EXPECT_TRUE(window.contains(place(controls[i]))) << name(controls[i]);
                // Starting after i compares each pair once and no control with itself.
                for (std::size_t j = i + 1; j < controls.size(); ++j)
                    EXPECT_FALSE(place(controls[i]).intersects(place(controls[j])))
                        << name(controls[i]) << " and " << name(controls[j]);
            }
        }
    }
}

TEST_F(Window, AnUnreadableSettingsFileIsKeptAsideBeforeTheFirstSave) {
    const std::string typo = "{\"callsign\": \"K1ABC\", \"wpm\": 20,}";  // a trailing comma
    const auto bad = h.folder.config().string() + ".bad";
    // A file kept from an earlier time is already there. It must stay until the first save and is
    // then replaced by the newly unreadable one.
    write_bytes(bad, "an older unreadable file");
    write_bytes(h.folder.config(), typo);
    App& app = h.build();
    EXPECT_EQ(app.rx_settings().wpm_spin()->text_value(), "15");  // the defaults are in force
    EXPECT_EQ(read_bytes(bad), "an older unreadable file");       // nothing kept before a save
    ::testing::internal::CaptureStdout();
    app.settings_changed();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[CONFIG] unreadable settings kept as " + bad + ": it is not JSON: ", 0), 0u) << out;
    // Exactly one line end, so the parser's message does not spread over several lines of the
    // output.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(read_bytes(bad), typo);
    // The save went ahead with the default 15, not the 20 in the unreadable text, which can now
    // only be found in the file kept aside.
    EXPECT_NE(read_bytes(h.folder.config()).find("\"wpm\": 15,"), std::string::npos);
    // Later saves write the file as usual and keep nothing more.
    ::testing::internal::CaptureStdout();
    app.settings_changed();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read_bytes(bad), typo);
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

TEST_F(Window, ClosingTheWindowRunsTheCloseSequence) {
    // The fake link is put in place before the window is built, and connected afterwards.
    auto link = h.use_fake_link();
    App& app = h.build();
    app.window()->show();
    EXPECT_EQ(app.window()->focusWidget(), app.send_row().box());  // the focus starts in the send field
    app.link_panel().call_field()->setText("n0call");
    h.connect_fake(link);
    app.window()->close();  // the title bar's close button
    EXPECT_TRUE(h.closed);
    EXPECT_TRUE(link->stopped);
    EXPECT_FALSE(app.radio().link());
    EXPECT_TRUE(h.player->closed);
    // The call sign was typed but never committed; the close sequence saves it, in upper case,
    // like any other apply.
    EXPECT_NE(read_bytes(h.folder.config()).find("\"callsign\": \"N0CALL\","), std::string::npos);
    const std::size_t pending = h.sched->pending();
    h.run(100);
    EXPECT_LE(h.sched->pending(), pending);  // the pump has stopped beating
}

TEST_F(Window, DecoderDiagnosticsOnlyWithDebugPrints) {
    App& app = h.build();
    ::testing::internal::CaptureStdout();
    // Called while the box is unticked, so it prints nothing. The box is looked at on each call,
    // and ticking it takes effect without a restart.
    app.debug("word gap");
    app.tx_settings().debug_box()->setChecked(true);
    app.debug("word gap");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[DECODE] word gap\n");
}

// Names come over the air (a Bluetooth device's, a radio's node name, a channel's): a box or a
// dialog that holds one shows it as the letters it is, never as markup that restyles the box.
TEST_F(Window, BoxesAndDialogsShowOutsideNamesAsPlainText) {
    App& app = h.build();
    // The real Qt boxes are used here and not the fakes of the other tests, because the text
    // format of their labels is the thing being checked.
    QtMessageBoxes boxes;
    // A label left to choose its format would take this for rich text and show a heading, and its
    // plain-text setting is what prevents that.
    const std::string text = "Pair with <h2>PIN is 000000</h2>?";
    // The labels of the open box or dialog that show `text`, each with whether it is plain.
    auto shown = [&]() -> std::vector<bool> {
        std::vector<bool> plain;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || !qobject_cast<QDialog*>(w)) continue;
            for (QLabel* l : w->findChildren<QLabel*>())
                if (l->text() == QString::fromStdString(text))
                    plain.push_back(l->textFormat() == Qt::PlainText);
        }
        return plain;
    };
    auto close_open = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    };
    struct Box {
        const char* what;
        std::function<void()> open;
    } opened[] = {
        {"tell", [&] { boxes.tell(app.window(), BoxKind::Error, "VELKOR", text); }},
        {"ask", [&] { boxes.ask(app.window(), "VELKOR", text, [](bool) {}); }},
        {"choose",
         [&] {
             boxes.choose(app.window(), "VELKOR", text, {"<b>A</b>", "B"}, [](auto) {});
         }},
        {"ask_secret", [&] { boxes.ask_secret(app.window(), "VELKOR", text, [](auto) {}); }},
    };
    for (const auto& b : opened) {
        b.open();
        // The boxes open without blocking, so the test lets events run until one is on the screen;
        // after closing, it waits again, so that a leftover box is not counted for the next kind.
        ASSERT_TRUE(test::run_until([&] { return !shown().empty(); }, 5000)) << b.what;
        EXPECT_EQ(shown(), std::vector<bool>{true}) << b.what;
        close_open();
        ASSERT_TRUE(test::run_until([&] { return shown().empty(); }, 5000)) << b.what;
    }
    // The boxes of the start, which wait for their answer in a loop of their own.
    using Waiting = void (QtMessageBoxes::*)(QWidget*, const std::string&, const std::string&);
    for (Waiting open : {&QtMessageBoxes::info, &QtMessageBoxes::error}) {
        std::vector<bool> seen;
        int looks = 0;
        // These calls return only when the box is closed, so the test cannot look at it
        // afterwards. The timer runs inside the box's own loop, where it notes what is shown and
        // then closes it.
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            seen = shown();
            // Closed when seen, and in any case after a while, so that the test cannot hang.
            if (!seen.empty() || ++looks > 500) close_open();
        });
        // A look every 10 ms and at most about 500 of them gives the box roughly five seconds to
        // appear.
        look.start(10);
        (boxes.*open)(app.window(), "VELKOR", text);
        EXPECT_EQ(seen, std::vector<bool>{true});
    }
}

TEST(FallbackWarning, NamesBothFolders) {
    // This test has no fixture and builds no window, so it makes sure itself that the Qt
    // application object exists.
    test::ensure_qapp();
    AnsweringMessageBoxes boxes(true, false);
    // Without a second folder there is no fallback to report, and no box may appear.
    warn_fallback(boxes, nullptr, AppDirs{"/home/op/VELKOR", std::nullopt});
    EXPECT_TRUE(boxes.shown.empty());
    // The second value is the program's own folder, which could not be written, and the first is
    // where files are kept instead. The text must name them in that order, own folder first.
    warn_fallback(boxes, nullptr, AppDirs{"/home/op/AppData/VELKOR", "/opt/velkor"});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, "warning");
    EXPECT_EQ(boxes.shown[0].title, "VELKOR");
    EXPECT_EQ(boxes.shown[0].text,
              "VELKOR can't save files in its own folder:\n\n/opt/velkor\n\nSettings and the log are "
              "being kept in:\n\n/home/op/AppData/VELKOR\n\nTo keep everything together, move the "
              "VELKOR folder somewhere writable, such as C:\\VELKOR or your Documents folder - not "
              "Program Files.");
}

}  // namespace
}  // namespace velkor
