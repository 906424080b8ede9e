// The coverage report built from routing captures: whole reports for the main shapes and
// the edge cases that change what an operator reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/coverage/coverage_report.h"

namespace velkor {
namespace {

// One capture line: timestamp, two spaces, entry text.
std::string at(const std::string& hms, const std::string& entry, const std::string& day = "2026-05-01") {
    // The line feed closes the entry, so calls can be joined with + into a whole capture. The
    // default day keeps the entries of one test on the same date, and tests vary only the time.
    return day + " " + hms + "  " + entry + "\n";
}
// The line goes in without any escaping, so the callers here keep single quotes out of it: one
// would end the quoted message early.
std::string tx(const std::string& hms, const std::string& line) {
    return at(hms, "[TX] channel=1 | msg='" + line + "'");
}
// The fields are the inside of the braces, written out by the caller with their own quotes. That
// lets a test leave out a key such as 'rssi' or 'path', or put the message in double quotes.
std::string raw(const std::string& hms, const std::string& fields) {
    return at(hms, "[RX-RAW] {" + fields + "}");
}

// Empty pieces are kept: "a\n" gives "a" and "", and an empty text gives one empty string. The
// tests rely on this to see blank lines in a report, and the result has at least one element.
std::vector<std::string> lines_of(const std::string& report) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = report.find('\n', start);
        out.push_back(report.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) return out;
        start = nl + 1;
    }
}

// Compares whole lines, trailing blanks included, so a search for "... (1 more)" is not satisfied
// by a line that merely contains it or has another indent.
bool has_line(const std::string& report, const std::string& line) {
    for (const std::string& l : lines_of(report))
        if (l == line) return true;
    return false;
}

// The lines from the first one equal to `first` up to (not including) the next one
// starting with `stop` (the next empty one when `stop` is empty).
std::vector<std::string> section(const std::string& report, const std::string& first,
                                 const std::string& stop) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : lines_of(report)) {
        // The test for `first` comes before the test for `stop`, so the opening line is taken even
        // if it would itself match the stop. If `first` never appears the result is empty, and a
        // comparison with the expected lines fails.
        if (l == first)
            in = true;
        else if (in && (stop.empty() ? l.empty() : l.rfind(stop, 0) == 0))
            break;
        if (in) out.push_back(l);
    }
    return out;
}

// There is no line feed at the end: these are the last characters of the report, and the
// whole-report tests compare them exactly.
const char* const CLOSING =
    "  (A send that never comes back = no repeater/peer heard it there.\n"
    "   On a site walk, unechoed bursts mark weak-coverage spots.)";

// With nothing received, the BY PATH, SIGNAL and PER-TENT sections are left out altogether, while
// the other sections stay and say why they are empty. The exact comparison also shows that neither
// a Source nor a Captured line is printed without a name or a timestamp.
TEST(CoverageReport, EmptyCapture) {
    EXPECT_EQ(build_coverage_report(""),
              std::string("MESH COVERAGE REPORT\n"
                          "\n"
                          "RECEIVED PACKETS: 0  (physical receptions, incl. duplicates)\n"
                          "  (Nothing received yet - another node must transmit on the\n"
                          "   same channel for any RX/coverage data to appear.)\n"
                          "OTHER TRAFFIC ON THIS CHANNEL: 0 packet(s)\n"
                          "  (none - everything heard was Corvane's.)\n"
                          "\n"
                          "ADVERTS / PATH EVENTS: 0\n"
                          "  (none - press Advertise on each repeater during a capture to\n"
                          "   see whether adverts + SNR surface here.)\n"
                          "\n"
                          "COVERAGE (TX echo check):\n"
                          "  Sends: 0   Echoed back (relayed): 0   No echo: 0\n") +
                  CLOSING);
}

