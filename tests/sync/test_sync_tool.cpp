// The developer tool's command line and command dispatch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "sync/coverage/coverage_report.h"
#include "sync/transport.h"
#include "tools/sync_tool/command_line.h"
#include "tools/sync_tool/coverage_command.h"
#include "tools/sync_tool/radio_commands.h"
#include "tools/sync_tool/sync_tool.h"

// Most of these tests run the tool in process: run_sync_tool gets an argument list and string
// streams, so the exit status and the text on both streams can be compared, while the parser and
// the small text helpers are called directly. Radio commands get their transport from a factory in
// SyncToolParts, which lets a test see which port and channel were asked for. Files live in a
// scratch folder made by the test that needs them. The last test starts the built program as a
// child process with this environment, because the signal it sends has to end a process of its
// own.
extern char** environ;

namespace velkor {
namespace {

namespace fs = std::filesystem;

TEST(SyncTool, CommandsAndExitStatus) {
    std::ostringstream out;
    EXPECT_EQ(run_sync_tool({"--selftest"}, out), 0);
    // The number of checks is part of the compared text, so a change in the self-test's count has
    // to be made here and in the command table below.
    EXPECT_EQ(out.str(), "SELFTEST OK  (30 checks passed)\n");
    // No arguments, a bare --, a word without its dashes and commands short of operands all get
    // the description with status 0. The --bridge case has a port and a channel but no bus file.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--"}, {"selftest"}, {"--radio"}, {"--bridge", "COM5", "1"}}) {
        // Fresh streams for each case, so that text left by one cannot satisfy the next.
        std::ostringstream o, e;
        EXPECT_EQ(run_sync_tool(args, o, e), 0);
        EXPECT_EQ(o.str(), sync_tool_description());
        EXPECT_EQ(e.str(), "");
    }
    const std::string d = sync_tool_description();
    EXPECT_NE(d.find("--selftest"), std::string::npos);
    EXPECT_NE(d.find("--sim"), std::string::npos);
    EXPECT_NE(d.find("--radio PORT [CHANNEL [listen]]"), std::string::npos);
    EXPECT_NE(d.find("--bridge PORT CHANNEL BUSFILE"), std::string::npos);
    EXPECT_NE(d.find("--coverage CAPTURE [--station NAME] [--tents A,B,C]"), std::string::npos);
}

// A scratch folder removed with everything in it when the test ends.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable string,
        // and path_ is taken only afterwards.
        std::string templ = (fs::temp_directory_path() / "velkor-cov-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~ScratchDir() {
        // With an error code remove_all reports a failed removal there instead of throwing out of
        // the destructor; such a failure is ignored.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(SyncTool, CoverageOfCaptureFile) {
    ScratchDir dir;
    const fs::path capture = dir.path() / "capture.log";
    // Station Z sends one record and hears one from B, which arrives behind the sender prefix
    // "Brewery: ". So B counts as heard, and C, named only in --tents, does not.
    const std::string text =
        "2026-05-01 12:00:00  [TX] channel=1 | msg='v1|Z|1|5|101|T|||1|'\n"
        "2026-05-01 12:00:03  [RX-RAW] {'snr': 2.5, 'path': '', 'message': 'Brewery: v1|B|3|5|102|X|||1|'}\n";
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before the tool reads it.
    std::ofstream(capture, std::ios::binary) << text;

    std::ostringstream out, err;
    // "B, C," is cut at its commas into "B", " C" and an empty name. The comparison below passes
    // the same untrimmed list, yet the report speaks of "C" without the blank, so trimming belongs
    // to the report and not to the splitting.
    EXPECT_EQ(run_sync_tool({"--coverage", capture.string(), "--tents", "B, C,", "--station", "A"}, out, err),
              0);
    EXPECT_EQ(err.str(), "");
    const std::string report = out.str();
    // The command adds one line feed to the library's report and nothing else.
    EXPECT_EQ(report, build_coverage_report(text, capture.string(), {"B", " C", ""}, "A") + "\n");
    EXPECT_NE(report.find("Source: " + capture.string() + "\n"), std::string::npos);
    EXPECT_NE(report.find("  This node = station 'A'.\n"), std::string::npos);
    EXPECT_NE(report.find("  From C:  SILENT - expected but not heard (gap)\n"), std::string::npos);
    EXPECT_EQ(report.find("  From B:  SILENT"), std::string::npos);

    // Without --station the capture's own sends name the station.
    std::ostringstream own;
    // The station field of the [TX] record is Z, and that is where the name comes from when no
    // option gives it.
    EXPECT_EQ(run_sync_tool({"--coverage", capture.string()}, own, err), 0);
    EXPECT_NE(own.str().find("  This node = station 'Z'.\n"), std::string::npos);
}

TEST(SyncTool, CoverageOperandErrors) {
    ScratchDir dir;
    // Status 2 stands for a command line that cannot be used, status 1 for a capture that cannot
    // be read. A folder given as the capture must fail like a missing file, although the path
    // exists.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start;
    } cases[] = {
        {{"--coverage"}, 2, "usage: velkor-sync-tool --coverage"},
        {{"--coverage", "x.log", "--station"}, 2, "--station needs a value"},
        {{"--coverage", "x.log", "--tents"}, 2, "--tents needs a value"},
        {{"--coverage", "x.log", "--bogus"}, 2, "unexpected operand: --bogus"},
        {{"--coverage", "x.log", "y.log"}, 2, "unexpected operand: y.log"},
        {{"--coverage", (dir.path() / "missing.log").string()},
         1,
         "cannot read " + (dir.path() / "missing.log").string()},
        {{"--coverage", dir.path().string()}, 1, "cannot read " + dir.path().string()},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(run_sync_tool(c.args, out, err), c.status) << c.args.back();
        EXPECT_EQ(out.str(), "") << c.args.back();
        // rfind with position 0 can match only at the start, so this is a "starts with" test and
        // the rest of the message is left open.
        EXPECT_EQ(err.str().rfind(c.err_start, 0), 0u) << err.str();
    }
}

