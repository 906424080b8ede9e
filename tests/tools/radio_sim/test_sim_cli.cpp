// The velkor-radio-sim command as a person or a script runs it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "raw_client.h"

namespace velkor::radiosim::test {
namespace {

// The path is a compile-time macro; popen passes it to a shell together with the arguments.
const std::string kSim = VELKOR_RADIO_SIM_EXE;

// A status of -1 means the command could not be started or waited for. Otherwise it is the raw
// wait status, from which WEXITSTATUS takes the exit code.
struct Run {
    int status = -1;
    std::string out;
};

// Runs the command to its end. Standard error is merged into out so that tests can check refusals
// as well as normal output. The shell splits args at spaces, so one string can carry several
// arguments.
Run run(const std::string& args) {
    Run r;
    FILE* p = ::popen((kSim + " " + args + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // The output has been read to its end by now, so the child cannot be stuck on a full pipe
    // while pclose waits for it.
    r.status = ::pclose(p);
    return r;
}

TEST(SimCli, HelpDocumentsOptionsAndControlCommands) {
    auto r = run("--help");
    // A raw status of 0 means both a normal exit and exit code 0.
    EXPECT_EQ(r.status, 0);
    for (const char* s : {"--radio DEF", "--channel DEF", "--repeater DEF", "--control-port", "--config FILE",
                          "fault ID mute on|off", "inject [OPTS] CHANNEL STATION TEXT", "fault ID rename"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s;
}

TEST(SimCli, Version) {
    auto r = run("--version");
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(r.out.rfind("velkor-radio-sim ", 0), 0u) << r.out;
    // The first newline must also be the last character, so the output is exactly one line. Empty
    // output would pass here, as both sides become the largest size_t, but it fails the prefix
    // check above.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

TEST(SimCli, BadArgumentsAreRefusedWithAReason) {
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"--frobnicate", "unknown option '--frobnicate'"},
        {"--radio", "--radio needs a value"},
        {"--radio A,tcp=x", "tcp: not a whole number"},
        {"--control-port many", "--control-port needs a whole number"},
        {"--radio A --radio A", "used twice"},
        {"--radio A --channel B:1:X", "unknown radio 'B'"},
        {"--config /nonexistent/sim.json", "cannot read configuration file"},
        {"--control-port 70000", "--control-port: must be 0 to 65535, got 70000"},
        {"--airtime -1", "--airtime: must be 0 to 600000, got -1"},
        {"stray", "unknown option 'stray'"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        // Code 2 marks a refused command line, whether the option is unknown, lacks its value, is
        // out of range or clashes with another one.
        EXPECT_EQ(WEXITSTATUS(r.status), 2) << c.args;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << " -> " << r.out;
    }
}

TEST(SimCli, StartsFromAConfigFileAndQuitsOnTheControlPort) {
    std::string cfg_path = ::testing::TempDir() + "radio_sim_cli.json";
    {
        // The inner scope closes the stream, so the file is completely written before the
        // simulator opens it.
        std::ofstream f(cfg_path);
        // Port 0 leaves the choice to the system, which avoids clashes between test runs; the real
        // numbers are read from the startup output below.
        f << R"({"control_port": 0, "radios": [{"id": "A", "name": "Alice", "tcp_port": 0, "pty": true,
                 "channels": [{"slot": 2, "name": "#cwnet"}]}]})";
    }
    FILE* p = ::popen((kSim + " --no-stdin --config " + cfg_path + " 2>&1").c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char line[1024];
    int tcp = -1, ctl = -1;
    std::string pty;
    // Reads the startup lines up to "ready". If the process ends early, fgets returns null and the
    // ports keep their -1, so the assertions below fail and show the output.
    while (std::fgets(line, sizeof line, p)) {
        std::string l = line;
        out += l;
        const std::string radio_a = "radio A tcp 127.0.0.1:", control = "control port 127.0.0.1:";
        if (l.rfind(radio_a, 0) == 0) {
            tcp = std::atoi(l.c_str() + radio_a.size());
            auto at = l.find(" pty ");
            // The path runs from just after the five characters of " pty " to the next space or
            // newline. With at = 30 and that end at 45, the length is 45 - 30 - 5 = 10, as for
            // "/dev/pts/3".
            if (at != std::string::npos) pty = l.substr(at + 5, l.find_first_of(" \n", at + 5) - at - 5);
        }
        if (l.rfind(control, 0) == 0) ctl = std::atoi(l.c_str() + control.size());
        if (l == "ready\n") break;
    }
    ASSERT_GT(tcp, 0) << out;
    ASSERT_GT(ctl, 0) << out;
    EXPECT_EQ(pty.rfind("/dev/pts/", 0), 0u);

    {
        auto a = RawClient::tcp(tcp);
        // Asks for slot 2, the one the configuration file filled in. In the reply the name begins
        // at offset 2, and "#cwnet" has six characters, hence the range 2 to 8.
        auto slot = a.ask({0x1F, 2});
        ASSERT_TRUE(slot);
        EXPECT_EQ(std::string(slot->begin() + 2, slot->begin() + 8), std::string("#cwnet"));
    }

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(ctl));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // After this the rest of the output is read to its end, which comes when the simulator has
    // gone. That keeps its last log lines and lets pclose collect the exit code.
    std::string quit = "quit\n";
    ASSERT_EQ(::write(fd, quit.data(), quit.size()), static_cast<ssize_t>(quit.size()));
    while (std::fgets(line, sizeof line, p)) out += line;
    ::close(fd);
    int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    // The log names the command and shows the two bytes sent above in hex.
    EXPECT_NE(out.find("[A] rx tcp GET_CHANNEL: 1f 02"), std::string::npos) << out;
    EXPECT_NE(out.find("stopped"), std::string::npos) << out;
    std::remove(cfg_path.c_str());
}

// A port nobody holds at the moment (the system's choice, let go again).
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // sin_port stays 0 from the initialisation, which makes bind pick an unused port; getsockname
    // then tells which one.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// scripts/try_radio_sim.sh on ports other than 5000, 5001 and 7000 (taken, say, by another copy):
// the radios and the control port listen there, and the hints it prints name them.
TEST(SimCli, TheTryScriptTakesOtherPorts) {
    const int a = free_port(), b = free_port(), ctl = free_port();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(ctl, 0);
    const std::string ports = std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(ctl);
    // The script path and build directory are string macros, joined to the literals beside them at
    // compile time.
    FILE* p = ::popen(("bash " VELKOR_TRY_SIM_SCRIPT " --build " VELKOR_SIM_BUILD_DIR " --ports " + ports +
                       " --no-stdin 2>&1")
                          .c_str(),
                      "r");
    ASSERT_TRUE(p);
    std::string out;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        out += line;
        if (std::string(line) == "ready\n") break;
    }
    // Both the hints and the listening lines must carry the chosen numbers, so a default port left
    // in either one fails.
    EXPECT_NE(out.find("IP / COM \"127.0.0.1:" + std::to_string(a) + "\""), std::string::npos) << out;
    EXPECT_NE(out.find("nc -q1 127.0.0.1 " + std::to_string(ctl)), std::string::npos) << out;
    EXPECT_NE(out.find("radio A tcp 127.0.0.1:" + std::to_string(a)), std::string::npos) << out;
    EXPECT_NE(out.find("radio B tcp 127.0.0.1:" + std::to_string(b)), std::string::npos) << out;
    EXPECT_NE(out.find("control port 127.0.0.1:" + std::to_string(ctl)), std::string::npos) << out;
    // A plain condition rather than an assertion, so that a failed start still reaches pclose.
    // Without "ready" there may be nothing to connect to, and the output is already in the
    // messages above.
    if (out.find("ready\n") != std::string::npos) {
        auto radio_b = RawClient::tcp(b);
        // An answer from B shows that a radio is really served on the second port, not just
        // announced.
        EXPECT_TRUE(radio_b.ask(app_start()));
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(ctl));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const std::string quit = "quit\n";
        EXPECT_EQ(::write(fd, quit.data(), quit.size()), static_cast<ssize_t>(quit.size()));
        while (std::fgets(line, sizeof line, p)) out += line;
        ::close(fd);
    }
    const int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;

    // Ports that are not ports are refused before anything starts.
    FILE* bad = ::popen(
        "bash " VELKOR_TRY_SIM_SCRIPT " --build " VELKOR_SIM_BUILD_DIR " --ports 6000,70000,7100 2>&1", "r");
    ASSERT_TRUE(bad);
    std::string said;
    while (std::fgets(line, sizeof line, bad)) said += line;
    // 70000 is above 65535, the highest port, while the two numbers around it are valid. One bad
    // entry is enough to refuse the list.
    EXPECT_EQ(WEXITSTATUS(::pclose(bad)), 2) << said;
    EXPECT_NE(said.find("--ports takes three port numbers"), std::string::npos) << said;
}

}  // namespace
}  // namespace velkor::radiosim::test