TEST(CoverageReport, WholeReport) {
    // Five raw lines make the five receptions; the [RX] line at 12:00:07 describes the same packet
    // as the first raw line and is not counted again. Message 777 comes from B once directly and
    // once through a1, which makes it "Both paths". B's heartbeat through c3d4 has no hash and is
    // the one "Repeater only" message. Bob's line holds no sync line, so it is other traffic.
    const std::string capture =
        at("12:00:00", "=== routing log started  channel=1 name='#race' ===") +
        tx("12:00:05", "v1|A|1|1777636805|101|Tent 1|12:00||1|") +
        at("12:00:07",
           "[RX] snr=-5.25 rssi=-97 path='a1' path_len=1 | msg='Tent A: v1|A|1|1777636805|101|Tent 1|1...'") +
        raw("12:00:07",
            "'channel_idx': 1, 'snr': -5.25, 'rssi': -97, 'path_len': 1, 'path': 'a1', "
            "'message': 'Tent A: v1|A|1|1777636805|101|Tent 1|12:00||1|', 'msg_hash': 12345") +
        raw("12:00:09",
            "'snr': 7.5, 'rssi': -60, 'path_len': 0, 'path': '', "
            "'message': 'Brewery: v1|B|4|1777636809|102|Brewery|12:00||1|', 'msg_hash': 777") +
        raw("12:00:10",
            "'snr': 2.0, 'rssi': -80, 'path_len': 1, 'path': 'a1', "
            "'message': 'Brewery: v1|B|4|1777636809|102|Brewery|12:00||1|', 'msg_hash': 777") +
        raw("12:00:11", "'snr': -1.0, 'path_len': 2, 'path': 'c3d4', 'message': 'Brewery: hb1|B|1|ff00'") +
        raw("12:00:11",
            "'snr': 3.0, 'rssi': -70, 'path_len': 0, 'path': '', 'message': \"Bob's radio: hello there\"") +
        at("12:00:12", "[EVT ADVERTISEMENT] {'public_key': 'abcdef', 'adv_name': 'Repeater 1'}") +
        tx("12:00:20", "hb1|A|1|abc123");
    // Worked values: the SNRs -5.25, 7.5, 2.0, -1.0 and 3.0 add up to 6.25, an average of 1.25,
    // printed as 1.2. The four RSSIs add up to -307, an average of -76.75, printed as -77; the
    // packet without an RSSI is not in that average. Values exactly halfway go to the even digit:
    // -5.25 prints as -5.2, and a1's average of -88.5 as -88.
    const std::string expected =
        std::string(
            "MESH COVERAGE REPORT\n"
            "Source: walk.log\n"
            "Captured: 2026-05-01 12:00:00  ->  2026-05-01 12:00:20   (1 session)\n"
            "\n"
            "RECEIVED PACKETS: 5  (physical receptions, incl. duplicates)\n"
            "  = your own echoes 1 + peer receptions 3 + other traffic 1\n"
            "  Direct (0 hops):     2\n"
            "  Via 1 repeater hop:  2\n"
            "  Via 2+ hops:         1\n"
            "\n"
            "BY PATH (repeater hash):\n"
            "  direct (0 hop)       pkts=2    SNR 3.0/5.2/7.5 RSSI -70/-65/-60\n"
            "  via a1 (1 hop)       pkts=2    SNR -5.2/-1.6/2.0 RSSI -97/-88/-80\n"
            "  via c3d4 (2 hops)    pkts=1    SNR -1.0/-1.0/-1.0\n"
            "  (min/avg/max; SNR in dB, RSSI in dBm)\n"
            "\n"
            "SIGNAL:\n"
            "  SNR  -5.2 to 7.5 dB  (avg 1.2)\n"
            "  RSSI -97 to -60 dBm (avg -77)\n"
            "  Weakest: SNR -5.2 dB, RSSI -97.0 dBm at 2026-05-01 12:00:07 via a1\n"
            "\n"
            "PER-TENT COVERAGE (how each tent's messages reach you):\n"
            "  This node = station 'A'.  Your own sends echoed back: 1 reception(s), 1 unique (all via "
            "repeater).\n"
            "\n"
            "  From B - 2 message(s):\n"
            "     Direct only:          0\n"
            "     Repeater only [a1/c3d4]:  1  SNR -1.0/-1.0/-1.0\n"
            "     Both paths:           1\n"
            "        via direct:  SNR 7.5/7.5/7.5  RSSI -60/-60/-60\n"
            "        via repeater: SNR 2.0/2.0/2.0  RSSI -80/-80/-80\n"
            "\n"
            "  From Tent 9:  SILENT - expected but not heard (gap)\n"
            "\n"
            "OTHER TRAFFIC ON THIS CHANNEL: 1 packet(s)\n"
            "  Not Corvane messages. They can't affect your data, but they\n"
            "  share the airtime with your check-ins.\n"
            "    Bob's radio              1 packet(s)   SNR 3.0/3.0/3.0\n"
            "\n"
            "ADVERTS / PATH EVENTS: 1\n"
            "  2026-05-01 12:00:12  [EVT ADVERTISEMENT] {'public_key': 'abcdef', 'adv_name': 'Repeater 1'}\n"
            "\n"
            "COVERAGE (TX echo check):\n"
            "  Sends: 2   Echoed back (relayed): 1   No echo: 1\n"
            "  Sends with no echo (possible out-of-range moments):\n"
            "    2026-05-01 12:00:20  hb1|A|1|abc123\n") +
        CLOSING;
    // Of the expected stations, " Tent 9 " is trimmed and reported silent, the empty name is
    // skipped, A is this node and B was heard. No own station is passed, so A has to come from the
    // two sends. The first send is echoed two seconds later; the heartbeat at 12:00:20 never is.
    EXPECT_EQ(build_coverage_report(capture, "walk.log", {" Tent 9 ", "", "A", "B"}), expected);
}

