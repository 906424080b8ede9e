// Runs the built velkor-wav program as an operator would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "morse/wav.h"

namespace velkor {
namespace {

struct Result {
    // Stays -1 when the shell could not be started or did not exit normally, so it cannot pass for
    // an exit code.
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs the tool through the shell with the given (already quoted) arguments.
Result run_tool(const std::string& args) {
    // popen() captures only standard output, so standard error is redirected into it. The quotes
    // keep a program path with spaces in one piece.
    const std::string cmd = std::string("'") + VELKOR_WAV_BIN + "' " + args + " 2>&1";
    Result r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    // The pipe is read to its end first; closing it earlier could cut off a tool that is still
    // writing. pclose() returns a wait status, which has to be unpacked to get the exit code.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class WavCli : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time out of each
        // other's folders.
        dir = std::filesystem::temp_directory_path() /
              ("velkor-wav-cli-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder behind under a reused process id.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(WavCli, WritesEEEAt20) {
    const auto path = dir / "eee.wav";
    const Result r = run_tool("-o '" + path.string() + "' -w 20 -p 880 EEE");
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream f(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f),
                                          std::istreambuf_iterator<char>()};
    // Fatal on a mismatch, because the header checks below step 16 bytes into the vector.
    ASSERT_EQ(bytes.size(), 44u + 2 * 17419);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    // The command gives no volume, so this also pins the tool's default to 0.6.
    EXPECT_EQ(bytes, build_wav("EEE", 20, std::nullopt, 880, 0.6).bytes);
    // Both streams are captured, so equality also shows that nothing else was printed; 17419 /
    // 22050 rounds to 0.790.
    EXPECT_EQ(r.output, "wrote " + path.string() + ": 17419 samples, 0.790 s\n");
}

TEST_F(WavCli, BadArgumentExitsNonZeroWithAMessage) {
    const Result r = run_tool("-o '" + (dir / "x.wav").string() + "' --volume loud E");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, "velkor-wav: --volume: 'loud' is not a number\n");
    // The arguments are rejected before the output file is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
}

TEST_F(WavCli, MissingOutputExitsNonZero) {
    const Result r = run_tool("HELLO");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("no output file given"), std::string::npos) << r.output;
}

TEST_F(WavCli, Help) {
    const Result r = run_tool("--help");
    EXPECT_EQ(r.status, 0);
    // rfind() with position 0 can only match at the start, which makes it a prefix test.
    EXPECT_EQ(r.output.rfind("Usage: velkor-wav", 0), 0u) << r.output;
}

}  // namespace
}  // namespace velkor