// A radio that is never there: the radio commands get as far as their connection attempt.
struct AbsentRadio {
    std::vector<std::pair<std::string, int>> asked;  // (port, channel) of every radio made
    SyncToolParts parts() {
        SyncToolParts p = default_tool_parts();
        // The factory holds a pointer to this object, so the AbsentRadio has to outlive the run
        // that uses these parts. The other parts keep their defaults.
        p.radio.make_radio = [this](const std::string& port, int channel) {
            asked.emplace_back(port, channel);
            return std::make_unique<Transport>();  // its start() throws: no such radio
        };
        // Says yes from the first question on, so a command that waits for an interruption has no
        // reason to keep the test running.
        p.radio.interrupted = [] { return true; };
        return p;
    }
};

// Every command line the tool answers without hardware or a window: the exit status, the
// stream it speaks on and a piece of what it says; the other stream stays silent.
TEST(SyncTool, CommandLineTable) {
    ScratchDir dir;
    const std::string capture = (dir.path() / "capture.log").string();
    std::ofstream(capture, std::ios::binary)
        << "2026-05-01 12:00:00  [TX] channel=1 | msg='v1|Z|1|5|101|T|||1|'\n"
           "2026-05-01 12:00:03  [RX-RAW] {'snr': 2.5, 'path': '', 'message': 'Brewery: "
           "v1|B|3|5|102|X|||1|'}\n";
    const std::string bus = (dir.path() / "bus.log").string();
    // Handed only to the --bridge case whose channel is refused; the check after the loop relies
    // on no other case using it.
    const std::string bad_bus = (dir.path() / "never.log").string();
    const std::string described = sync_tool_description();
    enum Stream { OUT, ERR };
    // The text in says may stand anywhere in the chosen stream, but radios is compared as a whole,
    // so an empty list asserts that no radio was made.
    struct Case {
        std::vector<std::string> args;
        int status;
        Stream stream;
        std::string says;
        std::vector<std::pair<std::string, int>> radios;  // the radios the command asked for
    } cases[] = {
        // Commands that run.
        {{"--selftest"}, 0, OUT, "SELFTEST OK  (30 checks passed)\n", {}},
        {{"--coverage", capture}, 0, OUT, "  This node = station 'Z'.\n", {}},
        {{"--coverage", "--station", "A", capture}, 0, OUT, "  This node = station 'A'.\n", {}},
        {{"--coverage", "--tents", "B,C", capture}, 0, OUT, "  From C:  SILENT", {}},
        {{"--coverage=" + capture, "--station=Q"}, 0, OUT, "  This node = station 'Q'.\n", {}},
        {{"--radio", "COM5"},
         0,
         OUT,
         "Connecting to radio on COM5 (channel 0) ...\nCONNECT FAILED: ",
         {{"COM5", 0}}},
        {{"--radio", "/dev/ttyX", "39", "LISTEN"},
         0,
         OUT,
         "Connecting to radio on /dev/ttyX (channel 39) [listen-only] ...\nCONNECT FAILED: ",
         {{"/dev/ttyX", 39}}},
        {{"--radio", "COM5", "+3", "ping"}, 0, OUT, "(channel 3) ...\n", {{"COM5", 3}}},
        {{"--bridge", "COM5", "0", bus},
         0,
         OUT,
         "Bridge connecting radio on COM5 (channel 0)\n  bus: " + bus + "\nBRIDGE CONNECT FAILED: ",
         {{"COM5", 0}}},
        // Help and version.
        {{"--help"}, 0, OUT, "Usage: velkor-sync-tool COMMAND [OPERANDS]\n", {}},
        {{"-h"}, 0, OUT, "  --radio PORT [CHANNEL [listen]]", {}},
        {{"--selftest", "--help"}, 0, OUT, "  --coverage CAPTURE", {}},
        {{"--version"}, 0, OUT, sync_tool_version() + "\n", {}},
        // Nothing, anything else first, and missing operands describe the tool.
        {{"--bogus"}, 0, OUT, described, {}},
        {{"--station", "A", "--coverage", capture}, 0, OUT, described, {}},
        {{"--bridge", "COM5", "1", "--selftest"}, 0, OUT, described, {}},
        // Options where an operand belongs.
        {{"--radio", "--help"}, 105, ERR, "--radio needs PORT, not the option '--help'", {}},
        {{"--bridge", "--sim", "1", "bus"}, 0, OUT, described, {}},  // --bridge short of its operands
        {{"--coverage"}, 2, ERR, "usage: velkor-sync-tool --coverage CAPTURE", {}},
        {{"--coverage", "", "--station", "A"}, 2, ERR, "usage: velkor-sync-tool --coverage CAPTURE", {}},
        // CHANNEL: a whole number that names a slot.
        {{"--radio", "COM5", "two"},
         2,
         ERR,
         "CHANNEL must be a whole number (a channel slot of the radio), not 'two'\n",
         {}},
        {{"--radio", "COM5", "-1"},
         2,
         ERR,
         "CHANNEL must be a channel slot of the radio, 0 to 39, not '-1'\n",
         {}},
        {{"--radio", "COM5", "40", "listen"}, 2, ERR, "0 to 39, not '40'\n", {}},
        {{"--bridge", "COM5", "1.5", bad_bus}, 2, ERR, "CHANNEL must be a whole number", {}},
        // Operands beyond a command's own are ignored; the first command given is the one run.
        {{"--selftest", "now"}, 0, OUT, "SELFTEST OK", {}},
        {{"--radio", "COM5", "2", "listen", "more"},
         0,
         OUT,
         "(channel 2) [listen-only] ...\n",
         {{"COM5", 2}}},
        {{"--selftest", "--radio", "COM5"}, 0, OUT, "SELFTEST OK", {}},
        {{"--coverage", capture, "--sim"}, 0, OUT, "  This node = station 'Z'.\n", {}},
        {{"--radio", "COM5", "--bridge", "COM6", "1", bus},
         0,
         OUT,
         "Connecting to radio on COM5 (channel 0) ...\n",
         {{"COM5", 0}}},
        // An option of --coverage with another command.
        {{"--selftest", "--station", "A"}, 107, ERR, "--station requires --coverage (see --help)\n", {}},
    };
    // A new AbsentRadio for each case keeps asked to that one command line. For "--radio /dev/ttyX
    // 39 LISTEN" it ends as the single pair (/dev/ttyX, 39): the radio is made, its start()
    // throws, and the command reports CONNECT FAILED on the output stream, still with status 0.
    for (const Case& c : cases) {
        AbsentRadio radio;
        std::ostringstream out, err;
        // The joined arguments serve only to name the case when a check fails.
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        EXPECT_EQ(run_sync_tool(c.args, out, err, radio.parts()), c.status) << line;
        // Splits the two streams into the one that must speak and the one that must stay empty, so
        // an error message on the output stream fails twice.
        const std::string said = c.stream == OUT ? out.str() : err.str();
        const std::string other = c.stream == OUT ? err.str() : out.str();
        EXPECT_NE(said.find(c.says), std::string::npos) << line << "\n" << said;
        EXPECT_EQ(other, "") << line;
        EXPECT_EQ(radio.asked, c.radios) << line;
    }
    // The channel "1.5" has to be refused before --bridge creates or opens its bus file.
    EXPECT_FALSE(fs::exists(bad_bus));
}