// The session count is the number of header lines, while the two times are the first and last
// timestamps of any entry, known or not. So a capture of unknown text still has its times but
// counts 0 sessions.
TEST(CoverageReport, SessionsSingularAndPlural) {
    const std::string header = "=== routing log started  channel=0 name='x' ===";
    struct Case {
        std::string capture, captured;
    } cases[] = {
        {at("10:00:00", header) + at("10:05:00", "[EVT X] {}"),
         "Captured: 2026-05-01 10:00:00  ->  2026-05-01 10:05:00   (1 session)"},
        {at("10:00:00", header) + at("11:00:00", header),
         "Captured: 2026-05-01 10:00:00  ->  2026-05-01 11:00:00   (2 sessions)"},
        {at("10:00:00", "anything at all") + at("10:00:01", "more"),
         "Captured: 2026-05-01 10:00:00  ->  2026-05-01 10:00:01   (0 sessions)"},
    };
    // No source name is passed, so there is no Source line and the Captured line is the second
    // one, index 1. The size is asserted first because indexing past the end of the vector would
    // be undefined.
    for (const Case& c : cases) {
        const std::vector<std::string> l = lines_of(build_coverage_report(c.capture));
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l[1], c.captured);
    }
    // Without any timestamp there is no Captured line, even with a header.
    EXPECT_EQ(lines_of(build_coverage_report(header))[1], "");
}

TEST(CoverageReport, ByPathLabelsOfTwentyCharactersOrMoreKeepTheirBlank) {
    // "via abcdef1 (4 hops)" fills the 20 columns exactly; the longer label is never cut.
    const std::string capture =
        raw("12:00:01", "'snr': 1.0, 'path_len': 4, 'path': 'abcdef1', 'message': 'B: v1|B|1|2|101|X|||1|'") +
        raw("12:00:02", "'snr': 3.0, 'path_len': 4, 'path': 'abcdef1', 'message': 'B: v1|B|2|2|102|X|||1|'") +
        raw("12:00:03", "'path_len': 12, 'path': 'a1b2c3d4e5f6', 'message': 'B: v1|B|3|2|103|X|||1|'");
    // The packet count is padded to four columns and the signal part brings its own leading blank.
    // The last packet has neither SNR nor RSSI, so its row ends in the three blanks of the
    // padding; trimming them would break the comparison. The own station is given because this
    // capture has no sends to take it from.
    EXPECT_EQ(section(build_coverage_report(capture, "", {}, "A"), "BY PATH (repeater hash):", ""),
              (std::vector<std::string>{
                  "BY PATH (repeater hash):", "  via abcdef1 (4 hops) pkts=2    SNR 1.0/2.0/3.0",
                  "  via a1b2c3d4e5f6 (12 hops) pkts=1   ", "  (min/avg/max; SNR in dB, RSSI in dBm)"}));
}

