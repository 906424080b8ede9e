// Reading a routing capture back into entries: line splitting, timestamps, headers, and the
// fields of send, raw and summary lines.
#include <gtest/gtest.h>

#include <cmath>

#include "sync/coverage/capture_reader.h"
#include "sync/coverage/echo_check.h"

namespace velkor {
namespace {

TEST(CaptureReader, LinesTimestampsAndKinds) {
    const std::string text =
        "2026-05-01 12:00:00  === routing log started  channel=1 name='#race' ===\r\n"
        "2026-05-01 12:00:01  [TX] channel=1 | msg='v1|A|1|2|101|T|||1|'\r"
        "2026-05-01 12:00:02  [RX] snr=1.5 | msg='x'\x0c"
        "2026-05-01 12:00:03  [RX-RAW] {'snr': 1.5, 'message': 'x'}\xe2\x80\xa8"
        "2026-05-01 12:00:04  [EVT PATH_UPDATE] {'path': 'ab'}\xc2\x85"
        "2026-05-01 12:00:05  [RXX] not a known entry\x1c"
        "no timestamp here\n"
        "[TX] msg='untimed'\n"
        "[EVT LOOSE]\n"
        "\n"
        "2026-05-01 12:00:06  [RX] payload='text payload'";
    const Capture cap = read_capture(text, true);
    EXPECT_EQ(cap.headers, 1u);
    EXPECT_EQ(cap.first_ts, "2026-05-01 12:00:00");
    EXPECT_EQ(cap.last_ts, "2026-05-01 12:00:06");
    ASSERT_EQ(cap.sends.size(), 2u);
    EXPECT_EQ(cap.sends[0].ts, "2026-05-01 12:00:01");
    EXPECT_EQ(cap.sends[0].message, "v1|A|1|2|101|T|||1|");
    // A short line without a timestamp is its own body.
    EXPECT_EQ(cap.sends[1].ts, "");
    EXPECT_EQ(cap.sends[1].message, "untimed");
    ASSERT_EQ(cap.summary.size(), 2u);
    EXPECT_EQ(cap.summary[0].message, "x");
    EXPECT_EQ(cap.summary[1].message, "");  // a payload that was not a record
    ASSERT_EQ(cap.raw.size(), 1u);
    EXPECT_EQ(cap.raw[0].ts, "2026-05-01 12:00:03");
    ASSERT_EQ(cap.events.size(), 2u);
    EXPECT_EQ(cap.events[0].text, "[EVT PATH_UPDATE] {'path': 'ab'}");
    EXPECT_EQ(cap.events[1].ts, "");
    EXPECT_EQ(cap.events[1].text, "[EVT LOOSE]");
    // The report reads summary lines only when there is no raw line.
    EXPECT_TRUE(read_capture(text).summary.empty());
    EXPECT_EQ(read_capture("2026-05-01 12:00:02  [RX] snr=1.5 | msg='x'").summary.size(), 1u);
}

TEST(CaptureReader, HeadersAnywhereAndOffsetsInCharacters) {
    // The header text counts wherever it stands; a header line is never an entry.
    const Capture headers = read_capture(
        "x === routing log started [TX] msg='a'\n"
        "2026-05-01 12:00:00  [TX] === routing log started msg='b'\n");
    EXPECT_EQ(headers.headers, 2u);
    EXPECT_TRUE(headers.sends.empty());
    EXPECT_EQ(headers.last_ts, "2026-05-01 12:00:00");

    // Offsets count characters: a non-ASCII stamp-like prefix still puts the entry at 21.
    const Capture wide =
        read_capture("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9-\xc3\xa9\xc3\xa9-xxxxxxxxxxx  [TX] msg='w'\n");
    ASSERT_EQ(wide.sends.size(), 1u);
    EXPECT_EQ(wide.sends[0].ts, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9-\xc3\xa9\xc3\xa9-xxxxxxxxxxx");
    EXPECT_EQ(wide.sends[0].message, "w");

    // A line of exactly 21 characters is all body; 19 characters with dashes is a timestamp.
    const Capture short_lines =
        read_capture("[EVT 0123456789abcdef\n2026-05-01 12:00:0\n2026-05-01 12:00:09\n");
    ASSERT_EQ(short_lines.events.size(), 1u);
    EXPECT_EQ(short_lines.events[0].text, "[EVT 0123456789abcdef");
    EXPECT_EQ(short_lines.first_ts, "2026-05-01 12:00:09");
}

TEST(CaptureReader, QuotedMessageOfSendAndSummaryLines) {
    struct Case {
        std::string body, message;
    } cases[] = {
        {"[TX] channel=0 | msg='v1|A|1'", "v1|A|1"},
        {"[TX] channel=0 | msg='v1|A|1'  \t", "v1|A|1"},                    // white space after the quote
        {"[TX] channel=0 | msg='it\\'s ''quoted'''", "it\\'s ''quoted''"},  // quotes inside stay
        {"[TX] channel=0 | msg=\"it's\"", "it's"},                          // double-quoted form
        {"[TX] channel=0 | msg='abc", ""},                                  // no closing quote
        {"[TX] channel=0 | msg='", ""},
        {"[TX] channel=0 | msg=''", ""},
        {"[TX] channel=0 | msg=None", ""},
        {"[RX] sender='a' | msg=None tail msg='later'", "later"},  // the first msg= that matches
        {"[RX] (no known fields) | msg='x' trailing", ""},         // must run to the end
        {"[TX] channel=0 | msg='mixed\"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(read_quoted_message(c.body), c.message) << c.body;
}

TEST(CaptureReader, RawReceptionFields) {
    const CaptureReception r = read_raw_reception(
        "[RX-RAW] {'channel_idx': 1, 'snr': -7.25, 'rssi': -101, 'path_len': 2, 'path': 'a1b2', "
        "'message': 'Tent A: v1|A|1|2|101|T\\\\|x\\'y|||1|', 'msg_hash': 000123}");
    ASSERT_TRUE(r.snr && r.rssi);
    EXPECT_DOUBLE_EQ(*r.snr, -7.25);
    EXPECT_DOUBLE_EQ(*r.rssi, -101.0);
    EXPECT_EQ(r.path, "a1b2");
    EXPECT_EQ(r.path_len, 2);
    // Escapes are kept as written; an escaped quote does not close the text.
    EXPECT_EQ(r.message, "Tent A: v1|A|1|2|101|T\\\\|x\\'y|||1|");
    EXPECT_EQ(r.msg_hash, "123");

    const CaptureReception dq = read_raw_reception("[RX-RAW] {'message':    \"Bob's: it's \\\"here\\\"\"}");
    EXPECT_EQ(dq.message, "Bob's: it's \\\"here\\\"");
    EXPECT_FALSE(dq.snr);
    EXPECT_FALSE(dq.msg_hash);
    EXPECT_EQ(dq.path_len, 0);
    EXPECT_EQ(dq.path, "");

    // The single-quoted form wins wherever it stands.
    EXPECT_EQ(read_raw_reception("[RX-RAW] {'message': \"dq\", 'x': {'message': 'sq'}}").message, "sq");
    EXPECT_EQ(read_raw_reception("[RX-RAW] {'message': 'unclosed\\'}").message, "");
}

TEST(CaptureReader, NumbersThatDoNotReadAreAbsent) {
    struct Case {
        std::string snr_text;
        std::optional<double> snr;
    } cases[] = {
        {"12.5", 12.5},
        {"-3", -3.0},
        {"7.", 7.0},
        {".5", 0.5},
        {"1e-05", 1.0},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1-2", std::nullopt},
        {"--1", std::nullopt},
        {"None", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const CaptureReception raw = read_raw_reception("[RX-RAW] {'snr': " + c.snr_text + ", 'rssi':-80}");
        EXPECT_EQ(raw.snr, c.snr) << c.snr_text;
        EXPECT_EQ(raw.rssi, -80.0);
        const CaptureReception sum = read_summary_reception("[RX] snr=" + c.snr_text + " | msg=None");
        EXPECT_EQ(sum.snr, c.snr) << c.snr_text;
    }
    // Far too many digits for a double still read, as a huge number.
    const CaptureReception huge = read_raw_reception("[RX-RAW] {'snr': " + std::string(400, '9') + "}");
    ASSERT_TRUE(huge.snr);
    EXPECT_TRUE(std::isinf(*huge.snr));
    // A path length past any whole number is not read: the default stands.
    EXPECT_EQ(read_raw_reception("[RX-RAW] {'path_len': 99999999999999999999999}").path_len, 0);
    // A later occurrence serves when the first does not match.
    EXPECT_EQ(read_raw_reception("[RX-RAW] {'snr': None, 'x': \"'snr': 4\"}").snr, 4.0);
}

TEST(CaptureReader, SummaryReceptionFields) {
    const CaptureReception r = read_summary_reception(
        "[RX] snr=-3.5 rssi=-90 path='c3' path_len=1 channel=1 | msg='Brewery: hb1|B|3|abc'");
    EXPECT_EQ(r.snr, -3.5);
    EXPECT_EQ(r.rssi, -90.0);
    EXPECT_EQ(r.path, "c3");
    EXPECT_EQ(r.path_len, 1);
    EXPECT_EQ(r.message, "Brewery: hb1|B|3|abc");
    EXPECT_FALSE(r.msg_hash);
    const CaptureReception none = read_summary_reception("[RX] (no known fields) | msg=None");
    EXPECT_FALSE(none.snr || none.rssi);
    EXPECT_EQ(none.path, "");
    EXPECT_EQ(none.path_len, 0);
    EXPECT_EQ(none.message, "");
}

TEST(EchoCheck, CaptureTimes) {
    const std::int64_t noon = capture_time("2026-05-01 12:00:00");
    EXPECT_NE(noon, 0);
    EXPECT_EQ(capture_time("2026-05-01 12:02:01") - noon, 121);
    EXPECT_EQ(capture_time("2026-05-02 12:00:00") - noon, 86400);
    for (const char* bad : {"", "2026-05-01 12:00", "2026-13-01 12:00:00", "2026-02-30 12:00:00",
                            "2026-05-01 24:00:00", "2026-05-01T12:00:00", "2026-05-01 12:00:0x"})
        EXPECT_EQ(capture_time(bad), 0) << bad;
    EXPECT_NE(capture_time("2024-02-29 00:00:00"), 0);
}

}  // namespace
}  // namespace velkor
