// The settings file and its store: reading, normalising, the typed record and the exact bytes on
// disk.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/numbers.h"
#include "app/settings/settings_file.h"
#include "app/settings/settings_store.h"
#include "app/system/app_dir.h"
#include "tests/process_id.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;

// Binary mode hands the bytes over untouched, so line endings count in the comparisons. A file
// that cannot be opened reads as an empty string, so a missing file shows up as a difference in
// the text and not as an exception.
std::string read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& p, const std::string& s) {
    // An output stream creates no folders, and the migration tests write into nested ones that do
    // not exist yet, so the parents are made first.
    fs::create_directories(p.parent_path());
    // Opening this way empties an existing file, so the loops that write one text after another
    // into the same path never see remains of the previous one.
    std::ofstream f(p, std::ios::binary);
    f << s;
}

// The file of the defaults, byte for byte.
const std::string DEFAULT_FILE =
    "{\n"
    "  \"callsign\": \"\",\n"
    "  \"wpm\": 15,\n"
    "  \"fwpm\": 15,\n"
    "  \"tone\": 600,\n"
    "  \"volume\": 60,\n"
    "  \"rx_mode\": \"Both\",\n"
    "  \"key_input\": \"Vail (Left Ctrl)\",\n"
    "  \"letter_gap\": 2.5,\n"
    "  \"debug\": false,\n"
    "  \"timing_bar\": true,\n"
    "  \"link\": \"Offline (loopback)\",\n"
    "  \"link_addr\": \"\",\n"
    "  \"channel\": \"Public\",\n"
    "  \"letter_gap_auto\": false,\n"
    "  \"audio_buffer\": \"Auto\",\n"
    "  \"keyer_wpm\": 20,\n"
    "  \"paddle_swap\": false,\n"
    "  \"stations_panel\": true,\n"
    "  \"reconnect\": false\n"
    "}";

// The values are spelled out by hand, so the exact-bytes tests do not lean on the record's own
// initialisers for them. The fields left out here, letter_gap_auto, stations_panel and reconnect,
// do come from those initialisers and must agree with DEFAULT_FILE.
Settings default_controls() {
    Settings c;
    c.callsign = "";
    c.wpm = "15";
    c.fwpm = "15";
    c.tone = "600";
    c.volume = "60";
    c.rx_mode = "Both";
    c.key_input = "Vail (Left Ctrl)";
    c.letter_gap = "2.5";
    c.debug = false;
    c.timing_bar = true;
    c.link = LinkChoice::Offline;
    c.link_addr = "";
    c.channel = "Public";
    c.audio_buffer = AudioBuffer::Auto;
    c.keyer_wpm = "20";
    c.paddle_swap = false;
    return c;
}

// Gives a test its own folder, named after the process id and the test, so that test programs
// running side by side do not share a config.json.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("velkor_settings_" + std::to_string(velkor::testing::process_id()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut off never reached TearDown and may have left a folder of the same
        // name; its files would change what a fresh folder is expected to give.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Only names the path. A test that wants the file to exist writes it itself, and the
    // fresh-folder test relies on its absence.
    fs::path file() const { return dir / "config.json"; }
    fs::path dir;
};

TEST(Numbers, ReadsDecimalTextLikeTheControls) {
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    // The whole text has to be a number once blanks are cut from both ends, so "15 wpm" and "1e"
    // give nothing. One underscore between digits is allowed, as in "1_000", but a doubled or
    // leading one is not.
    const Case cases[] = {
        {"15", 15},
        {" 15.9 ", 15.9},
        {"+5", 5},
        {"-2", -2},
        {".5", 0.5},
        {"5.", 5},
        {"1e2", 100},
        {"1_000", 1000},
        {"\t7\n", 7},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {"15 wpm", std::nullopt},
        {".", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_number(c.text);
        // This has to be an ASSERT: with an EXPECT the loop would go on and read through an empty
        // optional below.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (c.want) {
            EXPECT_DOUBLE_EQ(*got, *c.want) << c.text;
        }
    }
    // Infinity and NaN count as numbers at this level. Keeping them out of the settings is left to
    // num, which the next test covers.
    EXPECT_TRUE(std::isinf(*parse_number("-Infinity")));
    EXPECT_TRUE(std::isnan(*parse_number("nan")));
}

TEST(Numbers, NumClampsAndFallsBack) {
    // The arguments after the text are the fallback, the lowest and the highest value: "100" is
    // cut to 40, "1" is raised to 5, and "abc" gives the fallback 15.
    EXPECT_EQ(num("100", 15, 5, 40), 40);
    EXPECT_EQ(num("1", 15, 5, 40), 5);
    EXPECT_EQ(num("abc", 15, 5, 40), 15);
    // NaN compares false with both limits, so clamping alone cannot deal with it and it takes the
    // fallback 15. Infinity does have an order and ends at the upper limit, 40.
    EXPECT_EQ(num("nan", 15, 5, 40), 15);
    EXPECT_EQ(num("inf", 15, 5, 40), 40);
    EXPECT_DOUBLE_EQ(num("22.5", 15, 5, 40), 22.5);  // no truncation
}

