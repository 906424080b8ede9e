// Event identifiers, the relay base URL and the encodings of the HTTP transports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "sync/transports/cell_transport.h"
#include "sync/transports/http_batch_transport.h"
#include "sync/transports/json_fields.h"
#include "sync/transports/meshchat_transport.h"
#include "sync/transports/relay_ids.h"

namespace velkor {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // A null value means "unset for this test", which is different from setting an empty string.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before the change, because the pointer from getenv
        // may stop being valid once setenv or unsetenv runs.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that did not exist before is removed again rather than left behind empty, so
    // later tests in the same process see the environment they started with.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Empty optional means the variable was not set; an optional holding "" means it was set to
    // nothing.
    std::optional<std::string> old_;
};

struct NormalizeCase {
    const char* in;
    const char* out;
};

class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, FoldsToLowerCaseLettersAndDigits) {
    EXPECT_EQ(normalize(GetParam().in), GetParam().out);
}

// Accented letters are dropped, not turned into their base letter: "Café Über 5K" loses é and Ü
// and leaves "cafber5k". The last case starts with the Kelvin sign U+212A, whose lower case is the
// plain letter k. It survives only if lower-casing comes before the filter on ASCII letters and
// digits; the other order would give "elvin".
INSTANTIATE_TEST_SUITE_P(Names, NormalizeTest,
                         ::testing::Values(NormalizeCase{"  Spring Race-2025 \t", "springrace2025"},
                                           NormalizeCase{"springrace2025", "springrace2025"},
                                           NormalizeCase{"SPRING-RACE-2025", "springrace2025"},
                                           NormalizeCase{"", ""}, NormalizeCase{"  !?  ", ""},
                                           NormalizeCase{"Café Über 5K", "cafber5k"},
                                           NormalizeCase{"\u212Aelvin", "kelvin"}));

TEST(Normalize, CutsToSixtyFourCharactersAfterFolding) {
    // The input has 83 characters, of which 80 remain once " - " is folded away. The cut to 64
    // then keeps 40 letters and 24 sevens. Cutting first would keep only 21 sevens, 61 characters
    // in all.
    const std::string long_name = std::string(40, 'A') + " - " + std::string(40, '7');
    const std::string n = normalize(long_name);
    EXPECT_EQ(n.size(), 64u);
    EXPECT_EQ(n, std::string(40, 'a') + std::string(24, '7'));
}

TEST(RelayIds, BucketAndTokenAreSlicesOfTheHmacDigest) {
    // HMAC-SHA-256(key "cvfd", message "springrace2025").
    const std::string digest = "a02ab8336bb21a0b0627c94d5a76fd95502d90e60064f1061e8ff96017d2c333";
    // Both names are normalized first, so " CVFD " becomes the key "cvfd" and "Spring Race-2025"
    // the message "springrace2025".
    const RelayIds ids = relay_ids(" CVFD ", "Spring Race-2025");
    // The bucket is hex digits 0 to 15 of the digest and the token digits 32 to 63. Digits 16 to
    // 31 appear in neither. Stations find each other only if they cut the digest at the same
    // places, so these offsets are part of the protocol.
    EXPECT_EQ(ids.bucket, digest.substr(0, 16));
    EXPECT_EQ(ids.token, digest.substr(32, 32));
    EXPECT_EQ(ids.bucket.size(), 16u);
    EXPECT_EQ(ids.token.size(), 32u);
}

TEST(RelayIds, NamesThatDifferOnlyInCaseSpacesOrPunctuationMeet) {
    const RelayIds a = relay_ids("CVFD", "Spring Race 2025");
    // "cv-fd" folds to the same key as "CVFD" and the race name to the same message, so two
    // stations that type the names differently still share a bucket and a token.
    const RelayIds b = relay_ids("cv-fd", "SPRING-RACE-2025");
    EXPECT_EQ(a.bucket, b.bucket);
    EXPECT_EQ(a.token, b.token);
    // One changed digit gives another HMAC message, so both values must differ and last year's
    // bucket is not reused.
    const RelayIds other = relay_ids("cvfd", "Spring Race 2026");
    EXPECT_NE(a.bucket, other.bucket);
    EXPECT_NE(a.token, other.token);
}

TEST(RelayIds, EmptyNamesStillGiveBucketAndToken) {
    // HMAC-SHA-256 with an empty key over an empty message.
    const std::string digest = "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad";
    // The blank name folds to the empty string, so it gives the same digest as a truly empty one,
    // with no exception.
    const RelayIds ids = relay_ids("", "  ");
    EXPECT_EQ(ids.bucket, digest.substr(0, 16));
    EXPECT_EQ(ids.token, digest.substr(32, 32));
}

TEST(RelayUrl, OverrideLosesBlanksAndTrailingSlashes) {
    // The variable ends in a slash on purpose: the expectations below show that its trailing slash
    // is cut just like that of the override.
    ScopedEnv env("CV_RELAY_URL", "https://relay.example.org/");
    EXPECT_EQ(relay_url("  https://other.example.net/api//  "), "https://other.example.net/api");
    EXPECT_EQ(relay_url(""), "https://relay.example.org");
    // Once blanks and slashes are gone nothing is left of " / ", so it counts as no override and
    // the environment variable is used.
    EXPECT_EQ(relay_url(" / "), "https://relay.example.org");
}