// A packet can appear both as an [RX] summary and as an [RX-RAW] line, as in the whole-report
// test. Counting both kinds would double it, so the choice is made for the capture as a whole and
// not packet by packet.
TEST(CoverageReport, SummaryLinesServeOnlyWithoutRawLines) {
    const std::string summaries =
        at("12:00:01", "[RX] snr=4.0 rssi=-70 path='' path_len=0 | msg='Brewery: v1|B|1|2|101|X|||1|'") +
        at("12:00:02", "[RX] snr=-2.0 path='e5' path_len=1 | msg=\"Nick's: hi\"");
    // With no raw line present, both summaries count: the record from B as a peer reception and
    // the greeting as other traffic. The second one has no rssi field, which does not stop it from
    // being read.
    const std::string from_summaries = build_coverage_report(summaries, "", {}, "A");
    EXPECT_TRUE(has_line(from_summaries, "RECEIVED PACKETS: 2  (physical receptions, incl. duplicates)"));
    EXPECT_TRUE(has_line(from_summaries, "  = your own echoes 0 + peer receptions 1 + other traffic 1"));
    EXPECT_TRUE(has_line(from_summaries, "  via e5 (1 hop)       pkts=1    SNR -2.0/-2.0/-2.0"));
    // The double-quoted summary message is read whole, so the device is named.
    EXPECT_TRUE(has_line(from_summaries, "    Nick's                   1 packet(s)   SNR -2.0/-2.0/-2.0"));

    // One raw line is enough to set both summaries aside, even though it describes a different
    // packet. The total falls from 2 to 1, and B's record is gone from the peer count.
    const std::string with_raw = summaries + raw("12:00:03", "'snr': 1.0, 'message': 'Stray: x'");
    const std::string from_raw = build_coverage_report(with_raw, "", {}, "A");
    EXPECT_TRUE(has_line(from_raw, "RECEIVED PACKETS: 1  (physical receptions, incl. duplicates)"));
    EXPECT_TRUE(has_line(from_raw, "  = your own echoes 0 + peer receptions 0 + other traffic 1"));
    EXPECT_TRUE(has_line(from_raw, "    Stray                    1 packet(s)   SNR 1.0/1.0/1.0"));
}

TEST(CoverageReport, DoubleQuotedRawMessageReadWhole) {
    // The message holds three single quotes, so reading up to the first one would leave just
    // "Bob". The sync line also starts in the middle of the text, after "it's ", and must still be
    // found there.
    const std::string capture =
        raw("12:00:01", "'snr': 1.0, 'message': \"Bob's radio: it's v1|B|7|9|101|Bob's|||1|\"");
    const std::string report = build_coverage_report(capture, "", {}, "A");
    // The "+ other traffic" part is left off this line when there is none; compare the
    // whole-report test, where one such packet adds it.
    EXPECT_TRUE(has_line(report, "  = your own echoes 0 + peer receptions 1"));
    EXPECT_TRUE(has_line(report, "  From B - 1 message(s):"));
}

