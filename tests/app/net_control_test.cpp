// The net control station's roster: what a message says of its sender (check-in, traffic,
// check-out, another station's call), the roster through a whole net, hand changes, the file
// that resumes an open net, and the two files handed in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/engine/checkin_parser.h"
#include "app/engine/net_record.h"
#include "app/engine/net_roster.h"
#include "app/system/file_replace.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;

struct CheckinCase {
    const char* call;
    const char* text;
    CheckinKind kind;
    std::optional<int> traffic = std::nullopt;
    const char* name = "";
    const char* qth = "";
};

void PrintTo(const CheckinCase& c, std::ostream* os) {
    *os << c.call << ": \"" << c.text << "\"";
}

class CheckinTable : public ::testing::TestWithParam<CheckinCase> {};

TEST_P(CheckinTable, ReadsTheMessageAgainstItsSender) {
    const CheckinCase& c = GetParam();
    const Checkin got = read_checkin(c.call, c.text);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.traffic, c.traffic);
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.qth, c.qth);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CheckinTable,
    ::testing::Values(
        // Check-ins: the call with QNI (either order, after a call to the NCS), DE and the call,
        // the call alone; lower case and trailing punctuation alike.
        CheckinCase{"K1ABC", "K1ABC QNI", CheckinKind::CheckIn},
        CheckinCase{"K1ABC", "qni k1abc", CheckinKind::CheckIn},
        CheckinCase{"K1ABC", "W1AW DE K1ABC QNI K", CheckinKind::CheckIn},
        CheckinCase{"K1ABC", "DE K1ABC", CheckinKind::CheckIn},
        CheckinCase{"K1ABC", "k1abc.", CheckinKind::CheckIn},
        CheckinCase{"K1ABC", "K1ABC QNI NAME Bob QTH New Haven CT", CheckinKind::CheckIn, std::nullopt, "Bob",
                    "New Haven CT"},
        CheckinCase{"K1ABC", "DE K1ABC OP Ann", CheckinKind::CheckIn, std::nullopt, "Ann"},
        CheckinCase{"K1ABC", "DE K1ABC K", CheckinKind::CheckIn},
        CheckinCase{"K1ABC", "DE K1ABC GE", CheckinKind::Heard},
        // Traffic, with and without a count, attached or apart; a question is not traffic.
        CheckinCase{"K1ABC", "K1ABC QNI QTC 2", CheckinKind::Traffic, 2},
        CheckinCase{"K1ABC", "de k1abc tfc", CheckinKind::Traffic},
        CheckinCase{"K1ABC", "QTC1", CheckinKind::Traffic, 1},
        CheckinCase{"K1ABC", "QTC? K", CheckinKind::Heard},
        // Check-outs, prosigns with or without brackets, with or without the call.
        CheckinCase{"K1ABC", "QNX", CheckinKind::CheckOut}, CheckinCase{"K1ABC", "73", CheckinKind::CheckOut},
        CheckinCase{"K1ABC", "<SK>", CheckinKind::CheckOut},
        CheckinCase{"K1ABC", "K1ABC SK", CheckinKind::CheckOut},
        CheckinCase{"K1ABC", "73 DE K1ABC <SK>", CheckinKind::CheckOut},
        CheckinCase{"K1ABC", "QNX NAME Bob", CheckinKind::CheckOut, std::nullopt, "Bob"},
        // Another station's call: never a change for the sender.
        CheckinCase{"K1ABC", "DE W1AW", CheckinKind::Foreign},
        CheckinCase{"K1ABC", "W1AW QNI", CheckinKind::Foreign},
        CheckinCase{"K1ABC", "W1AW", CheckinKind::Foreign},
        CheckinCase{"K1ABC", "DE W1AW QTC 3", CheckinKind::Foreign},
        // The call inside another word is not the call; plain text is only heard.
        CheckinCase{"K1ABC", "K1ABCD QNI", CheckinKind::Foreign},
        CheckinCase{"K1ABC", "XK1ABC", CheckinKind::Foreign},
        CheckinCase{"K1ABC", "GOOD EVENING ALL", CheckinKind::Heard},
        CheckinCase{"K1ABC", "RST 5NN 599", CheckinKind::Heard},
        CheckinCase{"K1ABC", "QNI", CheckinKind::Heard}, CheckinCase{"K1ABC", "DE", CheckinKind::Heard},
        CheckinCase{"K1ABC", "", CheckinKind::Heard},
        // A mesh name that is no call works the same way.
        CheckinCase{"Bob", "bob qni", CheckinKind::CheckIn}, CheckinCase{"?", "? QNI", CheckinKind::Heard}));