TEST(RelayUrl, WithoutOverrideOrSettingThereIsNone) {
    // Unsetting the variable keeps a value from the developer's own shell out of the result.
    ScopedEnv env("CV_RELAY_URL", nullptr);
    EXPECT_EQ(relay_url("  "), "");
}

TEST(UrlQuote, KeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(url_quote("A B/C"), "A%20B%2FC");
    EXPECT_EQ(url_quote("az_AZ.09-~"), "az_AZ.09-~");
    // Quoting works on UTF-8 bytes, not characters: é is the two bytes C3 A9 and becomes "%C3%A9".
    EXPECT_EQ(url_quote("é|?&="), "%C3%A9%7C%3F%26%3D");
    EXPECT_EQ(url_quote(""), "");
    // The form encoding writes a blank as "+", so a real plus has to become "%2B" or it would be
    // read back as a blank.
    EXPECT_EQ(form_quote("a b+c\nd"), "a+b%2Bc%0Ad");
}

TEST(JsonFields, AsciiLiteralEscapesEverythingBeyondAscii) {
    EXPECT_EQ(json_ascii_literal("v1|Zoë|\"q\"\\"), "\"v1|Zo\\u00eb|\\\"q\\\"\\\\\"");
    // Characters above U+FFFF need a UTF-16 surrogate pair in JSON. For U+1F3C3, subtracting
    // 0x10000 leaves 0xF3C3; its upper bits 0x3C give d83c and its low ten bits 0x3C3 give dfc3.
    EXPECT_EQ(json_ascii_literal("\xF0\x9F\x8F\x83"), "\"\\ud83c\\udfc3\"");
    // The byte FF cannot occur in valid UTF-8. It becomes U+FFFD instead of raising an error, so
    // one bad byte does not lose the whole line.
    EXPECT_EQ(json_ascii_literal("bad \xFF byte"), "\"bad \\ufffd byte\"");
}

TEST(JsonFields, WholeNumbersFromNumbersAndTexts) {
    using json = nlohmann::ordered_json;
    EXPECT_EQ(json_whole(json(42)), 42);
    EXPECT_EQ(json_whole(json(" 17 ")), 17);
    // Fractions are cut off, not rounded: 3.9 gives 3.
    EXPECT_EQ(json_whole(json(3.9)), 3);
    EXPECT_THROW(json_whole(json("x")), std::invalid_argument);
    // Null is refused as a number but gives an empty text in json_text_of below, so callers have
    // to treat the two readers differently.
    EXPECT_THROW(json_whole(json(nullptr)), std::invalid_argument);
    EXPECT_EQ(json_text_of(json(123)), "123");
    EXPECT_EQ(json_text_of(json(nullptr)), "");
}

TEST(HttpTransportSettings, ZeroGivesTheDefaultAndNonsenseIsRefused) {
    // Zero stands for "not given" in each of the four settings, so it cannot be used to ask for no
    // waiting at all.
    const HttpTransportSettings s = HttpTransportSettings::from(0, 0, 0, 0);
    EXPECT_EQ(s.poll, 5.0);
    EXPECT_EQ(s.batch_max, 25);
    EXPECT_EQ(s.batch_wait, 10.0);
    EXPECT_EQ(s.timeout, 8.0);
    EXPECT_EQ(HttpTransportSettings::from(1.5, 3, 0.25, 2).batch_max, 3);
    EXPECT_THROW(HttpTransportSettings::from(-1, 0, 0, 0), std::invalid_argument);
    // NaN needs a case of its own, because it compares false with everything and would slip
    // through a plain "less than zero" test.
    EXPECT_THROW(HttpTransportSettings::from(0, 0, std::nan(""), 0), std::invalid_argument);
    // Settings filled in by hand do not pass through from(), so the transports' constructors have
    // to refuse bad values themselves.
    HttpTransportSettings bad;
    bad.timeout = -2;
    EXPECT_THROW(MeshChatTransport("", "", bad), std::invalid_argument);
    EXPECT_THROW(CellTransport("a", "b", "", "http://127.0.0.1:9", bad), std::invalid_argument);
    // The constructor also replaces zeros by the defaults, as the batch wait of 10 seconds shows.
    HttpTransportSettings zeros{0, 0, 0, 0};
    EXPECT_EQ(MeshChatTransport("", "", zeros).settings().batch_wait, 10.0);
}

TEST(AcceptedLine, OnlySyncLinesAreHandedUp) {
    EXPECT_TRUE(accepted_line("v1|A|1|1000|100|T|08:00||1|"));
    EXPECT_TRUE(accepted_line("hb1|A|0|00000000"));
    EXPECT_TRUE(accepted_line("chat1|A|ALL|id|hi"));
    EXPECT_FALSE(accepted_line("hello"));
    // The prefix includes its delimiter, so the bare version tag is not a sync line.
    EXPECT_FALSE(accepted_line("v1"));
    // Lines are not trimmed before the test; a leading blank is enough to refuse one.
    EXPECT_FALSE(accepted_line(" v1|A"));
}

}  // namespace
}  // namespace velkor