// An echo may come from 1 second before the send to 120 seconds after it, both ends included:
// 11:59:59 and 12:02:00 match, 11:59:58 and 12:02:01 do not. A received packet answers at most one
// send.
TEST(CoverageReport, EchoWindowAndOnePoolEntryPerSend) {
    const std::string line = "v1|A|1|100|101|Tent 1|12:00||1|";
    // The echo carries the very text that was sent, behind a device name and with the path of
    // repeater a1, so in the cases below the time alone decides whether it matches.
    const auto echo = [&](const std::string& hms) {
        return raw(hms, "'snr': 1.0, 'path': 'a1', 'path_len': 1, 'message': 'Tent A: " + line + "'");
    };
    struct Case {
        std::string echo_at;
        bool echoed;
    } cases[] = {
        {"11:59:58", false}, {"11:59:59", true}, {"12:00:00", true}, {"12:02:00", true}, {"12:02:01", false}};
    for (const Case& c : cases) {
        // A fresh report is built for each case, so no echo can be left over from the one before.
        const std::string report = build_coverage_report(tx("12:00:00", line) + echo(c.echo_at));
        const std::string sends = c.echoed ? "  Sends: 1   Echoed back (relayed): 1   No echo: 0"
                                           : "  Sends: 1   Echoed back (relayed): 0   No echo: 1";
        EXPECT_TRUE(has_line(report, sends)) << c.echo_at << "\n" << report;
    }

    // Two sends of the same line and one echo: the earlier send (in time, not file order)
    // takes it; an echo outside the window stays available for the later send.
    const std::string two = tx("12:05:00", line) + tx("12:00:00", line) + echo("12:00:30");
    // The sends are written in the wrong order on purpose. Taken in file order, the 12:05:00 send
    // would be looked at first; taken by time, the 12:00:00 send gets the echo that came 30
    // seconds after it, and 12:05:00 is listed as unechoed.
    EXPECT_EQ(
        section(build_coverage_report(two), "COVERAGE (TX echo check):", "  (A send"),
        (std::vector<std::string>{
            "COVERAGE (TX echo check):", "  Sends: 2   Echoed back (relayed): 1   No echo: 1",
            "  Sends with no echo (possible out-of-range moments):", "    2026-05-01 12:05:00  " + line}));
    // Here the echo is 310 seconds after the first send and 10 seconds after the second. The first
    // send must pass it over without using it up, or both would be reported as unechoed.
    const std::string passed_over = tx("12:00:00", line) + tx("12:05:00", line) + echo("12:05:10");
    // Index 2 follows the section title and the counts. This heading is printed only when some
    // send went unechoed, so it shows that one is left; the next check shows that it is the
    // earlier one.
    EXPECT_EQ(section(build_coverage_report(passed_over), "COVERAGE (TX echo check):", "  (A send")[2],
              "  Sends with no echo (possible out-of-range moments):");
    EXPECT_TRUE(has_line(build_coverage_report(passed_over), "    2026-05-01 12:00:00  " + line));
}

TEST(CoverageReport, CutSendNeverEchoes) {
    const std::string long_line = "v1|A|1|100|101|" + std::string(80, 'x') + "|12:00||1|";
    // The text before the x's is 15 characters long, so the logged send keeps 65 of the 80 x's and
    // then "...". It can no longer equal the full line that comes back five seconds later.
    const std::string cut = long_line.substr(0, 80) + "...";
    const std::string capture =
        tx("12:00:00", cut) +
        raw("12:00:05", "'snr': 1.0, 'path': 'a1', 'path_len': 1, 'message': 'Tent A: " + long_line + "'");
    const std::string report = build_coverage_report(capture);
    EXPECT_TRUE(has_line(report, "  Sends: 1   Echoed back (relayed): 0   No echo: 1"));
    // The report cuts the logged text again, to 60 characters: the 15 before the x's and 45 x's.
    // The "..." of the capture therefore does not show.
    EXPECT_TRUE(has_line(report, "    2026-05-01 12:00:00  " + cut.substr(0, 60)));
    // The echo still counts as this station's own reception.
    EXPECT_TRUE(has_line(report, "  = your own echoes 1 + peer receptions 0"));
}

// A has three sends and B two, although B sends first, so neither the first send nor the first
// station seen may decide.
TEST(CoverageReport, OwnStationByMajorityOfSends) {
    std::string capture;
    const char* stations[] = {"B", "A", "B", "A", "A"};
    for (int i = 0; i < 5; ++i)
        capture += tx("12:00:0" + std::to_string(i),
                      std::string("v1|") + stations[i] + "|" + std::to_string(i) + "|1|101|T|||1|");
    // The received line is from B, so it tells the two outcomes apart: it is a peer reception if
    // this station is A, and would be an own echo if B had been chosen.
    const std::string heard = capture + raw("12:00:09", "'snr': 1.0, 'message': 'x: v1|B|1|1|101|T|||1|'");
    const std::string report = build_coverage_report(heard);
    EXPECT_TRUE(has_line(report, "  = your own echoes 0 + peer receptions 1"));
    EXPECT_TRUE(has_line(report, "  This node = station 'A'."));
    // A tie goes to the station seen first; a given station wins over the capture.
    const std::string tie = tx("12:00:00", "hb1|B|1|x") + tx("12:00:01", "chat1|A|ALL|m|hi") +
                            raw("12:00:09", "'message': 'x: v1|C|1|1|101|T|||1|'");
    // The tie is made of a heartbeat and a chat line, which shows that these name the sender as
    // well as records do. The line received from C gives the report a reception, since the section
    // holding this sentence is missing when the capture is empty.
    EXPECT_TRUE(has_line(build_coverage_report(tie), "  This node = station 'B'."));
    // The given name is trimmed before use, and it wins even though no line in the capture
    // mentions it.
    EXPECT_TRUE(has_line(build_coverage_report(heard, "", {}, "  Zed "), "  This node = station 'Zed'."));
    // Sends without a sync line leave the station unknown.
    EXPECT_TRUE(
        has_line(build_coverage_report(tx("12:00:00", "hello") + raw("12:00:01", "'message': 'x: v1|B|1'")),
                 "  (Own station unknown - can't separate your own echoes.)"));
}