TEST(Numbers, OneDecimalRoundsTiesToEven) {
    // 2.25 has an exact binary form, so it is a real tie and goes to the even digit, 2.2 and not
    // 2.3.
    EXPECT_EQ(one_decimal(2.25), "2.2");
    EXPECT_EQ(one_decimal(2.35), "2.4");  // 2.35 is stored just above the tie
    EXPECT_EQ(one_decimal(4.0), "4.0");
    EXPECT_EQ(one_decimal(2.5), "2.5");
    // Rounding can carry into the whole part, and the zero after the point is kept: 1.96 gives
    // "2.0", not "2".
    EXPECT_EQ(one_decimal(1.96), "2.0");
}

// Each row: how the controls differ from the defaults, and the lines expected in the file.
TEST(SettingsNormalise, ControlsToSavedValues) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> edit;
        // The indent and the closing comma belong to the expected line, so a row checks the layout
        // as well as the value.
        std::vector<std::string> lines;  // lines that must appear in the file
    };
    const std::vector<Case> cases = {
        {"wpm 100, farnsworth abc",
         [](Settings& c) {
             // The speed is clamped first, 100 to 40, and the unreadable fwpm then takes that
             // result as its fallback. That is why 40 is expected in both lines and not the usual
             // 15.
             c.wpm = "100";
             c.fwpm = "abc";
         },
         {"  \"wpm\": 40,", "  \"fwpm\": 40,"}},
        {"fractions dropped",
         [](Settings& c) {
             // Fractions are cut off, not rounded: 15.9 gives 15, 777.7 gives 777 and 5.5 gives 5.
             c.wpm = "15.9";
             c.tone = "777.7";
             c.volume = "5.5";
         },
         {"  \"wpm\": 15,", "  \"tone\": 777,", "  \"volume\": 5,"}},
        {"farnsworth default is the clamped wpm",
         [](Settings& c) {
             // The fallback for fwpm is the wpm after clamping, so the expected value is 5 and
             // neither the 2 typed here nor the default 15.
             c.wpm = "2";
             c.fwpm = "";
         },
         {"  \"wpm\": 5,", "  \"fwpm\": 5,"}},
        {"farnsworth above the wpm is the wpm",
         [](Settings& c) {
             // The wpm is also the upper limit for fwpm, so 30 comes down to 20.
             c.wpm = "20";
             c.fwpm = "30";
         },
         {"  \"wpm\": 20,", "  \"fwpm\": 20,"}},
        {"farnsworth above the clamped wpm",
         [](Settings& c) {
             // 12 would be acceptable by itself, but the wpm of 2 is first raised to 5, and that
             // clamped 5 is the limit which applies.
             c.wpm = "2";
             c.fwpm = "12";
         },
         {"  \"wpm\": 5,", "  \"fwpm\": 5,"}},
        {"farnsworth below the wpm kept",
         [](Settings& c) {
             // Below the limit of 25 the value stays the operator's own and only loses its
             // fraction, 12.5 giving 12.
             c.wpm = "25";
             c.fwpm = "12.5";
         },
         {"  \"wpm\": 25,", "  \"fwpm\": 12,"}},
        {"not numbers give defaults",
         [](Settings& c) {
             // "nan" parses as a number, unlike the other two texts, but ends at the default all
             // the same.
             c.tone = "x";
             c.volume = "nan";
             c.wpm = "?";
         },
         {"  \"wpm\": 15,", "  \"tone\": 600,", "  \"volume\": 60,"}},
        {"gap 2.25", [](Settings& c) { c.letter_gap = "2.25"; }, {"  \"letter_gap\": 2.2,"}},
        {"gap 9", [](Settings& c) { c.letter_gap = "9"; }, {"  \"letter_gap\": 4.0,"}},
        {"gap 1", [](Settings& c) { c.letter_gap = "1"; }, {"  \"letter_gap\": 1.5,"}},
        {"gap 3", [](Settings& c) { c.letter_gap = "3"; }, {"  \"letter_gap\": 3.0,"}},
        {"gap abc", [](Settings& c) { c.letter_gap = "abc"; }, {"  \"letter_gap\": 2.5,"}},
        {"call sign trimmed, upper-cased",
         [](Settings& c) { c.callsign = "  k1abc \t"; },
         {"  \"callsign\": \"K1ABC\","}},
        {"old receive mode",
         [](Settings& c) { c.rx_mode = "CW then reveal"; },
         {"  \"rx_mode\": \"CW-Reveal after RX\","}},
        {"oldest receive mode",
         [](Settings& c) { c.rx_mode = "CW"; },
         {"  \"rx_mode\": \"CW-Reveal on click\","}},
        {"unknown link",
         [](Settings& c) { c.link = link_from_text("Carrier pigeon"); },
         {"  \"link\": \"Offline (loopback)\","}},
        {"address and channel trimmed",
         [](Settings& c) {
             // Blanks go from both ends only; the port stays part of the address, and unlike the
             // call sign the channel keeps its lower-case letters.
             c.link_addr = " 10.0.0.2:4000 ";
             c.channel = " Net ";
         },
         {"  \"link_addr\": \"10.0.0.2:4000\",", "  \"channel\": \"Net\","}},
        {"key input kept as it is",
         [](Settings& c) { c.key_input = "Paddle"; },
         {"  \"key_input\": \"Paddle\","}},
        {"non-ASCII escaped",
         [](Settings& c) { c.callsign = "\xc3\xa4\xf0\x9f\x98\x80"; },
         {"  \"callsign\": \"\\u00c4\\ud83d\\ude00\","}},
        {"flags",
         [](Settings& c) {
             c.debug = true;
             c.timing_bar = false;
         },
         {"  \"debug\": true,", "  \"timing_bar\": false,"}},
        {"learnt letter gap",
         [](Settings& c) { c.letter_gap_auto = true; },
         {"  \"letter_gap\": 2.5,", "  \"letter_gap_auto\": true,"}},
        {"audio buffer chosen",
         [](Settings& c) { c.audio_buffer = AudioBuffer::Safe; },
         {"  \"letter_gap_auto\": false,", "  \"audio_buffer\": \"Safe\","}},
        {"keyer speed truncated", [](Settings& c) { c.keyer_wpm = "27.9"; }, {"  \"keyer_wpm\": 27,"}},
        {"keyer speed clamped high", [](Settings& c) { c.keyer_wpm = "80"; }, {"  \"keyer_wpm\": 50,"}},
        {"keyer speed clamped low", [](Settings& c) { c.keyer_wpm = "2"; }, {"  \"keyer_wpm\": 5,"}},
        {"keyer speed not a number", [](Settings& c) { c.keyer_wpm = "fast"; }, {"  \"keyer_wpm\": 20,"}},
        {"paddles swapped",
         [](Settings& c) {
             // The key input is written just as given, without being matched against a list. The
             // row above with the bare text "Paddle" shows the same rule.
             c.paddle_swap = true;
             c.key_input = "Vail paddles (Ultimatic)";
         },
         {"  \"key_input\": \"Vail paddles (Ultimatic)\",", "  \"paddle_swap\": true,"}},
        {"stations hidden, reconnect on",
         [](Settings& c) {
             // reconnect is the last of the known keys, so its expected line carries no comma. A
             // new key placed after it would change this row as well as DEFAULT_FILE.
             c.stations_panel = false;
             c.reconnect = true;
         },
         {"  \"stations_panel\": false,", "  \"reconnect\": true"}},
    };
    for (const auto& c : cases) {
        // Both the JSON and the record are made anew for a row, so the edits of one row cannot
        // leak into the next.
        Json cfg = defaults();
        Settings v = default_controls();
        c.edit(v);
        // The typed record goes into the JSON here, and settings_text then turns that JSON into
        // the text of the file. The rows look only at the end of this path.
        fill_from_record(cfg, v);
        const std::string text = settings_text(cfg);
        // Searching with a line feed on both sides makes it a match of the whole line, so "wpm"
        // cannot be found inside another key's line. The last setting matches too, since a line
        // feed stands before the closing brace.
        for (const auto& line : c.lines)
            EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos)
                << c.name << ": missing line " << line << " in\n"
                << text;
    }
}

