// The Net control frame: the roster as shown, calling a station by click or Return, the row's
// menu, remarks edited in place, adding a station, and which buttons may be used.
#include "app/panels/net_control_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <string>
#include <utility>
#include <vector>

namespace velkor {
namespace {

// Qt needs a QApplication before the first widget is built. The static pointer makes one on the
// first call and keeps it for every later test; argc and argv are static too, because QApplication
// holds on to them for its whole life.
void ensure_app() {
    static int argc = 1;
    static char name[] = "net_control_panel_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

struct PanelRig {
    // Members are built in the order declared, so this one must stay above panel: its initializer
    // creates the QApplication the widget needs.
    bool app = (ensure_app(), true);
    double now = 1'800'000'000;
    NetRoster roster{[this] { return now; }};
    NetControlPanel panel;
    std::vector<std::string> said;

    PanelRig() {
        panel.on_call = [this](const std::string& s) { said.push_back("call " + s); };
        panel.on_reply = [this](const std::string& s) { said.push_back("reply " + s); };
        panel.on_set_status = [this](const std::string& s, RosterStatus st) {
            said.push_back("status " + s + " " + std::string(roster_status_text(st)));
        };
        panel.on_set_remarks = [this](const std::string& s, const std::string& r) {
            said.push_back("remarks " + s + " " + r);
        };
        panel.on_add = [this](const std::string& s) { said.push_back("add " + s); };
        panel.on_remove = [this](const std::string& s) { said.push_back("remove " + s); };
        panel.on_start = [this](const std::string& s) { said.push_back("start " + s); };
        panel.resize(600, 300);
        panel.show();
    }
    // The panel holds no link to the roster, so each change must be followed by show_roster to be
    // seen. The SNR of -3.25 lies exactly halfway between two one-decimal values; the row is
    // expected to show -3.2.
    void hear(const std::string& from, const std::string& text) {
        NetMessage m;
        m.sender = from;
        m.text = text;
        m.hops = 2;
        m.snr = -3.25;
        roster.heard(m);
        panel.show_roster(roster);
    }
};

TEST(NetControlPanel, ShowsTheRosterAndCallsAStation) {
    PanelRig r;
    EXPECT_TRUE(r.panel.start_button()->isEnabled());
    EXPECT_FALSE(r.panel.end_button()->isEnabled());
    EXPECT_FALSE(r.panel.export_button()->isEnabled());
    r.panel.set_default_name("CWNet");
    QTest::mouseClick(r.panel.start_button(), Qt::LeftButton);
    ASSERT_EQ(r.said, std::vector<std::string>{"start CWNet"});

    // The click only reported "start CWNet" through on_start. The test opens the roster itself,
    // and the panel learns of it from the show_roster inside hear.
    r.roster.open("CWNet", "W1AW");
    r.hear("K1ABC", "K1ABC QNI QTC 2 NAME Bob");
    r.hear("N2XYZ", "GE");
    EXPECT_FALSE(r.panel.start_button()->isEnabled());
    EXPECT_TRUE(r.panel.end_button()->isEnabled());
    EXPECT_FALSE(r.panel.name_field()->isEnabled());
    ASSERT_EQ(r.panel.rows(), 2);
    const auto row = r.panel.row(0);
    EXPECT_EQ(row[0], "K1ABC");
    EXPECT_EQ(row[1], "traffic 2");
    EXPECT_EQ(row[3], "1");
    EXPECT_EQ(row[5], "2 hops, -3.2 dB");
    EXPECT_EQ(row[6], "Name Bob");

    r.said.clear();
    QTreeWidget* tree = r.panel.tree();
    // visualItemRect gives viewport coordinates, so the click must go to the viewport and not to
    // the tree.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(tree->topLevelItem(1)).center());
    // Making a row current from code must not call the station: the exact list below has one entry
    // for the click and one for Return.
    tree->setCurrentItem(tree->topLevelItem(0));
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_EQ(r.said, (std::vector<std::string>{"call N2XYZ", "call K1ABC"}));
}

TEST(NetControlPanel, TheRowsMenuAndRemarks) {
    PanelRig r;
    r.roster.open("CWNet", "W1AW");
    r.hear("K1ABC", "K1ABC QNI");
    const auto entries = r.panel.menu_entries(0);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "Acknowledge (K1ABC R)");
    // The callbacks only record, so the roster is unchanged and row 0 is still K1ABC for each
    // choice, whatever came before it.
    for (const char* e :
         {"Acknowledge (K1ABC R)", "Call for traffic (K1ABC QTC?)", "Mark checked out", "Remove K1ABC"})
        r.panel.choose_menu_entry(0, e);
    EXPECT_EQ(r.said, (std::vector<std::string>{"reply K1ABC R", "reply K1ABC QTC?",
                                                "status K1ABC checked out", "remove K1ABC"}));

    // Showing the roster again is not an edit; the operator's edit of the cell is.
    r.said.clear();
    r.roster.set_remarks("K1ABC", "from the roster");
    // Filling the remarks cell changes the item just as an edit does. If the panel reported that,
    // every refresh would come back as a remark typed by the operator.
    r.panel.show_roster(r.roster);
    EXPECT_TRUE(r.said.empty());
    r.panel.tree()->topLevelItem(0)->setText(6, "relay");
    EXPECT_EQ(r.said, std::vector<std::string>{"remarks K1ABC relay"});
}

TEST(NetControlPanel, AddsAStationOnlyWhileANetIsOpen) {
    PanelRig r;
    EXPECT_FALSE(r.panel.add_field()->isEnabled());
    r.roster.open("CWNet", "W1AW");
    r.panel.show_roster(r.roster);
    ASSERT_TRUE(r.panel.add_field()->isEnabled());
    QTest::keyClicks(r.panel.add_field(), " VE3ZZ ");
    // The spaces around the call are trimmed, giving "add VE3ZZ", and the field is cleared, which
    // is why the second Return finds nothing to add.
    QTest::keyClick(r.panel.add_field(), Qt::Key_Return);
    QTest::keyClick(r.panel.add_field(), Qt::Key_Return);  // empty: nothing
    EXPECT_EQ(r.said, std::vector<std::string>{"add VE3ZZ"});
    EXPECT_TRUE(r.panel.add_field()->text().isEmpty());
    r.roster.close();
    r.panel.show_roster(r.roster);
    // No station was ever entered in this roster, since on_add only records, yet export is
    // enabled: having had a net is enough.
    EXPECT_TRUE(r.panel.export_button()->isEnabled());  // the closed net can still be exported
    EXPECT_FALSE(r.panel.add_field()->isEnabled());
}

}  // namespace
}  // namespace velkor
