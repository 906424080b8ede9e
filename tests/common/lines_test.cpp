/*
 * Runs split_lines over a table of inputs and compares the whole returned list, so a missing,
 * extra or reordered line fails. Each row becomes a separate test through the parameterised suite,
 * with its name field as the suffix. The rows cover which characters end a line, and what is
 * trimmed or dropped afterwards.
 */
#include "common/lines.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

using Lines = std::vector<std::string>;

struct SplitCase {
    // Must be unique in the table and hold only letters, digits and underscores, since it becomes
    // part of a test name.
    const char* name;
    std::string input;
    Lines expected;
};

class SplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, Splits) {
    EXPECT_EQ(split_lines(GetParam().input), GetParam().expected);
}

// Literals are cut after a hex escape because \x takes in every hex digit that follows: "\x0b"
// joined to "b" in one literal would read as the single byte 0xbb.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, SplitTable,
    ::testing::Values(SplitCase{"empty", "", {}}, SplitCase{"one_line_no_end", "v1|a", {"v1|a"}},
                      SplitCase{"lf", "a\nb\n", {"a", "b"}}, SplitCase{"cr", "a\rb", {"a", "b"}},
                      SplitCase{"crlf_is_one_break", "a\r\nb\r\n", {"a", "b"}},
                      SplitCase{"vt_ff",
                                "a\x0b"
                                "b\x0c"
                                "c",
                                {"a", "b", "c"}},
                      SplitCase{"file_group_record_separators",
                                "a\x1c"
                                "b\x1d"
                                "c\x1e"
                                "d",
                                {"a", "b", "c", "d"}},
                      SplitCase{"unit_separator_is_not_a_break",
                                "a\x1f"
                                "b",
                                {"a\x1f"
                                 "b"}},
                      SplitCase{"nel",
                                "a\xc2\x85"
                                "b",
                                {"a", "b"}},
                      SplitCase{"line_and_paragraph_separators",
                                "a\xe2\x80\xa8"
                                "b\xe2\x80\xa9"
                                "c",
                                {"a", "b", "c"}},
                      SplitCase{"trims_and_skips_blank",
                                "  a \n\n \t \n\xe3\x80\x80"
                                "b\xe3\x80\x80",
                                {"a", "b"}},
                      SplitCase{"tab_inside_kept", "a\tb", {"a\tb"}},
                      SplitCase{"utf8_text", "h\xc3\xa9llo\nw\xc3\xb6rld", {"h\xc3\xa9llo", "w\xc3\xb6rld"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor
