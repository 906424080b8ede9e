/*
 * Tests the command-line tool inside the test process, in two layers. parse_args() turns arguments
 * into options or an error message, and is checked on its own. run() takes the same arguments plus
 * two streams standing for standard output and standard error, and is checked through its exit
 * code, the text in those streams and the files it leaves in a scratch folder. The expected audio
 * comes from build_wav(), so the tool must pass its options on unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "morse/wav.h"
#include "tests/process_id.h"
#include "tools/wav/wav_tool.h"

namespace velkor::wavtool {
namespace {

using Args = std::vector<std::string>;

TEST(WavToolArgs, Defaults) {
    const Parsed p = parse_args({"-o", "out.wav", "cq", "de", "k1abc"});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->output, "out.wav");
    // Separate text arguments are joined with single spaces, so a message needs no quoting in the
    // shell.
    EXPECT_EQ(p.options->text, "cq de k1abc");
    EXPECT_EQ(p.options->wpm, 15.0);
    EXPECT_FALSE(p.options->fwpm);
    EXPECT_EQ(p.options->pitch, 600.0);
    EXPECT_EQ(p.options->volume, 0.6);
    EXPECT_FALSE(p.options->help);
}

TEST(WavToolArgs, EveryOptionInBothForms) {
    // The values also touch the rules: volume 1 is the top of its range and still accepted, and
    // the Farnsworth speed stays below the 25 of the main speed.
    for (const Args& args :
         {Args{"--output", "a.wav", "-w", "25", "-f", "12.5", "-p", "700", "-v", "1", "hi"},
          Args{"--output=a.wav", "--wpm=25", "--farnsworth=12.5", "--pitch=700", "--volume=1", "hi"}}) {
        const Parsed p = parse_args(args);
        ASSERT_TRUE(p.options) << p.error;
        EXPECT_EQ(p.options->output, "a.wav");
        EXPECT_EQ(p.options->wpm, 25.0);
        EXPECT_EQ(p.options->fwpm, 12.5);
        EXPECT_EQ(p.options->pitch, 700.0);
        EXPECT_EQ(p.options->volume, 1.0);
        EXPECT_EQ(p.options->text, "hi");
    }
}

TEST(WavToolArgs, DoubleDashMakesTheRestText) {
    // After the double dash even "-w" is text, which is what lets a message begin with a dash.
    const Parsed p = parse_args({"-o", "x.wav", "--", "-.-", "-w"});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->text, "-.- -w");
}

TEST(WavToolArgs, Help) {
    for (const char* h : {"-h", "--help"}) {
        // Help is accepted without an output file or text, both of which are otherwise required.
        const Parsed p = parse_args({h});
        ASSERT_TRUE(p.options);
        EXPECT_TRUE(p.options->help);
    }
}

TEST(WavToolArgs, BadArgumentsAreExplained) {
    struct Case {
        Args args;
        const char* error;
    };
    // Messages use the long option name even when the short one was typed, while an unknown option
    // is quoted as given. "-5" after -w is taken as its value, so it fails on range and not as an
    // option. "nan" has to be refused as a number, since comparisons with it are false and a plain
    // range check could let it through.
    const Case cases[] = {
        {{"hello"}, "no output file given (use -o FILE, or -o - for standard output)"},
        {{"-o", "x.wav"}, "no text given"},
        {{"-o"}, "--output needs a value"},
        {{"--output=", "hi"}, "--output: the file name is empty"},
        {{"-o", "x.wav", "-w", "fast", "hi"}, "--wpm: 'fast' is not a number"},
        {{"-o", "x.wav", "-w", "20x", "hi"}, "--wpm: '20x' is not a number"},
        {{"-o", "x.wav", "-w", "nan", "hi"}, "--wpm: 'nan' is not a number"},
        {{"-o", "x.wav", "-w", "0", "hi"}, "--wpm: 0 is out of range (1 to 100)"},
        {{"-o", "x.wav", "-w", "-5", "hi"}, "--wpm: -5 is out of range (1 to 100)"},
        {{"-o", "x.wav", "-p", "20000", "hi"}, "--pitch: 20000 is out of range (50 to 5000)"},
        {{"-o", "x.wav", "-v", "1.5", "hi"}, "--volume: 1.5 is out of range (0 to 1)"},
        {{"-o", "x.wav", "-w", "15", "-f", "20", "hi"},
         "--farnsworth: 20 is above the --wpm speed 15 (Farnsworth spacing only slows the gaps)"},
        {{"-o", "x.wav", "--speed", "20", "hi"}, "unknown option '--speed' (see --help)"},
        {{"-x", "hi"}, "unknown option '-x' (see --help)"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse_args(c.args);
        // A failed parse must leave the options empty, as callers tell success from failure by
        // them.
        EXPECT_FALSE(p.options) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
}

class WavToolRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("velkor-wav-test-" + std::to_string(velkor::testing::process_id()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left, so that checks for a
        // file not being written start from an empty folder.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A file that cannot be opened reads as empty, so a missing output shows up as a mismatch in
    // size or content. Binary mode stops Windows from translating line ends inside the samples.
    static std::vector<std::uint8_t> read(const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path dir;
    // GoogleTest builds a new fixture for each test, so both streams start empty.
    std::ostringstream out, err;
};

TEST_F(WavToolRun, WritesTheSameBytesAsBuildWav) {
    const auto path = (dir / "msg.wav").string();
    const int rc =
        run({"-o", path, "-w", "20", "-f", "10", "-p", "700", "-v", "0.5", "CQ", "<AR>"}, out, err);
    EXPECT_EQ(rc, EXIT_OK) << err.str();
    // "CQ" and "<AR>" arrive as two arguments and must reach the encoder as "CQ <AR>".
    EXPECT_EQ(read(path), build_wav("CQ <AR>", 20, 10.0, 700, 0.5).bytes);
    EXPECT_NE(out.str().find("wrote " + path + ": "), std::string::npos) << out.str();
}

TEST_F(WavToolRun, EAt15IsTheKnownLength) {
    const auto path = (dir / "e.wav").string();
    ASSERT_EQ(run({"-o", path, "E"}, out, err), EXIT_OK) << err.str();
    // No speed is given, so this depends on the default of 15: 1764 samples for the dit plus 5512
    // of padding.
    EXPECT_EQ(read(path).size(), 44u + 2 * 7276);
    EXPECT_EQ(out.str(), "wrote " + path + ": 7276 samples, 0.330 s\n");
}

TEST_F(WavToolRun, StandardOutput) {
    ASSERT_EQ(run({"-o", "-", "E"}, out, err), EXIT_OK);
    const std::string bytes = out.str();
    const auto expected = build_wav("E").bytes;
    // The audio must be alone on standard output, as one extra character would spoil the WAV data;
    // the summary therefore goes to the error stream.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
    EXPECT_NE(err.str().find("7276 samples"), std::string::npos);
}

TEST_F(WavToolRun, NothingPlayableIsWrittenWithANote) {
    const auto path = (dir / "quiet.wav").string();
    ASSERT_EQ(run({"-o", path, "###"}, out, err), EXIT_OK);
    // Text without any code still gives a valid file, holding just the 5512 samples of padding,
    // and counts as success with a note.
    EXPECT_EQ(read(path).size(), 44u + 2 * 5512);
    EXPECT_NE(err.str().find("no characters that Morse code can send"), std::string::npos);
}

TEST_F(WavToolRun, BadArgumentsWriteNothing) {
    const auto path = dir / "never.wav";
    EXPECT_EQ(run({"-o", path.string(), "-w", "abc", "E"}, out, err), EXIT_USAGE);
    EXPECT_EQ(err.str(), "velkor-wav: --wpm: 'abc' is not a number\n");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(WavToolRun, UnwritablePathFails) {
    // The parent folder is left out on purpose: the tool does not create it, so opening the file
    // fails.
    const auto path = (dir / "missing-dir" / "x.wav").string();
    EXPECT_EQ(run({"-o", path, "E"}, out, err), EXIT_WRITE_FAILED);
    EXPECT_EQ(err.str(), "velkor-wav: cannot open '" + path + "' for writing\n");
}

TEST_F(WavToolRun, NoArgumentsPrintUsageAsAnError) {
    EXPECT_EQ(run({}, out, err), EXIT_USAGE);
    // An empty command line gets the usage text on the error stream, where --help prints it on
    // standard output and succeeds.
    EXPECT_EQ(err.str(), usage());
    EXPECT_TRUE(out.str().empty());
}

TEST_F(WavToolRun, VersionPrintsNameAndVersionOnly) {
    EXPECT_EQ(run({"--version"}, out, err), EXIT_OK);
    EXPECT_EQ(out.str(), version() + "\n");
    EXPECT_EQ(out.str().rfind("velkor-wav ", 0), 0u);
    // Longer than the bare name and line end, so the version part cannot be empty.
    EXPECT_GT(out.str().size(), std::string("velkor-wav \n").size());
    EXPECT_TRUE(err.str().empty());
}

TEST_F(WavToolRun, HelpPrintsUsage) {
    EXPECT_EQ(run({"--help"}, out, err), EXIT_OK);
    EXPECT_EQ(out.str(), usage());
    EXPECT_NE(out.str().find("--farnsworth"), std::string::npos);
    EXPECT_TRUE(err.str().empty());
}

}  // namespace
}  // namespace velkor::wavtool
