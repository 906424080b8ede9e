// The developer tool's radio test and radio bridge against the simulated radio, reached over
// a real pseudo-terminal as a serial port; station B on the same channel over TCP.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <streambuf>

#include "sync/meshcore/meshcore_transport.h"
#include "sync/transports/fake_mesh.h"
#include "tests/radio/link_sim.h"
#include "tests/sync/support/split_edits.h"
#include "tools/sync_tool/radio_commands.h"

// Runs the radio test and the bridge as functions on a worker thread, and once as the real
// program, for which this environment is passed on. Radio A is the tool's serial radio, and
// station B listens and sends on the same channel. launch() starts a command whose output goes to
// SharedOut; a test waits there for a printed line before its next step, and finish() raises the
// flag that the command polls through parts.interrupted. In the bridge tests a line travels from
// the bus file through radio A to station B, or the other way.
extern char** environ;

namespace velkor::test {
namespace {

// Console output written by the command's threads and read by the test's.
class SharedOut : public std::streambuf {
public:
    // Returns a copy made under the lock, since the command may append while the test is still
    // searching the text.
    std::string text() const {
        std::lock_guard lock(mu_);
        return text_;
    }
    bool wait_for(const std::string& needle, std::chrono::milliseconds limit = 15s) const {
        return eventually([&] { return text().find(needle) != std::string::npos; }, limit);
    }

protected:
    // No buffer is ever set, so single characters come here and longer pieces go to xsputn(). Text
    // is therefore visible to the test as soon as it is written, without a flush.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            std::lock_guard lock(mu_);
            text_ += static_cast<char>(c);
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard lock(mu_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mu_;
    std::string text_;
};

radiosim::SimConfig bridge_config() {
    radiosim::SimConfig cfg;
    cfg.airtime_ms = 2;
    cfg.repeat_delay_ms = 5;
    // Both radios hold this secret in the same slot 2, which is what lets them read each other;
    // the tests pass that slot number to the commands.
    const auto race = radiosim::secret_for_name("#race");
    auto a = radiosim::parse_radio_def("A:Bridge,tcp=0,pty");
    a.channels = {{2, "Race", race}};
    auto b = radiosim::parse_radio_def("B:Brewery,tcp=0");
    b.channels = {{2, "Race", race}};
    cfg.radios = {a, b};
    return cfg;
}

// Binary mode keeps the bytes as they are, so they can be compared with what was sent.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    // The search goes on one character after each match, so overlapping ones count too: "aa"
    // occurs twice in "aaa".
    for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

class RadioCommandTest : public ::testing::Test {
protected:
    RadioCommandTest() : sim(bridge_config()) {
        // The simulator has to run before its port for B is asked for. B's receiver is set before
        // start(), so no early line is missed.
        sim.start();
        MeshCoreParams p;
        p.tcp_host = "127.0.0.1";
        p.tcp_port = Value(std::to_string(sim.tcp_port("B")));
        p.channel_name = "Race";
        station_b = std::make_unique<MeshCoreTransport>(p);
        station_b->on_receive(heard_by_b.sink());
        station_b->start();
        parts = default_radio_parts();
        // Replaces only the check for an interrupt; all other parts stay the defaults. Raising the
        // flag takes the place of Ctrl-C for commands run inside the test.
        parts.interrupted = [this] { return stop_flag.load(); };
    }
    ~RadioCommandTest() override {
        // Station B disconnects before the radio it is connected to goes away.
        station_b->stop();
        sim.stop();
    }

    // Runs a command on its own thread; finish() interrupts it and returns its status.
    template <typename F>
    void launch(F command) {
        // The async policy forces a real thread; without it the command might not run until
        // finish() asks for the result. The future is stored because a discarded one would wait
        // for the command right here.
        running = std::async(std::launch::async, [this, command] { return command(out_stream, err_stream); });
    }
    int finish() {
        stop_flag = true;
        // The future's destructor waits for the thread, so with a command that ignores the flag
        // the test would hang without a word. After the limit the whole process ends instead.
        if (running.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "command did not stop";
            std::abort();  // never leave a command running behind the test
        }
        // Hands back the exit status, or rethrows what the command threw. The result can be taken
        // only once.
        return running.get();
    }

