// The control commands: answers, clear errors for bad input, and the
// control TCP port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "sim_fixture.h"

namespace velkor::radiosim::test {
namespace {

using SimControl = SimFixture;

struct BadCommand {
    const char* line;
    const char* expect;  // fragment of the error line
};

TEST_F(SimControl, BadCommandsGiveOneClearErrorLine) {
    // Many cases stop one word further along than the one before, as in "send A", then "send A 0",
    // so each missing argument gets its own message. Radio A has the default 40 slots, 0 to 39,
    // which makes 40 the first slot out of range.
    const BadCommand cases[] = {
        {"bogus", "unknown command 'bogus'"},
        {"status extra", "unexpected 'extra'"},
        {"channels", "missing radio id"},
        {"channels Z", "no radio 'Z'"},
        {"send A", "missing slot"},
        {"send A x hi", "slot must be a whole number"},
        {"send A 40 hi", "out of range"},
        {"send A 0", "missing text"},
        {"inject", "missing channel"},
        {"inject Nowhere W1AW hi", "unknown channel 'Nowhere'"},
        {"inject Public W1AW", "missing text"},
        {"inject key:1234 W1AW hi", "32 hex digits"},
        {"inject to= Public W1AW hi", "to= needs at least one id"},
        {"inject to=Q Public W1AW hi", "no radio or repeater 'Q'"},
        {"inject ts=-5 Public W1AW hi", "ts must be"},
        {"advert", "missing station name"},
        {"advert K1ABC sideways", "expected 'flood'"},
        {"raw", "missing hex packet"},
        {"raw 1", "hex"},
        {"raw zz", "hex"},
        {"set A", "missing setting"},
        {"set A colour red", "unknown setting 'colour'"},
        {"set A battery lots", "battery must be a whole number"},
        {"set A battery 70000", "battery must be 0..65535"},
        {"set A snr 99", "snr is out of range"},
        {"set A rssi -200", "rssi must be -128..127"},
        {"channel A 50 Test", "out of range"},
        {"channel A 1", "missing name"},
        {"channel A 1 Test nothex", "32 hex digits"},
        {"fault", "missing radio id"},
        {"fault A", "missing fault kind"},
        {"fault A explode", "unknown fault 'explode'"},
        {"fault A mute maybe", "expected on or off"},
        {"fault A delay -1", "delay must be 0..600000"},
        {"fault A rename later", "expected ok or refuse"},
        {"fault A rename refuse 0", "error code must be 1..255"},
        {"fault A garbage xyz", "hex"},
        {"fault A tcpqueue 0", "queue length must be 1..1000"},
        {"fault A tcpqueue", "missing frames or off"},
        {"trace", "missing on or off"},
        {"link R1 Z 1 -90", "no radio 'Z'"},
        {"link R1 B loud -90", "snr must be a number"},
        {"link R1 B 1", "missing rssi"},
        {"inject path=zz Public W1AW hi", "hex"},
        {"inject path= Public W1AW hi", "path= needs 1..63 hop bytes"},
    };
    for (const auto& c : cases) {
        auto out = sim->command(c.line);
        // A refusal is one line, with no "ok" after it and no partial output before it.
        ASSERT_EQ(out.size(), 1u) << c.line;
        EXPECT_EQ(out[0].rfind("error: ", 0), 0u) << c.line << " -> " << out[0];
        EXPECT_NE(out[0].find(c.expect), std::string::npos) << c.line << " -> " << out[0];
    }
    // Nothing changed on the radio.
    auto a = sim->snapshot("A");
    // The fixture sets no battery level, so this is the default. It would differ if "set A battery
    // 70000" had been applied in part.
    EXPECT_EQ(a.battery_mv, 4012);
    // Slot 1 was the target of the "channel" case with a bad key, so it must still be empty.
    EXPECT_EQ(a.channels[1].first, "");
}

TEST_F(SimControl, GoodCommandsChangeTheRadios) {
    // The lines run in order on one simulator, and the checks below look at the combined result.
    // "channel A 0 -" clears a slot on A only, so B can still send on its own slot 0 later.
    const char* lines[] = {
        "set A battery 3600",
        "set A name Alice 2",
        "set B clock 1800000000",
        "set C snr -3.25",
        "channel A 3 #cwnet",
        "channel B 39 Club 000102030405060708090a0b0c0d0e0f",
        "channel A 0 -",
        "fault A rename refuse 4",
        "fault A clear",
        "trace on",
        "trace off",
        "# a comment",
        "",
        "send B 0 hello from the console",
        "raw to=B 1500114ac1e93ae88fa605bdcba4bf19f546519e30a10f37a224f5064d772354633c4c1f22",
    };
    for (const char* l : lines) {
        auto out = sim->command(l);
        // Blank lines and comments give no answer at all, not even "ok", so a script can contain
        // them freely.
        if (std::string(l).empty() || l[0] == '#') {
            EXPECT_TRUE(out.empty()) << l;
        } else {
            ASSERT_FALSE(out.empty()) << l;
            // Other lines may come before it, but "ok" closes the answer.
            EXPECT_EQ(out.back(), "ok") << l;
        }
    }
    auto a = sim->snapshot("A");
    EXPECT_EQ(a.battery_mv, 3600);
    // The name takes the rest of the line, spaces included.
    EXPECT_EQ(a.name, "Alice 2");
    EXPECT_EQ(a.channels[3].first, "#cwnet");
    EXPECT_EQ(a.channels[3].second, meshcore::hashtag_channel_secret("#cwnet"));
    EXPECT_EQ(a.channels[0].first, "");
    // At least this value, because the radio's clock may have moved on since it was set.
    EXPECT_GE(sim->snapshot("B").clock, 1800000000u);
    EXPECT_EQ(sim->snapshot("B").channels[39].first, "Club");

    auto chans = sim->command("channels A");
    // Slot 0 was cleared above and empty slots are not listed, so slot 3 comes first.
    EXPECT_EQ(chans.front().rfind("slot 3 '#cwnet' ", 0), 0u) << chans.front();
    auto status = sim->command("status");
    ASSERT_EQ(status.size(), 5u);  // three radios, one repeater, ok
    EXPECT_NE(status[0].find("radio A name='Alice 2' tcp="), std::string::npos) << status[0];
    EXPECT_NE(status[0].find("pty=/dev/pts/"), std::string::npos);
    EXPECT_EQ(status[3], "repeater R1 hash=a7");
    EXPECT_FALSE(sim->command("help").empty());
}

TEST_F(SimControl, RandomLinesNeverBreakTheSimulator) {
    // A fixed seed gives the same lines on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    const std::string words[] = {"send",     "inject", "fault", "set",     "channel", "raw",
                                 "advert",   "A",      "B",     "Z",       "0",       "40",
                                 "-1",       "mute",   "delay", "garbage", "to=A",    "ts=1",
                                 "#x",       "Public", "key:",  "on",      "off",     "99999999999999999999",
                                 "\xff\xfe", "drop",   "noisy"};
    for (int i = 0; i < 1500; ++i) {
        std::string line;
        // 0 to 5 words, so empty lines are tried too.
        int n = static_cast<int>(rng() % 6);
        for (int k = 0; k < n; ++k) line += words[rng() % std::size(words)] + " ";
        // About a quarter of the lines also get eight arbitrary bytes, which may include zero
        // bytes, newlines and invalid UTF-8.
        if (rng() % 4 == 0)
            for (int k = 0; k < 8; ++k) line += static_cast<char>(rng() % 256);
        // "quit" is not in the word list, but the random bytes could spell it, and it would stop
        // the simulator in mid-test.
        if (line.find("quit") != std::string::npos) continue;
        auto out = sim->command(line);
        // An empty answer is accepted, as for blank lines and comments. Otherwise the last line
        // must be "ok" or an error, whatever was sent.
        if (!out.empty()) {
            const auto& last = out.back();
            EXPECT_TRUE(last == "ok" || last.rfind("error: ", 0) == 0) << line << " -> " << last;
        }
    }
    // The random lines may have left faults such as mute or drop switched on, and these could keep
    // B from answering below.
    sim->must("fault A clear");
    sim->must("fault B clear");
    // After all that input, a new client must still get a reply.
    auto b = connect("B");
    EXPECT_TRUE(b.ask(app_start()));
}

// A line-reading client of the control port.
class LineClient {
public:
    explicit LineClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A constructor cannot use the ASSERT macros, since they return a value-less result from
        // the function. This records the failure and lets the test go on.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "connect";
    }
    ~LineClient() { ::close(fd_); }
    void write(const std::string& s) {
        // The "::" is needed because the member of the same name hides the system call.
        EXPECT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // Lines up to and including the first that starts with "ok" or "error".
    std::vector<std::string> answer() {
        // Lines already in buf_ are used before anything is read. On a timeout or a closed
        // connection the lines gathered so far are returned, which may be none, so the last one is
        // not always "ok" or an error.
        std::vector<std::string> lines;
        auto deadline = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                // With "ok\nabc" in the buffer, this yields "ok" and leaves "abc" for the next
                // call.
                lines.push_back(buf_.substr(0, nl));
                buf_.erase(0, nl + 1);
                const auto& l = lines.back();
                // Log lines such as "[A] rx ..." match neither prefix, so they are collected along
                // with the answer.
                if (l.rfind("ok", 0) == 0 || l.rfind("error", 0) == 0) return lines;
                continue;
            }
            pollfd p{fd_, POLLIN, 0};
            // Waits at most 100 ms at a time, so the deadline is checked again even when nothing
            // arrives.
            if (::poll(&p, 1, 100) <= 0) continue;
            char tmp[1024];
            auto n = ::read(fd_, tmp, sizeof tmp);
            if (n <= 0) break;
            buf_.append(tmp, static_cast<std::size_t>(n));
        }
        return lines;
    }