TEST(SettingsText, DefaultsExactBytes) {
    Json cfg = defaults();
    fill_from_record(cfg, default_controls());
    // Comparing the whole text pins the order of the keys, the spacing and the lack of a line feed
    // after the closing brace.
    EXPECT_EQ(settings_text(cfg), DEFAULT_FILE);
}

// One set of defaults: a record made with nothing in it is what a store without a file loads, and
// it writes the default file byte for byte.
TEST(SettingsText, ANewRecordHoldsTheDefaultsTheFileHas) {
    // The defaults exist twice, as JSON from defaults() and as the initialisers of Settings. A
    // changed default has to be changed in both, or this comparison fails.
    EXPECT_EQ(record_of(defaults()), Settings{});
    EXPECT_EQ(settings_text(defaults()), DEFAULT_FILE);
    // Starting from an empty object shows that filling from the record brings in all the known
    // keys by itself. A key it left out would stay hidden in the tests that start from defaults().
    Json cfg = Json::object();
    fill_from_record(cfg, Settings{});
    EXPECT_EQ(settings_text(cfg), DEFAULT_FILE);
}

TEST(SettingsText, EscapesAndNestedValues) {
    Json cfg = Json::object();
    cfg["s"] = std::string("q\"b\\n\n\t\x01/\x7f\xc3\xa9\xe2\x82\xac");
    // A list with content is spread over lines, one element to a line and indented two more
    // spaces, while an empty list or object stays on one line as [] or {}.
    cfg["list"] = Json::array({1, 2.5, nullptr, Json::object()});
    cfg["obj"] = Json::object({{"a", Json::array()}, {"b", 1e-05}});
    // Large and small numbers keep an exponent with a sign and two digits, 1e+16 and 1e-05. The
    // key also shows that unknown keys stay in the order they were added: sorted, "big" would come
    // first.
    cfg["big"] = 1e16;
    EXPECT_EQ(settings_text(cfg),
              "{\n"
              "  \"s\": \"q\\\"b\\\\n\\n\\t\\u0001/\x7f\\u00e9\\u20ac\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    2.5,\n"
              "    null,\n"
              "    {}\n"
              "  ],\n"
              "  \"obj\": {\n"
              "    \"a\": [],\n"
              "    \"b\": 1e-05\n"
              "  },\n"
              "  \"big\": 1e+16\n"
              "}");
}

