// The two-station simulator window on the offscreen platform, with both stations on a real
// bus file: check-ins on one side show up on the other.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sync/transports/fake_mesh.h"
#include "tools/sync_tool/sim_window.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Qt allows one application object per process and it must exist before any widget. The statics
// create it on the first call and make later calls do nothing. QApplication keeps referring to
// argc and argv, so these have to live as long as it does.
void ensure_qapp() {
    static int argc = 1;
    static char name[] = "test_sim_window";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

// Runs the window's event loop until the condition holds or the limit passes.
template <typename Pred>
bool pump_until(Pred pred, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds succeeds without
    // handling a single event.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // The short sleep keeps the loop from spinning when no events are waiting, and gives work
        // outside this thread time to get on.
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string status(StationPanel& p) {
    return p.status()->text().toStdString();
}

// The table's rows as "bib|name|tent|in|out".
std::vector<std::string> rows(StationPanel& p) {
    std::vector<std::string> out;
    for (int i = 0; i < p.rows()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = p.rows()->topLevelItem(i);
        std::string r;
        for (int c = 0; c < 5; ++c) {
            if (c) r += '|';
            r += it->text(c).toStdString();
        }
        out.push_back(r);
    }
    return out;
}

// A listed bib's row as its five cells; none when it is not listed.
std::vector<std::string> row_of(StationPanel& p, const std::string& bib) {
    for (int i = 0; i < p.rows()->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = p.rows()->topLevelItem(i);
        if (it->text(0).toStdString() != bib) continue;
        std::vector<std::string> cells;
        for (int c = 0; c < 5; ++c) cells.push_back(it->text(c).toStdString());
        return cells;
    }
    // An empty result makes .at() on a missing row throw instead of reading past the end.
    return {};
}

std::vector<std::string> bus_lines(const std::string& bus) {
    std::ifstream in(bus);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class SimWindowTest : public ::testing::Test {
protected:
    SimWindowTest() {
        // Must come before the window is built below, since widgets cannot be created without the
        // application object.
        ensure_qapp();
        // The process number keeps test programs running side by side apart. Tests within one
        // process share the name, so the destructor has to remove the directory or the next test
        // would start with old lines on its bus.
        dir = fs::temp_directory_path() / ("velkor_sim_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        bus = (dir / "mesh_bus.log").string();
        // The factory puts each station on a FakeMesh over the path it is given, so the stations
        // exchange lines only through the bus file.
        window = std::make_unique<SimWindow>(
            bus, [](const std::string& path, double poll) -> std::unique_ptr<Transport> {
                return std::make_unique<FakeMesh>(path, poll);
            });
    }
    ~SimWindowTest() override {
        // The window goes first, so its stations are gone before their bus file is deleted. Left
        // to the member's own destruction, that would happen only after this body.
        window.reset();
        // With an error code remove_all reports a failure instead of throwing, which would end the
        // program inside a destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void check(StationPanel& p, const std::string& bib, bool in) {
        // click() runs the button's handler before it returns, so tests can read the station's own
        // status straight after this call.
        p.entry()->setText(QString::fromStdString(bib));
        (in ? p.in_button() : p.out_button())->click();
    }

    fs::path dir;
    std::string bus;
    std::unique_ptr<SimWindow> window;
};

TEST_F(SimWindowTest, LayoutAndFirstState) {
    EXPECT_EQ(window->windowTitle().toStdString(), "Mesh sync sim - two stations on one bus");
    EXPECT_EQ(window->width(), 940);
    EXPECT_EQ(window->height(), 560);
    for (StationPanel* p : {&window->station_a(), &window->station_b()}) {
        EXPECT_EQ(status(*p), "ready");
        EXPECT_TRUE(rows(*p).empty());
        EXPECT_EQ(p->in_button()->text().toStdString(), "Check IN");
        EXPECT_EQ(p->out_button()->text().toStdString(), "Check OUT");
        ASSERT_EQ(p->rows()->columnCount(), 5);
        EXPECT_EQ(p->rows()->headerItem()->text(1).toStdString(), "NAME");
        EXPECT_EQ(p->rows()->columnWidth(1), 150);
    }
    // The bus file is there as soon as the window is, before any check-in.
    EXPECT_TRUE(fs::exists(bus));
}

TEST_F(SimWindowTest, CheckInOnOneSideShowsOnTheOther) {
    StationPanel& a = window->station_a();
    StationPanel& b = window->station_b();
    check(a, " 101 ", true);
    // No events have been pumped yet, so this status comes from the station itself and not from
    // the mesh. The blanks around the bib are trimmed.
    EXPECT_EQ(status(a), "checked IN 101 @ Tent 1");
    EXPECT_TRUE(a.entry()->text().isEmpty());
    ASSERT_EQ(rows(a).size(), 1u);
    // Only the start of the row is compared, because the in-time after it depends on the clock.
    EXPECT_EQ(rows(a)[0].rfind("101|Okafor, Ada|Tent 1|", 0), 0u) << rows(a)[0];

    ASSERT_TRUE(pump_until([&] { return status(b) == "<- synced bib 101 from mesh"; })) << status(b);
    // Equal rows include the in-time: B shows the time A recorded, not the time of arrival.
    EXPECT_EQ(rows(b), rows(a));
    EXPECT_EQ(b.highlighted(), "101");
    EXPECT_EQ(b.rows()->topLevelItem(0)->background(0).color(), QColor(QStringLiteral("#3a4a44")));
    // Waiting here also keeps this late echo from changing A's status during the steps below.
    ASSERT_TRUE(pump_until([&] { return status(a) == "<- synced bib 101 from mesh"; }));  // its own echo

    // B checks the runner out: A's tent stays, B's out-time reaches both.
    check(b, "101", false);
    EXPECT_EQ(status(b), "checked OUT 101");
    // Equal rows alone do not show that the check-out arrived with a time, so the out cell, column
    // 4, must be filled as well.
    ASSERT_TRUE(pump_until([&] { return rows(a) == rows(b) && !row_of(a, "101").at(4).empty(); }))
        << rows(a)[0];
    EXPECT_EQ(row_of(a, "101").at(2), "Tent 1");

    // Checked out without a check-in: the default tent, and listed on neither side.
    check(b, "102", false);
    EXPECT_EQ(status(b), "checked OUT 102");
    ASSERT_TRUE(pump_until([&] { return status(a) == "<- synced bib 102 from mesh"; }));
    EXPECT_EQ(rows(a).size(), 1u);
    EXPECT_EQ(rows(b).size(), 1u);
    // Read from A's table because the list has no row for this runner; the record still has to be
    // updated there.
    EXPECT_EQ(field_text(*a.table().find("102"), "Tent"), "Brewery");
}

TEST_F(SimWindowTest, UnknownBibSendsNothing) {
    StationPanel& a = window->station_a();
    check(a, "999", true);
    EXPECT_EQ(status(a), "bib '999' not on roster");
    check(a, "", false);
    EXPECT_EQ(status(a), "bib '' not on roster");
    // A known bib afterwards is the first line on the bus, with the station's first number.
    check(a, "105", true);
    // Once B has taken in the line it is surely in the file, so the bus can be read without a
    // race.
    ASSERT_TRUE(pump_until([&] { return status(window->station_b()) == "<- synced bib 105 from mesh"; }));
    const std::vector<std::string> lines = bus_lines(bus);
    // Exactly one line shows that neither refused bib was sent.
    ASSERT_EQ(lines.size(), 1u);
    // After the version come the station and its running number. The number is still 1, so the two
    // refused attempts did not use one up.
    EXPECT_EQ(lines[0].rfind("v1|A|1|", 0), 0u) << lines[0];
    EXPECT_TRUE(row_of(window->station_b(), "999").empty());
}

}  // namespace
}  // namespace velkor
