/*
 * Checks the printed form of values: repr over every row of a table of Value kinds, and repr_real
 * over chosen doubles and then random ones. The tables fix exact spellings, while the random test
 * only asks that the text reads back to the same number. The last tests cover two neighbours that
 * the printing relies on or differs from: the bare text of an error, and the field order of a
 * record.
 */
#include "common/repr.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace velkor {
namespace {

struct ReprCase {
    const char* name;
    Value value;
    // Compared byte for byte, so quotes and backslashes belonging to the output appear escaped
    // once more here.
    std::string expected;
};

class ReprTable : public ::testing::TestWithParam<ReprCase> {};

TEST_P(ReprTable, PrintsAsExpected) {
    EXPECT_EQ(repr(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReprTable,
    ::testing::Values(
        ReprCase{"none", Value(), "None"}, ReprCase{"true", Value(true), "True"},
        ReprCase{"false", Value(false), "False"}, ReprCase{"negative_int", Value(-42), "-42"},
        ReprCase{"int64_max", Value(std::numeric_limits<long long>::max()), "9223372036854775807"},
        ReprCase{"plain_text", Value("hello"), "'hello'"}, ReprCase{"empty_text", Value(""), "''"},
        ReprCase{"single_quote_uses_double", Value("it's"), "\"it's\""},
        ReprCase{"both_quotes_escape_single", Value("it's \"x\""), "'it\\'s \"x\"'"},
        ReprCase{"double_quote_only", Value("say \"hi\""), "'say \"hi\"'"},
        ReprCase{"backslash", Value("a\\b"), "'a\\\\b'"},
        ReprCase{"tab_lf_cr", Value("a\tb\nc\rd"), "'a\\tb\\nc\\rd'"},
        ReprCase{"control_x", Value(std::string("\x01\x1b\x7f", 3)), "'\\x01\\x1b\\x7f'"},
        ReprCase{"nul", Value(std::string("\0", 1)), "'\\x00'"},
        ReprCase{"latin1_control_c1", Value("\xc2\x85"), "'\\x85'"},
        ReprCase{"nbsp_not_printable", Value("\xc2\xa0"), "'\\xa0'"},
        ReprCase{"letters_beyond_ascii", Value("\xc3\xa9\xc3\x9f \xd0\x96 \xe2\x82\xac"),
                 "'\xc3\xa9\xc3\x9f \xd0\x96 \xe2\x82\xac'"},
        ReprCase{"line_separator_u", Value("\xe2\x80\xa8"), "'\\u2028'"},
        ReprCase{"zero_width_space_u", Value("\xe2\x80\x8b"), "'\\u200b'"},
        ReprCase{"private_use_big_U", Value("\xf3\xb0\x80\x80"), "'\\U000f0000'"},
        ReprCase{"emoji_printable", Value("\xf0\x9f\x98\x80"), "'\xf0\x9f\x98\x80'"},
        ReprCase{"invalid_utf8_bytes",
                 Value(std::string("a\xff"
                                   "b")),
                 "'a\\xffb'"},
        ReprCase{"bytes", Value(Bytes{std::string("a\x00\xff'\\\t", 6)}), "b'a\\x00\\xff\\'\\\\\\x09'"},
        ReprCase{"empty_list", Value(List{}), "[]"},
        ReprCase{"list", Value(List{Value(1), Value("x")}), "[1, 'x']"},
        ReprCase{"group_of_one", make_group({Value(7)}), "(7,)"},
        ReprCase{"pair", make_group({Value(3), Value("Net")}), "(3, 'Net')"},
        ReprCase{"empty_group", Value(Group{}), "()"}, ReprCase{"empty_record", Value(Record{}), "{}"},
        ReprCase{"record_in_field_order",
                 make_record({{"snr", Value(7.25)}, {"path", Value("")}, {"a", Value()}}),
                 "{'snr': 7.25, 'path': '', 'a': None}"},
        ReprCase{"nested",
                 Value(List{make_group({Value(0), Value("Public")}), make_record({{"k", Value(List{})}})}),
                 "[(0, 'Public'), {'k': []}]"},
        ReprCase{"error_one_arg", make_error("TimeoutError", "no reply"), "TimeoutError('no reply')"},
        ReprCase{"error_no_args", Value(ErrorValue{"ConnectionError", {}}), "ConnectionError()"},
        ReprCase{"error_two_args", Value(ErrorValue{"OSError", {Value(5), Value("I/O")}}),
                 "OSError(5, 'I/O')"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RealCase {
    double value;
    const char* expected;
};

class RealTable : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealTable, ShortestFormWithPointOrExponent) {
    EXPECT_EQ(repr_real(GetParam().value), GetParam().expected);
}

// The rows sit on both sides of each switch to exponent form: 0.0001 stays plain but 1e-05 does
// not, and 1234567890123456.0 stays plain but 1e16 does not.
INSTANTIATE_TEST_SUITE_P(
    Reals, RealTable,
    ::testing::Values(RealCase{12.0, "12.0"}, RealCase{-7.25, "-7.25"}, RealCase{1e-05, "1e-05"},
                      RealCase{0.0001, "0.0001"}, RealCase{0.1, "0.1"}, RealCase{0.0, "0.0"},
                      RealCase{-0.0, "-0.0"}, RealCase{1e16, "1e+16"},
                      RealCase{1234567890123456.0, "1234567890123456.0"}, RealCase{1.5e300, "1.5e+300"},
                      RealCase{2.5e-10, "2.5e-10"}, RealCase{123.456, "123.456"},
                      RealCase{std::numeric_limits<double>::infinity(), "inf"}),
    [](const auto& info) {
        // Test names cannot hold points or signs, so they are replaced: "-7.25" becomes m7_25,
        // "1e-05" becomes 1em05 and "1e+16" becomes 1e_16. Two rows must not end up with the same
        // name.
        std::string name;
        for (char c : std::string(info.param.expected))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : c == '-' ? 'm' : '_';
        return name;
    });

TEST(ReprReal, ReadsBackToTheSameValue) {
    // The constant seed makes a failure repeatable on the next run.
    std::mt19937_64 rng(1234);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int k = 0; k < 20000; ++k) {
        // Random bit patterns, not random numbers in a range, spread the samples over all
        // exponents, from the tiniest to the largest.
        std::uint64_t b = bits(rng);
        double d;
        std::memcpy(&d, &b, sizeof d);
        // Infinities have neither point nor exponent in their text, and a NaN never equals itself,
        // so both checks below would fail on them.
        if (!std::isfinite(d)) continue;
        const std::string s = repr_real(d);
        // Without a point or an exponent the text would look like an integer's.
        ASSERT_TRUE(s.find('.') != std::string::npos || s.find('e') != std::string::npos) << s;
        // This comparison treats 0.0 and -0.0 as equal; the sign of zero is held by the table's
        // "-0.0" row.
        ASSERT_EQ(std::strtod(s.c_str(), nullptr), d) << s;
    }
}

// Unlike repr, text() leaves out the error's name: a single text argument comes back without
// quotes, no arguments give an empty string, and several print like a group.
TEST(ErrorValue, TextIsTheMessageAlone) {
    EXPECT_EQ(make_error("TimeoutError", "no reply").as_error().text(), "no reply");
    EXPECT_EQ((ErrorValue{"E", {}}).text(), "");
    EXPECT_EQ((ErrorValue{"E", {Value(5), Value("x")}}).text(), "(5, 'x')");
}

TEST(Record, SetKeepsFieldPlace) {
    Record r;
    r.set("a", 1);
    r.set("b", 2);
    // Setting an existing key replaces its value in place, so "a" stays ahead of "b" and is not
    // listed twice.
    r.set("a", 3);
    EXPECT_EQ(repr(Value(r)), "{'a': 3, 'b': 2}");
    EXPECT_EQ(Value(r).get("b")->as_int(), 2);
    // A missing field and a value that is not a record both give a null pointer, so callers must
    // test the result before using it.
    EXPECT_EQ(Value(r).get("zz"), nullptr);
    EXPECT_EQ(Value(5).get("a"), nullptr);
}

}  // namespace
}  // namespace velkor