// What the commands are handed; the simulator's window is not opened here.
TEST(SyncTool, OperandsHandedToTheCommands) {
    // Only the parser runs here. An operand may follow its command as a separate argument or after
    // an equals sign, an empty one for --sim counts as none, and surplus ones are cut off: "a.log
    // b.log" leaves a.log. With two commands the first is kept and the second's operands are
    // dropped.
    const struct {
        std::vector<std::string> args;
        ToolCommand command;
        std::vector<std::string> operands;
    } cases[] = {
        {{"--sim"}, ToolCommand::sim, {}},
        {{"--sim", "bus.log"}, ToolCommand::sim, {"bus.log"}},
        {{"--sim=bus.log"}, ToolCommand::sim, {"bus.log"}},
        {{"--sim", ""}, ToolCommand::sim, {}},
        {{"--sim", "a.log", "b.log"}, ToolCommand::sim, {"a.log"}},
        {{"--sim", "a.log", "--bridge", "COM5", "1", "bus.log"}, ToolCommand::sim, {"a.log"}},
        {{"--radio=COM5", "7"}, ToolCommand::radio, {"COM5", "7"}},
        {{"--radio", "COM5", "7", "listen"}, ToolCommand::radio, {"COM5", "7", "listen"}},
        {{"--bridge", "COM5", "7", "bus.log"}, ToolCommand::bridge, {"COM5", "7", "bus.log"}},
        {{"--selftest"}, ToolCommand::selftest, {}},
        {{}, ToolCommand::describe, {}},
    };
    for (const auto& c : cases) {
        const ParsedToolArgs parsed = parse_tool_args(c.args);
        // A refused command line leaves no request, so this has to stop the test before the
        // request is dereferenced.
        ASSERT_TRUE(parsed.request) << parsed.complaint;
        EXPECT_EQ(parsed.request->command, c.command) << parsed.complaint;
        EXPECT_EQ(parsed.request->operands, c.operands);
    }
    // Options of --coverage may stand on either side of the capture, and the empty name between
    // two commas is kept.
    const ParsedToolArgs cov =
        parse_tool_args({"--coverage", "--tents", "A,,B", "x.log", "--station", "S", "--station", "T"});
    ASSERT_TRUE(cov.request);
    EXPECT_EQ(cov.request->command, ToolCommand::coverage);
    EXPECT_EQ(cov.request->coverage.capture, "x.log");
    EXPECT_EQ(cov.request->coverage.station, "T");  // the last one given
    EXPECT_EQ(cov.request->coverage.tents, (std::vector<std::string>{"A", "", "B"}));
}