    radiosim::RadioSim sim;
    std::unique_ptr<MeshCoreTransport> station_b;
    Lines heard_by_b;
    RadioCommandParts parts;
    // Atomic because the test's thread sets it while the command's thread reads it.
    std::atomic<bool> stop_flag{false};
    SharedOut out, err;
    std::ostream out_stream{&out};
    std::ostream err_stream{&err};
    // Declared after the streams and the flag, so it is destroyed before the things the command
    // uses.
    std::future<int> running;
    ScratchDir dir;
};

TEST_F(RadioCommandTest, BridgePassesLinesBothWaysWithoutEchoes) {
    const std::string pty = sim.pty_path("A");
    const std::string bus = (dir.path / "bus.log").string();
    { std::ofstream(bus) << "v1|OLD|1|1|101|before the bridge|||1|\n"; }
    launch([&](std::ostream& o, std::ostream& e) { return run_bridge({pty, "2", bus}, o, e, parts); });
    ASSERT_TRUE(out.wait_for("Bridge up. App should use Bridge mode on the same bus.  Ctrl-C to stop.\n"));
    // A reverse search limited to position 0 can match only at the start, so this compares the
    // beginning of the output.
    EXPECT_EQ(out.text().rfind("Bridge connecting radio on " + pty + " (channel 2)\n  bus: " + bus + "\n", 0),
              0u);

    // Heard on the radio: onto the bus once, and not back out on the radio.
    const std::string from_b = "v1|B|1|1777636800|102|Brewery|09:12||1|";
    station_b->send(from_b);
    ASSERT_TRUE(out.wait_for("  radio -> bus: " + from_b + "\n"));
    // A line another writer appends goes out; once it has, the bridge has read past B's line.
    const std::string from_app = "v1|APP|1|1777636801|103|Tent 1|09:13||1|";
    // The temporary stream is closed at the end of the statement, which puts the whole line into
    // the file before the wait begins.
    std::ofstream(bus, std::ios::app) << from_app << "\n";
    ASSERT_TRUE(out.wait_for("  bus -> radio: " + from_app + "\n"));
    ASSERT_TRUE(heard_by_b.wait_for(from_app));
    EXPECT_EQ(finish(), 0);

    const std::string said = out.text();
    // Only the application's line went to the radio. B's line also passed through the bus file, so
    // a second match would be its echo.
    EXPECT_EQ(count(said, "bus -> radio:"), 1u) << said;
    EXPECT_EQ(count(read_file(bus), from_b), 1u);
    EXPECT_EQ(count(said, "before the bridge"), 0u);  // only what is appended from the start on
    EXPECT_GE(said.size(), 16u);
    // The closing message is 16 characters long with its line end, and it must be the last thing
    // printed.
    EXPECT_EQ(said.substr(said.size() - 16), "bridge stopped.\n");
    EXPECT_EQ(heard_by_b.size(), 1u);
    EXPECT_EQ(err.text(), "");
}

// An application writing to the bus while the bridge reads it may be caught mid-character.
TEST_F(RadioCommandTest, BridgeHoldsAHalfWrittenCharacterForTheNextRead) {
    const std::string pty = sim.pty_path("A");
    const std::string bus = (dir.path / "bus.log").string();
    launch([&](std::ostream& o, std::ostream& e) { return run_bridge({pty, "2", bus}, o, e, parts); });
    ASSERT_TRUE(out.wait_for("Ctrl-C to stop.\n"));
    const std::string line = "v1|APP|1|1777636801|103|Caf\xc3\xa9 1|09:13||1|";
    // find() gives the index of the first byte of the letter; one more puts the cut between its
    // two bytes.
    const std::size_t cut = line.find('\xc3') + 1;  // after the first byte of the two-byte letter
    {
        std::ofstream f(bus, std::ios::app | std::ios::binary);
        f << line.substr(0, cut);
    }
    // The pause spans three polling intervals, giving the bridge time to read the file while it
    // ends in half a character.
    std::this_thread::sleep_for(3 * std::chrono::duration<double>(parts.bus_poll));  // several passes
    {
        std::ofstream f(bus, std::ios::app | std::ios::binary);
        f << line.substr(cut) << "\n";
    }
    ASSERT_TRUE(out.wait_for("  bus -> radio: " + line + "\n"));
    ASSERT_TRUE(heard_by_b.wait_for(line));
    EXPECT_EQ(finish(), 0);
    // A second match would mean that the half line had been sent on its own.
    EXPECT_EQ(count(out.text(), "bus -> radio:"), 1u) << out.text();
    EXPECT_EQ(count(out.text(), "\xef\xbf\xbd"), 0u) << out.text();  // no U+FFFD anywhere
}

// A station on the bus and a station on the radio, through the bridge: an edit holding any
// character that splits lines, and a trailing blank, reaches the radio station unchanged.
TEST_F(RadioCommandTest, BridgeCarriesEditsWithLineSplittingCharactersWhole) {
    const std::string pty = sim.pty_path("A");
    const std::string bus = (dir.path / "bus.log").string();
    launch([&](std::ostream& o, std::ostream& e) { return run_bridge({pty, "2", bus}, o, e, parts); });
    ASSERT_TRUE(out.wait_for("Ctrl-C to stop.\n"));
    FakeMesh app(bus, 0.05);
    // The run is tied to both ends before the application starts reading the bus.
    velkor::testing::SplitEditRun run(app, *station_b);
    app.start();
    run.edit_all();
    // The result is kept and checked only after the application and the bridge have stopped, so a
    // failure does not skip the shutdown. It must be taken while both still run, since no edit
    // arrives afterwards.
    const bool same = run.converged(30.0);
    app.stop();
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(same) << run.mismatch() << "\n" << out.text();
}

TEST_F(RadioCommandTest, RadioTestListenOnlySendsNothing) {
    const std::string pty = sim.pty_path("A");
    launch([&](std::ostream& o, std::ostream& e) {
        // The mode word is accepted with a capital letter here, and in lower case by the interrupt
        // test below.
        return run_radio_test({pty, "2", "Listen"}, o, e, parts);
    });
    ASSERT_TRUE(out.wait_for("Connected. LISTEN-ONLY (no pings). Ctrl-C to stop.\n"));
    station_b->send("v1|B|7|1777636800|104|Brewery|||1|");
    ASSERT_TRUE(out.wait_for("  <- RECV: v1|B|7|1777636800|104|Brewery|||1|\n"));
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(out.text(), "Connecting to radio on " + pty +
                              " (channel 2) [listen-only] ...\n"
                              "Connected. LISTEN-ONLY (no pings). Ctrl-C to stop.\n"
                              "  <- RECV: v1|B|7|1777636800|104|Brewery|||1|\n"
                              "stopped.\n");
    // Station B would hear a ping, so its empty list shows that nothing went on the air, beyond
    // what the printed text says.
    EXPECT_EQ(heard_by_b.size(), 0u);
}

TEST_F(RadioCommandTest, RadioTestSendsPings) {
    const std::string pty = sim.pty_path("A");
    launch([&](std::ostream& o, std::ostream& e) { return run_radio_test({pty, "2"}, o, e, parts); });
    ASSERT_TRUE(out.wait_for("  -> SENT ping #1\n"));
    ASSERT_TRUE(heard_by_b.wait_for("v1|RADIOTEST|1|"));
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(out.text().rfind("Connecting to radio on " + pty +
                                   " (channel 2) ...\n"
                                   "Connected. Listening; sending a ping every 5s. Ctrl-C to stop.\n"
                                   "  -> SENT ping #1\n",
                               0),
              0u);
    const std::string ping = heard_by_b.all().at(0);
    const std::size_t at = ping.find("v1|RADIOTEST|1|");
    ASSERT_NE(at, std::string::npos);
    // The fixed beginning is 15 characters long: 3 for the version and its bar, 10 for the name
    // and its bar, and 2 for the number and its bar.
    const std::string rest = ping.substr(at + 15);  // stamp|0|ping|||0|
    const std::size_t bar = rest.find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_EQ(rest.substr(bar), "|0|ping|||0|");
    // The stamp has to come from a real clock counting from 1970; a zero or a small counter would
    // fail.
    EXPECT_GT(std::stoll(rest.substr(0, bar)), 1'700'000'000);
}

TEST_F(RadioCommandTest, BadChannelAndFailedConnection) {
    const std::string pty = sim.pty_path("A");
    struct Case {
        std::vector<std::string> args;
        bool bridge;
    } cases[] = {
        {{pty, "two"}, false}, {{pty, "2x", "listen"}, false}, {{pty, "", (dir.path / "b").string()}, true}};
    for (const Case& c : cases) {
        std::ostringstream o, e;
        // These calls need no worker thread because they return by themselves. The channel is
        // checked first: the status is 2, the message goes to the error stream, and nothing is
        // printed about connecting.
        EXPECT_EQ(c.bridge ? run_bridge(c.args, o, e, parts) : run_radio_test(c.args, o, e, parts), 2);
        EXPECT_EQ(o.str(), "");
        EXPECT_EQ(e.str().rfind("CHANNEL must be a whole number", 0), 0u) << e.str();
    }
    // The bridge was given this path as its bus, and it must not create the file before its
    // arguments are accepted.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "b"));

    const std::string missing = (dir.path / "no-such-tty").string();
    std::ostringstream o, e;
    // A radio that cannot be opened is told on the ordinary output and ends with status 0, unlike
    // a bad argument.
    EXPECT_EQ(run_radio_test({missing, "1"}, o, e, parts), 0);
    EXPECT_EQ(o.str().rfind("Connecting to radio on " + missing + " (channel 1) ...\nCONNECT FAILED: ", 0),
              0u)
        << o.str();
    std::ostringstream bo, be;
    EXPECT_EQ(run_bridge({missing, "1", (dir.path / "bus.log").string()}, bo, be, parts), 0);
    EXPECT_NE(bo.str().find("\nBRIDGE CONNECT FAILED: "), std::string::npos) << bo.str();
}

// Surrounding blanks and one plus sign are allowed, but the rest must be digits that fit an int,
// which 99999999999 does not. The result can be empty, so channel 0 is not mistaken for a failure.
TEST(ReadChannel, WholeNumbersOnly) {
    EXPECT_EQ(read_channel("0"), 0);
    EXPECT_EQ(read_channel(" 12 "), 12);
    EXPECT_EQ(read_channel("+3"), 3);
    for (const char* bad : {"", "x", "1.5", "2x", "99999999999", "--1"})
        EXPECT_FALSE(read_channel(bad)) << bad;
}

// The real tool on Ctrl-C: SIGINT ends the radio test cleanly with status 0.
TEST_F(RadioCommandTest, ToolStopsOnInterrupt) {
    int pipe_fd[2];
    ASSERT_EQ(pipe(pipe_fd), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the writing end of the pipe, and the reading end is
    // closed because only the test reads.
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
    const std::string pty = sim.pty_path("A");
    std::vector<std::string> argv_s = {VELKOR_SYNC_TOOL, "--radio", pty, "2", "listen"};
    std::vector<char*> argv;
    // The pointers lead into the strings of argv_s, so that vector must be complete and stay
    // unchanged until the program is started. The list ends with a null pointer, as posix_spawn()
    // requires.
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, VELKOR_SYNC_TOOL, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The test gives up its own writing end, so that the pipe can reach its end once the tool has
    // exited.
    close(pipe_fd[1]);

    std::string said;
    // Gathers output until the text turns up. What was read stays in said across calls, so nothing
    // is lost when one read brings more than was waited for.
    auto read_until = [&](const std::string& needle) {
        return eventually([&] {
            char buf[512];
            fd_set set;
            FD_ZERO(&set);
            FD_SET(pipe_fd[0], &set);
            // Each pass waits at most 20 milliseconds for data. A plain read() would block on a
            // silent tool and the time limit of eventually() would never be checked.
            timeval tv{0, 20000};
            if (select(pipe_fd[0] + 1, &set, nullptr, nullptr, &tv) > 0) {
                const ssize_t n = read(pipe_fd[0], buf, sizeof buf);
                if (n > 0) said.append(buf, static_cast<std::size_t>(n));
            }
            return said.find(needle) != std::string::npos;
        });
    };
    // The outcomes are stored and checked at the end, because a failed assertion here would return
    // before the child is stopped and reaped.
    const bool connected = read_until("Ctrl-C to stop.\n");
    kill(pid, SIGINT);
    const bool stopped = read_until("stopped.\n");
    int status = 0;
    // WNOHANG makes waitpid() return at once while the tool still runs, so the wait can be limited
    // to 20 seconds.
    const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s);
    if (!ended) {
        // A tool that ignores the interrupt is killed, and the blocking wait then collects it so
        // that no zombie process remains.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(pipe_fd[0]);
    EXPECT_TRUE(connected) << said;
    EXPECT_TRUE(stopped) << said;
    ASSERT_TRUE(ended);
    // If SIGINT itself had ended the process, it would count as killed by a signal. A normal exit
    // shows that the tool caught the interrupt and shut down on its own.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velkor::test