TEST_F(SettingsFile, FreshFolderGivesDefaultsAndSavesThemExactly) {
    // The empty list means there are no old files to migrate from, so a missing config.json leaves
    // just the defaults.
    Json cfg = load_config_from(file(), {});
    EXPECT_EQ(cfg, defaults());
    fill_from_record(cfg, default_controls());
    ASSERT_TRUE(save_config_to(cfg, file()));
    EXPECT_EQ(read_bytes(file()), DEFAULT_FILE);
}

TEST_F(SettingsFile, ExtraKeysCarriedThroughAfterTheThirteen) {
    write_bytes(file(),
                "{\"zeta\": {\"x\": [1, \"\\u00e9\"]}, \"wpm\": 22, \"alpha\": true, \"rx_mode\": \"CW then "
                "reveal\"}");
    Json cfg = load_config_from(file(), {});
    EXPECT_EQ(cfg["wpm"], 22);
    EXPECT_EQ(shown_rx_mode(cfg["rx_mode"]), "CW-Reveal after RX");
    // The record is built from the defaults, so a value loaded from the file has to be copied into
    // it. Without the next two lines, filling would put 15 and "Both" back over what was read.
    Settings v = default_controls();
    v.wpm = "22";
    v.rx_mode = shown_rx_mode(cfg["rx_mode"]);
    // Filling overwrites the keys the record knows and leaves zeta and alpha in cfg, which is how
    // they reach the saved file.
    fill_from_record(cfg, v);
    ASSERT_TRUE(save_config_to(cfg, file()));
    std::string want = DEFAULT_FILE;
    // The number is the length of the text being replaced, quotes included: "wpm": 15 has 9
    // characters. The opening quote in the search keeps it from matching inside "fwpm" or
    // "keyer_wpm".
    want.replace(want.find("\"wpm\": 15"), 9, "\"wpm\": 22");
    want.replace(want.find("\"Both\""), 6, "\"CW-Reveal after RX\"");
    // Searching from the end finds the closing brace of the whole file. The new text begins with a
    // comma because reconnect is no longer last, and zeta comes before alpha because the file had
    // them in that order.
    want.replace(want.rfind("\n}"), 2,
                 ",\n  \"zeta\": {\n    \"x\": [\n      1,\n      \"\\u00e9\"\n    ]\n  },\n"
                 "  \"alpha\": true\n}");
    EXPECT_EQ(read_bytes(file()), want);
}

TEST_F(SettingsFile, LearntGapKeySitsAfterTheThirteenWherever) {
    // Written first by hand, among unknown keys: it takes its place after the thirteen.
    write_bytes(file(), "{\"zeta\": 1, \"letter_gap_auto\": true, \"channel\": \"Net\"}");
    Json cfg = load_config_from(file(), {});
    EXPECT_TRUE(truth(cfg["letter_gap_auto"]));
    Settings v = default_controls();
    // The channel has to be carried over by hand, since the record's "Public" would otherwise
    // replace the "Net" that was loaded.
    v.channel = "Net";
    v.letter_gap_auto = truth(cfg["letter_gap_auto"]);
    fill_from_record(cfg, v);
    ASSERT_TRUE(save_config_to(cfg, file()));
    // The compared tail starts at channel, the thirteenth key, so it shows that letter_gap_auto
    // follows directly. The later known keys, missing from the written file, are filled in next,
    // and zeta moves from first place to last.
    EXPECT_TRUE(
        read_bytes(file()).ends_with("  \"channel\": \"Net\",\n  \"letter_gap_auto\": true,\n  "
                                     "\"audio_buffer\": \"Auto\",\n  \"keyer_wpm\": 20,\n  "
                                     "\"paddle_swap\": false,\n  \"stations_panel\": true,\n  "
                                     "\"reconnect\": false,\n  \"zeta\": 1\n}"))
        << read_bytes(file());
}