TEST(SyncTool, HelpAndVersionFromTheLibrary) {
    const std::string help = sync_tool_help();
    // Only pieces are looked for, so the layout and the wording between them may change, but these
    // option forms and the channel range may not.
    for (const char* part : {"--selftest", "--sim [BUSFILE]", "--radio PORT [CHANNEL [listen]]",
                             "--bridge PORT CHANNEL BUSFILE", "--coverage CAPTURE", "--station NAME",
                             "--tents A,B,C", "-h,--help", "--version", "0 to 39", "Exit status:"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    std::ostringstream out, err;
    EXPECT_EQ(run_sync_tool({"--help"}, out, err), 0);
    EXPECT_EQ(out.str(), help);
    EXPECT_EQ(sync_tool_version().rfind("velkor-sync-tool ", 0), 0u);
    // Something has to follow the program's name and blank; which version it is stays open, so a
    // new release does not break the test.
    EXPECT_GT(sync_tool_version().size(), std::string("velkor-sync-tool ").size());
}

TEST(SyncTool, ChannelNamesASlotOfTheTable) {
    // An empty answer means that the channel can be used. Blanks around the number and a plus sign
    // are accepted.
    for (const char* good : {"0", "39", " 12 ", "+3"}) EXPECT_EQ(channel_problem(good), "") << good;
    // There are two different complaints. Text that cannot be read as a number, including the
    // over-long 99999999999, gets the first; a readable number outside 0 to 39 gets the second.
    const struct {
        const char* text;
        const char* problem;
    } bad[] = {
        {"x", "CHANNEL must be a whole number (a channel slot of the radio), not 'x'"},
        {"", "CHANNEL must be a whole number (a channel slot of the radio), not ''"},
        {"99999999999", "CHANNEL must be a whole number (a channel slot of the radio), not '99999999999'"},
        {"40", "CHANNEL must be a channel slot of the radio, 0 to 39, not '40'"},
        {"-1", "CHANNEL must be a channel slot of the radio, 0 to 39, not '-1'"},
    };
    for (const auto& b : bad) EXPECT_EQ(channel_problem(b.text), b.problem) << b.text;
}

TEST(SyncTool, TentListSplitsAtCommas) {
    // The number of names is the number of commas plus one: three commas here give four names,
    // with the blank after B kept. Empty text therefore gives one empty name, not an empty list.
    EXPECT_EQ(split_tents("A,B ,,C"), (std::vector<std::string>{"A", "B ", "", "C"}));
    EXPECT_EQ(split_tents(""), (std::vector<std::string>{""}));
}

// Ctrl-C on a command that does not take it over ends the tool as it ends any console program:
// by the signal. The tool is caught writing to a pipe that is full, so it is well past its
// start-up, where a handler of its own would have been set, and cannot finish by itself.
TEST(SyncToolInterrupt, CtrlCEndsTheCommandsThatDoNotHandleIt) {
    ScratchDir dir;
    const fs::path capture = dir.path() / "capture.log";
    std::ofstream(capture, std::ios::binary)
        << "2026-05-01 12:00:00  [TX] channel=1 | msg='v1|Z|1|5|101|T|||1|'\n";
    const std::vector<std::vector<std::string>> commands = {{"--selftest"}, {"--coverage", capture.string()}};
    for (const auto& command : commands) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Without blocking, a write to the full pipe fails instead of hanging the test, and that
        // failure ends the loop below.
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const char byte = 'x';
        // Writing single bytes leaves no room at all; larger pieces could be refused while some
        // space was still free.
        while (write(fds[1], &byte, 1) == 1) {
        }
        // The flag belongs to the open pipe end, which the child will share. Left set, it would
        // make the child's write fail at once instead of blocking.
        fcntl(fds[1], F_SETFL, 0);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the full pipe, and its copy of the read end is
        // closed so that only this process holds one.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> argv_s = {VELKOR_SYNC_TOOL};
        argv_s.insert(argv_s.end(), command.begin(), command.end());
        // These pointers lead into the strings of argv_s, which must not change from here until
        // the spawn. The list ends with a null pointer, as posix_spawn requires.
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, VELKOR_SYNC_TOOL, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The read end stays open and unread until the child is gone. Reading would make room and
        // let the child finish, and closing it would end the child by SIGPIPE instead of the
        // signal under test.
        close(fds[1]);

        // Asks every 10 ms and once more at the deadline, so a condition that comes true during
        // the last sleep still counts.
        auto wait_until = [](const std::function<bool()>& done, double seconds) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (!done()) {
                if (std::chrono::steady_clock::now() >= until) return done();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return true;
        };
        // The kernel's syscall file for a blocked process starts with the decimal number of the
        // call it waits in. The trailing blank keeps a longer number from matching: where write is
        // 1, "10 ..." would otherwise pass.
        const std::string writing = std::to_string(SYS_write) + " ";
        const bool blocked = wait_until(
            [&] {
                // Opened anew on each poll to get the present state. If it cannot be read, the
                // line stays empty and counts as not blocked.
                std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
                std::string now;
                std::getline(in, now);
                return now.rfind(writing, 0) == 0;
            },
            30.0);
        kill(pid, SIGINT);
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child runs. Once it returns the pid the child
        // has been reaped and status is filled, so it must not be waited for again.
        const bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10.0);
        // A child that ignored the signal is killed and reaped, so that none outlives the test.
        // Its status then names SIGKILL and fails the last check as well.
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        close(fds[0]);
        EXPECT_TRUE(blocked) << command[0];
        EXPECT_TRUE(ended) << command[0] << " went on after Ctrl-C";
        // A handler that caught the signal and called exit would show as a normal exit, whatever
        // its status; only death by SIGINT itself passes.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << command[0];
    }
}

}  // namespace
}  // namespace velkor