TEST(CallShape, TellsCallsFromOtherWords) {
    for (const char* call :
         {"K1ABC", "W1AW", "2E0XYZ", "DL1ABC/P", "VK2ABC", "9A1AA", "k1abc", "E73ABC", "K12AB"})
        EXPECT_TRUE(looks_like_call(call)) << call;
    for (const char* word :
         {"QTC2", "5NN", "599", "73", "QNI", "K", "CQ", "HELLO", "ABC1", "", "K1ABC/", "1ABC", "K1ABCDE"})
        EXPECT_FALSE(looks_like_call(word)) << word;
}

// A roster on a clock the test moves.
struct RosterRig {
    double now = 1'800'000'000;
    NetRoster roster{[this] { return now; }};

    NetMessage msg(const std::string& from, const std::string& text) {
        NetMessage m;
        m.sender = from;
        m.text = text;
        m.hops = 1;
        m.snr = 6.5;
        return m;
    }
    const RosterEntry& at(const std::string& station) {
        const auto row = roster.find(station);
        EXPECT_TRUE(row) << station;
        return roster.entries().at(row.value_or(0));
    }
};

TEST(NetRoster, StatusesThroughAWholeNet) {
    RosterRig r;
    EXPECT_FALSE(r.roster.heard(r.msg("K1ABC", "K1ABC QNI")));  // no net open yet
    r.roster.open("CWNet", "W1AW");
    r.now += 10;
    r.roster.heard(r.msg("K1ABC", "W1AW DE K1ABC QNI NAME Bob"));
    r.now += 10;
    r.roster.heard(r.msg("N2XYZ", "DE N2XYZ QTC 1"));
    r.roster.heard(r.msg("KB3AA", "GE ALL"));
    r.roster.heard(r.msg("KB3AA", "DE W1XX"));  // names another station: no row for it
    r.now += 10;
    r.roster.heard(r.msg("K1ABC", "73 DE K1ABC SK"));
    r.roster.heard(r.msg("KB3AA", "QNX"));  // never checked in: stays heard

    ASSERT_EQ(r.roster.entries().size(), 3u);
    EXPECT_FALSE(r.roster.find("W1XX"));
    EXPECT_EQ(r.at("K1ABC").status, RosterStatus::CheckedOut);
    EXPECT_EQ(r.at("K1ABC").checked_in_at, 1'800'000'010);
    EXPECT_EQ(r.at("K1ABC").messages, 2);
    EXPECT_EQ(r.at("K1ABC").remarks, "Name Bob");
    EXPECT_EQ(r.at("N2XYZ").status, RosterStatus::Traffic);
    EXPECT_EQ(r.at("N2XYZ").traffic, 1);
    EXPECT_EQ(r.at("KB3AA").status, RosterStatus::Heard);
    EXPECT_EQ(r.at("KB3AA").messages, 3);
    EXPECT_EQ(r.at("KB3AA").hops, 1);

    r.roster.close();
    EXPECT_FALSE(r.roster.is_open());
    EXPECT_EQ(r.roster.closed_at(), 1'800'000'030);
    EXPECT_FALSE(r.roster.heard(r.msg("K1ABC", "K1ABC QNI")));
}

TEST(NetRoster, CountsOnlyTheNetsOwnLiveTraffic) {
    RosterRig r;
    r.roster.open("CWNet", "W1AW");
    NetMessage direct = r.msg("K1ABC", "K1ABC QNI");
    direct.direct = true;
    NetMessage before = r.msg("K1ABC", "K1ABC QNI");
    before.earlier = true;
    before.sender_timestamp = static_cast<std::uint32_t>(r.now - 60);
    NetMessage unstamped = before;
    unstamped.sender_timestamp = 0;
    EXPECT_FALSE(r.roster.heard(direct));
    EXPECT_FALSE(r.roster.heard(before));
    EXPECT_FALSE(r.roster.heard(unstamped));
    EXPECT_FALSE(r.roster.heard(r.msg("w1aw", "W1AW QNI")));  // our own line, looped back
    EXPECT_FALSE(r.roster.heard(r.msg("?", "QNI")));
    EXPECT_TRUE(r.roster.entries().empty());
    EXPECT_TRUE(r.roster.log().empty());

    NetMessage inside = before;
    inside.sender_timestamp = static_cast<std::uint32_t>(r.now + 5);
    r.now += 30;
    ASSERT_TRUE(r.roster.heard(inside));
    EXPECT_EQ(r.at("K1ABC").checked_in_at, r.now - 25);  // the sender's time, not ours
}

TEST(NetRoster, HandChangesAndAStationAddedByHand) {
    RosterRig r;
    r.roster.open("CWNet", "W1AW");
    r.roster.heard(r.msg("K1ABC", "GE"));
    EXPECT_TRUE(r.roster.set_status("k1abc", RosterStatus::CheckedIn));
    EXPECT_EQ(r.at("K1ABC").checked_in_at, r.now);
    EXPECT_TRUE(r.roster.set_remarks("K1ABC", "relay for N2XYZ"));
    EXPECT_TRUE(r.roster.add("VE3ZZ"));
    EXPECT_FALSE(r.roster.add("ve3zz"));
    EXPECT_EQ(r.at("VE3ZZ").status, RosterStatus::CheckedIn);
    EXPECT_EQ(r.at("VE3ZZ").messages, 0);
    // A station's own word afterwards still counts; remarks it gives are added to the NCS's.
    r.roster.heard(r.msg("K1ABC", "K1ABC QTH Boston QTC 2"));
    EXPECT_EQ(r.at("K1ABC").status, RosterStatus::Traffic);
    EXPECT_EQ(r.at("K1ABC").remarks, "relay for N2XYZ, QTH Boston");
    EXPECT_TRUE(r.roster.remove("VE3ZZ"));
    EXPECT_FALSE(r.roster.remove("VE3ZZ"));
    EXPECT_FALSE(r.roster.set_status("NOBODY", RosterStatus::Heard));
}

TEST(NetRoster, TheLogHoldsEachMessageOnceWithOurOwnLines) {
    RosterRig r;
    r.roster.open("CWNet", "W1AW");
    r.roster.sent("QNI? DE W1AW");
    r.roster.heard(r.msg("K1ABC", "K1ABC QNI"));
    r.now += 20;
    r.roster.sent("K1ABC R");
    r.now += 20;
    r.roster.sent("K1ABC R");  // sent again: one message of the net
    ASSERT_EQ(r.roster.log().size(), 3u);
    EXPECT_EQ(r.roster.log()[0].from, "W1AW");
    EXPECT_EQ(r.roster.log()[1].from, "K1ABC");
    EXPECT_EQ(r.roster.log()[2].text, "K1ABC R");
}

TEST(NetRecord, AnOpenNetSurvivesItsFile) {
    RosterRig r;
    r.roster.open("Tuesday, \"slow\" net", "W1AW");
    r.roster.heard(r.msg("K1ABC", "K1ABC QNI QTC 2"));
    r.roster.set_remarks("K1ABC", "line 1\nline 2");
    r.roster.add("VE3ZZ");
    r.roster.sent("K1ABC R");
    const std::string text = net_json(r.roster);

    NetRoster back([] { return 0.0; });
    ASSERT_TRUE(read_net_json(text, back));
    EXPECT_TRUE(back.is_open());
    EXPECT_EQ(back.name(), r.roster.name());
    EXPECT_EQ(back.opened_at(), r.roster.opened_at());
    EXPECT_EQ(net_json(back), text);

    for (const char* bad : {"", "{", "[]", "{\"version\": 2}", "{\"version\": 1, \"stations\": 3}"}) {
        NetRoster untouched([] { return 0.0; });
        EXPECT_FALSE(read_net_json(bad, untouched)) << bad;
        EXPECT_FALSE(untouched.is_open());
    }
}

TEST(NetRecord, HandedInFiles) {
    RosterRig r;
    r.roster.open("CWNet", "W1AW");
    r.roster.heard(r.msg("K1ABC", "K1ABC QNI QTC 2"));
    r.roster.set_remarks("K1ABC", "Bob, \"the\" relay");
    r.roster.heard(r.msg("N2XYZ", "DE N2XYZ"));
    r.roster.close();

    const std::string csv = roster_csv(r.roster);
    std::istringstream rows(csv);
    std::string header, first, second, extra;
    std::getline(rows, header);
    std::getline(rows, first);
    std::getline(rows, second);
    EXPECT_EQ(header, "Station,Status,Checked in at,Messages,Last heard,Path,Signal,Remarks\r");
    EXPECT_EQ(first.rfind("K1ABC,traffic (2),", 0), 0u) << first;
    EXPECT_NE(first.find(",1 hop,SNR 6.50 dB,\"Bob, \"\"the\"\" relay\"\r"), std::string::npos) << first;
    EXPECT_EQ(second.rfind("N2XYZ,checked in,", 0), 0u) << second;
    EXPECT_FALSE(std::getline(rows, extra));

    const std::string log = net_log_text(r.roster);
    EXPECT_NE(log.find("Net: CWNet\n"), std::string::npos);
    EXPECT_NE(log.find("Net control: W1AW\n"), std::string::npos);
    EXPECT_EQ(log.find("(open)"), std::string::npos);
    EXPECT_NE(log.find("K1ABC  CWNet  K1ABC QNI QTC 2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("N2XYZ  CWNet  DE N2XYZ\n"), std::string::npos) << log;
}

TEST(NetRecord, FileNamesWindowsAccepts) {
    const std::time_t at = 1'800'000'000;
    const std::string stamp = net_file_stem("x", at).substr(5);  // "-YYYY-MM-DD-HHMM"
    ASSERT_EQ(stamp.size(), 16u);
    EXPECT_EQ(net_file_stem("CWNet", at), "net-CWNet" + stamp);
    EXPECT_EQ(net_file_stem("../a/b\\c", at), "net-_a_b_c" + stamp);
    EXPECT_EQ(net_file_stem("a<b>c:d\"e|f?g*h", at), "net-a_b_c_d_e_f_g_h" + stamp);
    EXPECT_EQ(net_file_stem(" net. ", at), "net-net" + stamp);
    EXPECT_EQ(net_file_stem("", at), "net-net" + stamp);
}

// A crash during a write leaves the last whole file: the new text goes to a temporary file first.
TEST(FileReplace, AFailedWriteLeavesTheOldFileWhole) {
    const fs::path dir =
        fs::path(::testing::TempDir()) /
        ("velkor-net-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    const fs::path file = dir / std::string(NET_FILE);
    ASSERT_FALSE(replace_file(file, "first\n"));
    ASSERT_FALSE(replace_file(file, "second\n"));
    // The temporary file cannot be made: the write fails and the file keeps its text.
    fs::create_directory(dir / "net.json.tmp");
    EXPECT_TRUE(replace_file(file, "third\n"));
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "second");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace velkor