TEST_F(SettingsFile, BadFilesLeaveTheDefaults) {
    // These texts fail for different reasons: the encoding, the syntax, the kind of the outermost
    // value or the depth. The 2000 nested lists are well-formed JSON, so only a limit on depth
    // turns them away.
    const std::string bad[] = {
        "\xEF\xBB\xBF" + DEFAULT_FILE,  // byte-order mark
        "[1, 2, 3]",                    // a list
        "{\"wpm\": ",                   // cut short
        "\"text\"",
        "{\"callsign\": \"\xff\"}",  // not UTF-8
        std::string(2000, '[') + std::string(2000, ']'),
        "",
    };
    for (const auto& text : bad) {
        write_bytes(file(), text);
        // Loading must neither throw nor keep part of what it read. The message shows just the
        // first 20 characters, as the nested row alone is 4000 long.
        EXPECT_EQ(load_config_from(file(), {}), defaults()) << text.substr(0, 20);
    }
}

TEST_F(SettingsFile, ARefusedFileSaysWhyAndAGoodOrMissingOneSaysNothing) {
    // The second text is only the beginning of the expected reason, because what follows "it is
    // not JSON: " is detail about the particular error.
    const std::pair<std::string, std::string> cases[] = {
        {"\xEF\xBB\xBF" + DEFAULT_FILE, "it starts with a byte-order mark"},
        {"[1, 2, 3]", "it does not hold an object"},
        {"{\"wpm\": ", "it is not JSON: "},
        {"{\"callsign\": \"\xff\"}", "it is not UTF-8 text"},
        {std::string(2000, '[') + std::string(2000, ']'), "it is nested too deeply"},
        {DEFAULT_FILE, ""},
    };
    for (const auto& [text, reason] : cases) {
        write_bytes(file(), text);
        // A new string for each row, so a reason left by the row before cannot pass for this
        // one's.
        std::string refused;
        load_config_from(file(), {}, &refused);
        EXPECT_EQ(refused.substr(0, reason.size()), reason) << text.substr(0, 20);
        // The prefix check above would accept anything when no reason is expected, since an empty
        // prefix always matches. This line makes the good file prove that nothing was said.
        EXPECT_EQ(refused.empty(), reason.empty()) << text.substr(0, 20);
    }
    // A malformed old file being migrated is not the current file: nothing to keep.
    const fs::path old = dir / "old.json";
    write_bytes(old, "{oops");
    // The loop leaves a good config.json behind, and while that exists the old files are not
    // looked at.
    fs::remove(file());
    std::string refused;
    load_config_from(file(), {old}, &refused);
    EXPECT_TRUE(refused.empty());
}