TEST(CoverageReport, PeerTableAndSilentTents) {
    // With neither a path nor a path_len the packet counts as direct. It has no signal values
    // either, so the "Direct only" row ends after its number.
    const std::string capture = raw("12:00:01", "'message': 'x: v1|B|1|1|101|T|||1|'");
    // A is this node, B was heard and the blank name is skipped, so C is left. It is listed twice
    // because duplicates in the expected list are not merged.
    const std::string report = build_coverage_report(capture, "", {"A", "C", "B", "C", " "}, "A");
    EXPECT_EQ(section(report, "  This node = station 'A'.", "OTHER TRAFFIC"),
              (std::vector<std::string>{"  This node = station 'A'.", "",
                                        "  From B - 1 message(s):", "     Direct only:          1",
                                        "     Repeater only:        0", "     Both paths:           0", "",
                                        "  From C:  SILENT - expected but not heard (gap)", "",
                                        "  From C:  SILENT - expected but not heard (gap)", ""}));
    // Nothing heard from peers and nothing expected.
    const std::string own_only =
        build_coverage_report(raw("12:00:01", "'message': 'x: v1|A|1'"), "", {"A"}, "A");
    // The one expected station is this node itself, which is never called silent, so the section
    // falls back to its "no peers" line. The message "v1|A|1" is cut short but still names its
    // sender.
    EXPECT_EQ(section(own_only, "PER-TENT COVERAGE (how each tent's messages reach you):", "OTHER"),
              (std::vector<std::string>{"PER-TENT COVERAGE (how each tent's messages reach you):",
                                        "  This node = station 'A'.  Your own sends echoed back: 1 "
                                        "reception(s), 1 unique (all via repeater).",
                                        "", "  (No peer tents heard yet.)"}));
}

// Five packets make three messages. The two with hash 5 are one message heard on both paths. Hash
// 6 is a message of its own although its text is the same. The last two have no hash and share
// their text, so they count as one direct message.
TEST(CoverageReport, MessagesIdentifiedByHashElseText) {
    const std::string capture =
        raw("12:00:01", "'path': '', 'message': 'x: v1|B|1|1|101|T|||1|', 'msg_hash': 5") +
        raw("12:00:02", "'path': 'a1', 'path_len': 1, 'message': 'x: v1|B|1|1|101|T|||1|', 'msg_hash': 5") +
        raw("12:00:03", "'path': 'b2', 'path_len': 1, 'message': 'x: v1|B|1|1|101|T|||1|', 'msg_hash': 6") +
        raw("12:00:04", "'path': '', 'message': 'y: v1|B|2|1|102|T|||1|'") +
        raw("12:00:05", "'path': '', 'message': 'y: v1|B|2|1|102|T|||1|'");
    const std::string report = build_coverage_report(capture, "", {}, "A");
    // The brackets list the repeater paths of the whole peer, so a1 is there although its packet
    // belongs to the message heard on both paths. Without SNR or RSSI the two detail rows say "(no
    // signal)", while the counting rows above them add nothing.
    EXPECT_EQ(section(report, "  From B - 3 message(s):", "OTHER"),
              (std::vector<std::string>{"  From B - 3 message(s):", "     Direct only:          1",
                                        "     Repeater only [a1/b2]:  1", "     Both paths:           1",
                                        "        via direct:  (no signal)",
                                        "        via repeater: (no signal)", ""}));
}