private:
    int fd_ = -1;
    // Bytes received but not yet returned as lines; it lasts between calls because one read may
    // hold more than one answer.
    std::string buf_;
};

TEST_F(SimControl, ControlPortAnswersAndShowsTheLog) {
    LineClient ctl(sim->control_port());
    // Ends in a carriage return and newline, while the later commands use a newline alone; both
    // forms must work.
    ctl.write("status\r\n");
    auto st = ctl.answer();
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st.back(), "ok");
    ctl.write("frobnicate\n");
    EXPECT_EQ(ctl.answer().back(), "error: unknown command 'frobnicate' (try help)");

    auto a = connect("A");
    // Waiting for the reply ensures that the radio has handled the frame before the next control
    // command is sent. Its log line can then be expected ahead of that command's "ok".
    ASSERT_TRUE(a.ask({0x14}));
    ctl.write("channels A\n");
    auto lines = ctl.answer();
    bool saw_frame = false;
    // The log line may stand anywhere in the answer, so one match among the lines is enough.
    for (const auto& l : lines) saw_frame = saw_frame || l == "[A] rx tcp GET_BATT_AND_STORAGE: 14";
    EXPECT_TRUE(saw_frame) << "frames received from clients are shown on the control port";
    EXPECT_EQ(lines.back(), "ok");

    // No newline is sent, so the error must come from the length alone and not from a finished
    // line.
    ctl.write(std::string(5000, 'x'));
    EXPECT_EQ(ctl.answer().back(), "error: line too long");
}

}  // namespace
}  // namespace velkor::radiosim::test