TEST_F(SettingsFile, MigratesTheFirstOldFileWithoutTouchingIt) {
    const fs::path newer = dir / "appdata" / "VELKOR" / "config.json";
    const fs::path older = dir / "appdata" / "Trellan" / "config.json";
    const std::string old_text = "{\"callsign\": \"W1OLD\"}";
    // Only the older file exists at this point, so the search has to pass over the missing newer
    // path and go on to the next in the list.
    write_bytes(older, old_text);
    ::testing::internal::CaptureStdout();
    Json cfg = load_config_from(file(), {newer, older});
    // GoogleTest allows one capture of stdout at a time, so each one is ended before the next
    // begins, even where the text itself is not wanted.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(cfg["callsign"], "W1OLD");
    EXPECT_EQ(out, "[CONFIG] migrating settings from " + older.string() + "\n");
    // Migrating only reads: the old file keeps its bytes, and as the next line shows, loading
    // creates no config.json. That file appears with the first save.
    EXPECT_EQ(read_bytes(older), old_text);
    EXPECT_FALSE(fs::exists(file()));

    // The newer one wins when both exist; an existing config.json wins over both.
    write_bytes(newer, "{\"callsign\": \"W1NEW\"}");
    ::testing::internal::CaptureStdout();
    // The order of the list decides, not the age of the files: the path given first is taken as
    // soon as it exists.
    EXPECT_EQ(load_config_from(file(), {newer, older})["callsign"], "W1NEW");
    ::testing::internal::GetCapturedStdout();
    write_bytes(file(), "{\"callsign\": \"W1CUR\"}");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(load_config_from(file(), {newer, older})["callsign"], "W1CUR");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(SettingsFile, OldPathThatIsTheConfigItselfIsSkipped) {
    ::testing::internal::CaptureStdout();
    // The dot spells the path differently from file() although both lead to the same place. With
    // no file there, the load has to end at the defaults without a word about migrating.
    Json cfg = load_config_from(file(), {dir / "." / "config.json"});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(cfg, defaults());
}

TEST_F(SettingsFile, SaveFailureIsReportedAndChangesNothing) {
    // The parent folder is missing on purpose. Saving does not create it, and a caller learns of
    // the failure from the returned false, not from an exception.
    const fs::path target = dir / "no_such_folder" / "config.json";
    Json cfg = defaults();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(save_config_to(cfg, target));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The whole line is compared, so the wording, the error number 2 and the quotes are all part
    // of what the log has to show.
    EXPECT_EQ(out, "[CONFIG] save failed: FileNotFoundError(2, 'No such file or directory')\n");
    // The JSON in memory is as it was, so the same settings can be saved again later.
    EXPECT_EQ(cfg, defaults());
}

TEST(SettingsShown, StoredValuesAsTheWindowShowsThem) {
    EXPECT_EQ(shown_text(Json(2.5)), "2.5");
    // A whole number is shown without a decimal point, and a text without the quotes it has in the
    // file.
    EXPECT_EQ(shown_text(Json(100)), "100");
    EXPECT_EQ(shown_text(Json("abc")), "abc");
    EXPECT_EQ(shown_rx_mode(Json("CW")), "CW-Reveal on click");
    // An unknown mode and a value that is no text at all are treated alike: both are shown as
    // "Both".
    EXPECT_EQ(shown_rx_mode(Json("Morse")), "Both");
    EXPECT_EQ(shown_rx_mode(Json(3)), "Both");
    EXPECT_EQ(shown_link(Json("MeshCore USB")), "MeshCore USB");
#ifdef VELKOR_NO_BLUETOOTH
    EXPECT_EQ(shown_link(Json("MeshCore BLE")), "Offline (loopback)");
#else
    EXPECT_EQ(shown_link(Json("MeshCore BLE")), "MeshCore BLE");
#endif
    EXPECT_EQ(shown_link(Json("Radio")), "Offline (loopback)");
    EXPECT_EQ(shown_audio_buffer(Json("Short")), "Short");
    EXPECT_EQ(shown_audio_buffer(Json("Safe")), "Safe");
    // The stored text has to match exactly, case included, so "safe" counts as unknown and falls
    // back to "Auto" just as a number or null does.
    EXPECT_EQ(shown_audio_buffer(Json("safe")), "Auto");
    EXPECT_EQ(shown_audio_buffer(Json(60)), "Auto");
    EXPECT_EQ(shown_audio_buffer(Json(nullptr)), "Auto");
    // The same JSON is changed step by step down to the flag checks, so a later check also sees
    // the changes made before it.
    Json stored = defaults();
    stored["audio_buffer"] = "Safe";
    EXPECT_EQ(record_of(stored).audio_buffer, AudioBuffer::Safe);
    stored["audio_buffer"] = "Huge";
    EXPECT_EQ(record_of(stored).audio_buffer, AudioBuffer::Auto);
    // The keyer speed is shown as stored, a text included, and read by the number rules.
    stored["keyer_wpm"] = "quick";
    // The record keeps an unreadable speed as text, so the operator sees what is stored. It
    // becomes a number at saving, where the normalising rows turn "fast" into 20.
    EXPECT_EQ(record_of(stored).keyer_wpm, "quick");
    stored["keyer_wpm"] = 32;
    EXPECT_EQ(record_of(stored).keyer_wpm, "32");
    stored["paddle_swap"] = 1;
    EXPECT_TRUE(record_of(stored).paddle_swap);
    stored["paddle_swap"] = "";
    EXPECT_FALSE(record_of(stored).paddle_swap);
    // The Stations and Reconnect boxes read as the other flags do.
    EXPECT_TRUE(record_of(stored).stations_panel);
    EXPECT_FALSE(record_of(stored).reconnect);
    stored["stations_panel"] = 0;
    stored["reconnect"] = "yes";
    EXPECT_FALSE(record_of(stored).stations_panel);
    EXPECT_TRUE(record_of(stored).reconnect);
    // Zero, null and anything empty count as false. Everything else counts as true, so the text
    // "no" is true because it has characters, and a list holding 0 is true because it is not
    // empty.
    for (const Json& f :
         {Json(false), Json(0), Json(""), Json(nullptr), Json::array(), Json::object(), Json(0.0)})
        EXPECT_FALSE(truth(f)) << f.dump();
    for (const Json& t : {Json(true), Json(2), Json("no"), Json::array({0}), Json(0.1)})
        EXPECT_TRUE(truth(t)) << t.dump();
}

// The window's side: the typed record in and out, the file's JSON, its order and the keys this
// version does not know kept inside the store.
TEST_F(SettingsFile, TheStoreLoadsTheRecordAsShownAndSavesItByteForByte) {
    // The values are picked to need care: a speed with a decimal point, a tone that is no number,
    // an old receive mode, a number for a flag, and two unknown keys. Most known keys are absent
    // and have to come from the defaults.
    write_bytes(file(),
                "{\"zeta\": {\"x\": [1]}, \"wpm\": 22.0, \"tone\": \"loud\", \"rx_mode\": \"CW\", "
                "\"link\": \"MeshCore USB\", \"debug\": 1, \"alpha\": true}");
    SettingsStore store(file());
    const Settings s = store.load();
    EXPECT_FALSE(store.refused());
    // The decimal point in the file makes this a floating-point value, so it is shown as "22.0",
    // while a stored whole number such as 100 shows as "100".
    EXPECT_EQ(s.wpm, "22.0");  // as stored
    EXPECT_EQ(s.tone, "loud");
    EXPECT_EQ(s.fwpm, "15");
    EXPECT_EQ(s.letter_gap, "2.5");
    EXPECT_EQ(s.rx_mode, "CW-Reveal on click");
    EXPECT_EQ(s.key_input, "Vail (Left Ctrl)");
    EXPECT_EQ(s.link, LinkChoice::MeshCoreUsb);
    EXPECT_TRUE(s.debug);
    EXPECT_TRUE(s.timing_bar);
    EXPECT_FALSE(s.letter_gap_auto);
    EXPECT_EQ(s.channel, "Public");
    // Saving hands back the record as normalised, so the caller can show what was really written
    // and not what was typed.
    const Settings saved = store.save(s);
    EXPECT_EQ(saved.wpm, "22");  // normalised
    EXPECT_EQ(saved.tone, "600");
    EXPECT_EQ(saved.link, LinkChoice::MeshCoreUsb);
    // The tone needs no edit here: "loud" was replaced by 600 at saving, which is what
    // DEFAULT_FILE already holds.
    std::string want = DEFAULT_FILE;
    want.replace(want.find("\"wpm\": 15"), 9, "\"wpm\": 22");
    want.replace(want.find("\"Both\""), 6, "\"CW-Reveal on click\"");
    want.replace(want.find("\"debug\": false"), 14, "\"debug\": true");
    // As above, the counts cover the quotes: "debug": false has 14 characters and "Offline
    // (loopback)" has 20. A wrong count would eat into the text that follows.
    want.replace(want.find("\"Offline (loopback)\""), 20, "\"MeshCore USB\"");
    // The typed record has no field for zeta and alpha. They survive because the store holds on to
    // the loaded JSON between load and save.
    want.replace(want.rfind("\n}"), 2,
                 ",\n  \"zeta\": {\n    \"x\": [\n      1\n    ]\n  },\n  \"alpha\": true\n}");
    EXPECT_EQ(read_bytes(file()), want);
}

TEST_F(SettingsFile, TheStoreKeepsARefusedFileAsideAtItsFirstSaveAndMigratesAnOldOne) {
    write_bytes(file(), "{oops");
    SettingsStore store(file());
    const Settings s = store.load();
    // The store remembers the refusal after loading, and the next save depends on it: it must put
    // the old bytes aside before writing over them.
    ASSERT_TRUE(store.refused());
    EXPECT_EQ(s.wpm, "15");
    ::testing::internal::CaptureStdout();
    store.save(s);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[CONFIG] unreadable settings kept as"), std::string::npos) << out;
    // The copy has to hold the refused bytes unchanged, since the line after shows the defaults
    // already standing in their place.
    EXPECT_EQ(read_bytes(dir / "config.json.bad"), "{oops");
    EXPECT_EQ(read_bytes(file()), DEFAULT_FILE);
    // With the copy made there is nothing left to protect, so the store goes back to normal
    // saving.
    EXPECT_FALSE(store.refused());

    // An existing config.json would be loaded first, so it has to go before a second store can be
    // sent to the old path.
    fs::remove(file());
    const fs::path old = dir / "old" / "config.json";
    write_bytes(old, "{\"callsign\": \"W1OLD\", \"link\": \"MeshCore WiFi\"}");
    SettingsStore migrating(file(), {old});
    ::testing::internal::CaptureStdout();
    const Settings m = migrating.load();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[CONFIG] migrating settings from " + old.string() + "\n");
    EXPECT_EQ(m.callsign, "W1OLD");
    EXPECT_EQ(m.link, LinkChoice::MeshCoreWifi);
    EXPECT_FALSE(migrating.refused());
}

// A refused file that cannot be kept aside (here a folder stands where the copy goes) is never
// written over: every save tries the copy again, the operator is told once, and saving resumes
// with the copy.
TEST_F(SettingsFile, ARefusedFileThatCannotBeKeptAsideIsNotWrittenOverUntilItCanBe) {
    write_bytes(file(), "{oops");
    const fs::path bad = dir / "config.json.bad";
    // The folder gets a child so that it is not empty. A file cannot be put in its place, and a
    // plain remove, which deletes an empty folder, fails on it too.
    fs::create_directories(bad / "in the way");
    SettingsStore store(file());
    Settings s = store.load();
    ASSERT_TRUE(store.refused());
    // Lower case, so that the upper-case sign in the returned record shows it was normalised even
    // though nothing reached the disk.
    s.callsign = "w1abc";
    for (int save = 0; save < 3; ++save) {
        ::testing::internal::CaptureStdout();
        const Settings saved = store.save(s);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(saved.callsign, "W1ABC");  // the record as it would be saved
        // This is the point of the test: as long as no copy exists, config.json holds the only
        // record of what the operator had, so a save has to leave it alone.
        EXPECT_EQ(read_bytes(file()), "{oops") << save;
        EXPECT_TRUE(store.holding());
        // Taking the notice also clears it, so the window can ask after each save without showing
        // the same message again. It is taken in each round to show that the later saves raise no
        // new one.
        const std::optional<std::string> notice = store.take_notice();
        if (save == 0) {
            EXPECT_NE(out.find("[CONFIG] unreadable settings (it is not JSON: "), std::string::npos) << out;
            EXPECT_NE(out.find("could not be kept as " + bad.string()), std::string::npos) << out;
            ASSERT_TRUE(notice);
            EXPECT_TRUE(notice->starts_with("SETTINGS NOT SAVED - " + file().string() +
                                            " could not be read (it is not JSON: "))
                << *notice;
            EXPECT_NE(notice->find("could not be kept as " + bad.string()), std::string::npos) << *notice;
        } else {
            EXPECT_EQ(out, "") << save;  // said once
            // The text after << is evaluated only when the check fails, which is when a notice
            // exists, so the empty optional is not read.
            EXPECT_FALSE(notice) << *notice;
        }
        // A save that is held back also leaves no half-way file beside the settings.
        EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
    }
    // The way is cleared: the next save keeps the file aside and then writes the settings.
    fs::remove_all(bad);
    // A new sign tells this save apart from the three before it, so finding K2XYZ in the file
    // proves that the latest record was written.
    s.callsign = "k2xyz";
    ::testing::internal::CaptureStdout();
    store.save(s);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[CONFIG] unreadable settings kept as " + bad.string()), std::string::npos) << out;
    EXPECT_EQ(read_bytes(bad), "{oops");
    EXPECT_NE(read_bytes(file()).find("\"callsign\": \"K2XYZ\","), std::string::npos) << read_bytes(file());
    // holding() says that saves are being held back and refused() that the loaded file could not
    // be used. Both end with the successful copy.
    EXPECT_FALSE(store.holding());
    EXPECT_FALSE(store.refused());
    EXPECT_EQ(store.take_notice(),
              "Settings are saved again; the unreadable file was kept as " + bad.string() + ".");
    // From then on the file is written as any other.
    s.callsign = "n3q";
    // The second write checks that config.json.bad is made once: were the copy repeated, it would
    // now hold the good settings and the refused bytes would be lost.
    store.save(s);
    EXPECT_NE(read_bytes(file()).find("\"callsign\": \"N3Q\","), std::string::npos);
    EXPECT_EQ(read_bytes(bad), "{oops");
    EXPECT_FALSE(store.take_notice());
}

TEST(SettingsShown, LinkChoicesKeepTheirTexts) {
    // Both directions have to agree for all four choices, Bluetooth included, in either kind of
    // build. Only the step from a stored value to what is shown depends on the build.
    for (LinkChoice c :
         {LinkChoice::Offline, LinkChoice::MeshCoreWifi, LinkChoice::MeshCoreUsb, LinkChoice::MeshCoreBle})
        EXPECT_EQ(link_from_text(link_text(c)), c);
    EXPECT_EQ(link_text(LinkChoice::MeshCoreWifi), "MeshCore WiFi");
    EXPECT_EQ(link_text(LinkChoice::MeshCoreBle), "MeshCore BLE");
    EXPECT_EQ(link_from_text("Radio"), LinkChoice::Offline);
}

// A stored Bluetooth link in a build without Bluetooth is shown as Offline and named, so that the
// window can say why; in a build with it, nothing is missing.
TEST(SettingsShown, BluetoothLinkInABuildWithoutIt) {
    Json stored = defaults();
    stored["link"] = "MeshCore BLE";
    const Settings s = record_of(stored);
#ifdef VELKOR_NO_BLUETOOTH
    EXPECT_EQ(s.link, LinkChoice::Offline);
    EXPECT_EQ(s.link_missing, "MeshCore BLE");
    // The list offered is one shorter without Bluetooth. In the other build that entry stands
    // last.
    EXPECT_EQ(LINKS.size(), 3u);
#else
    EXPECT_EQ(s.link, LinkChoice::MeshCoreBle);
    EXPECT_EQ(s.link_missing, "");
    EXPECT_EQ(LINKS.back(), LINK_BLE);
#endif
    // The name is given only for a link this build lacks. A usable link, an unknown text and,
    // further down, a value that is no text leave it empty, so the window has nothing to explain.
    for (const char* other : {"MeshCore WiFi", "Carrier pigeon"}) {
        stored["link"] = other;
        EXPECT_EQ(record_of(stored).link_missing, "") << other;
    }
    stored["link"] = 5;
    EXPECT_EQ(record_of(stored).link_missing, "");
}

}  // namespace
}  // namespace velkor