// The capture has one entry more than each list may show, 21 events and 26 sends, so each list
// must end in a "(1 more)" line. The seconds are padded to two digits to keep the timestamps well
// formed.
TEST(CoverageReport, ListsStopAtTwentyEventsAndTwentyFiveSends) {
    std::string capture;
    for (int i = 0; i < 21; ++i)
        capture += at("12:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                      "[EVT ADVERT] {'n': " + std::to_string(i) + "}");
    for (int i = 0; i < 26; ++i)
        capture += tx("12:01:" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                      "hb1|A|" + std::to_string(i) + "|x");
    const std::string report = build_coverage_report(capture);
    const std::vector<std::string> l = lines_of(report);
    std::size_t ev_lines = 0, tx_lines = 0;
    for (const std::string& s : l) {
        // A match at position 0 means "starts with". Events fall in minute 12:00 with an indent of
        // two blanks and sends in minute 12:01 with four, so neither counter picks up the other's
        // lines.
        if (s.rfind("  2026-05-01 12:00:", 0) == 0) ++ev_lines;
        if (s.rfind("    2026-05-01 12:01:", 0) == 0) ++tx_lines;
    }
    EXPECT_EQ(ev_lines, 20u);
    EXPECT_EQ(tx_lines, 25u);
    // Counting starts at 0, so event 19 is the twentieth and last one shown, and event 20 is the
    // one left to the "more" line.
    EXPECT_TRUE(has_line(report, "  2026-05-01 12:00:19  [EVT ADVERT] {'n': 19}"));
    EXPECT_FALSE(has_line(report, "  2026-05-01 12:00:20  [EVT ADVERT] {'n': 20}"));
    EXPECT_TRUE(has_line(report, "  ... (1 more)"));
    EXPECT_TRUE(has_line(report, "    2026-05-01 12:01:24  hb1|A|24|x"));
    EXPECT_TRUE(has_line(report, "    ... (1 more)"));
    // Event and send texts are cut at 100 and 60 characters.
    const std::string long_evt = "[EVT LONG] " + std::string(200, 'e');
    // This line is 106 characters long and is cut to 60, its 6-character start and 54 of the s's.
    // The event above is 211 long and keeps 100.
    const std::string long_tx = "hb1|A|" + std::string(100, 's');
    const std::string cut = build_coverage_report(at("12:00:00", long_evt) + tx("12:00:00", long_tx));
    EXPECT_TRUE(has_line(cut, "  2026-05-01 12:00:00  " + long_evt.substr(0, 100)));
    EXPECT_TRUE(has_line(cut, "    2026-05-01 12:00:00  " + long_tx.substr(0, 60)));
}

// A device name is the text before the colon, if it has 1 to 40 characters. The name of 41
// characters and the empty one both go to "(unnamed device)", which is how that row gets its 2.
TEST(CoverageReport, OtherTrafficByDevice) {
    const std::string name40(40, 'n');
    const std::string capture = raw("12:00:01", "'snr': 1.0, 'message': 'Alpha: one'") +
                                raw("12:00:02", "'message': 'Bravo: one'") +
                                raw("12:00:03", "'snr': 3.0, 'message': 'Bravo: two'") +
                                raw("12:00:04", "'message': '" + name40 + "x: too long a name'") +
                                raw("12:00:05", "'message': '" + name40 + ": just fits'") +
                                raw("12:00:06", "'message': ': no name'") +
                                raw("12:00:07", "'message': 'Z\\u00e9\\u00e9 \\u00e9: x'") +
                                raw("12:00:08", "'message': '\xc3\xa9t\xc3\xa9: accents'");
    const std::string report = build_coverage_report(capture);
    EXPECT_EQ(section(report, "OTHER TRAFFIC ON THIS CHANNEL: 8 packet(s)", ""),
              (std::vector<std::string>{"OTHER TRAFFIC ON THIS CHANNEL: 8 packet(s)",
                                        "  Not Corvane messages. They can't affect your data, but they",
                                        "  share the airtime with your check-ins.",
                                        "    Bravo                    2 packet(s)   SNR 3.0/3.0/3.0",
                                        "    (unnamed device)         2 packet(s)",
                                        "    Alpha                    1 packet(s)   SNR 1.0/1.0/1.0",
                                        "    " + name40 + " 1 packet(s)",
                                        "    Z\\u00e9\\u00e9 \\u00e9     1 packet(s)",
                                        "    \xc3\xa9t\xc3\xa9                      1 packet(s)"}));
}

}  // namespace
}  // namespace velkor
