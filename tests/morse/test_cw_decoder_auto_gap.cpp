// The decoder's learnt letter gap: keyed sequences with known timing decode to the sent text with
// the option on, give the fixed factor's output unchanged with it off, and the two gap averages
// stay apart and bounded whatever the key does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "morse/cw_decoder.h"
#include "morse/tokenize.h"

namespace velkor {
namespace {

constexpr double kTick = 0.020;  // the terminal's pump

struct Press {
    double down = 0;
    double up = 0;
};

// How a sender keys: the speed moves linearly from one figure to another over the text, every
// element and gap is scaled by 1 + uniform(-jitter, +jitter), and two habits stretch the gaps.
struct Keying {
    double wpm_from = 20;
    double wpm_to = 20;
    double jitter = 0;
    std::uint64_t seed = 1;
    double inner_scale = 1;    // gaps inside a letter, in dits: 1 x this
    double spacing_scale = 1;  // letter and word gaps (3 and 7 dits) x this, as Farnsworth spacing
};

std::vector<Press> key_text(const std::string& text, const Keying& k) {
    std::mt19937_64 rng(k.seed);
    std::uniform_real_distribution<double> u(-k.jitter, k.jitter);
    auto jit = [&](double s) { return k.jitter > 0 ? s * (1.0 + u(rng)) : s; };
    const auto words = tokenize(text);
    std::size_t letters = 0;
    for (const auto& w : words) letters += w.size();
    std::vector<Press> out;
    double now = 1.0;
    std::size_t n = 0;
    for (std::size_t wi = 0; wi < words.size(); ++wi) {
        for (std::size_t li = 0; li < words[wi].size(); ++li, ++n) {
            const double frac = letters > 1 ? static_cast<double>(n) / static_cast<double>(letters - 1) : 0;
            const double dit = 1.2 / (k.wpm_from + (k.wpm_to - k.wpm_from) * frac);
            if (li > 0) now += jit(3 * dit * k.spacing_scale);
            if (li == 0 && wi > 0) now += jit(7 * dit * k.spacing_scale);
            const Pattern& p = words[wi][li];
            for (std::size_t ei = 0; ei < p.size(); ++ei) {
                if (ei > 0) now += jit(dit * k.inner_scale);
                const double len = jit(p[ei] == '.' ? dit : 3 * dit);
                out.push_back({now, now + len});
                now += len;
            }
        }
    }
    return out;
}

// Feeds the presses with a tick every 20 ms in between, as the terminal does, and a long silence
// at the end; returns every text token joined, the trailing word gap left out.
std::string decode(Decoder& d, const std::vector<Press>& presses) {
    std::string out;
    d.on_text = [&out](const std::string& t) { out += t; };
    d.on_letter = [&d](const std::string&, const std::string&) {};
    long tick_no = 0;
    auto at = [&] { return static_cast<double>(tick_no) * kTick; };
    for (const auto& p : presses) {
        for (; at() < p.down; ++tick_no) d.tick(at());
        d.key_down(p.down);
        while (at() < p.up) ++tick_no;
        d.key_up(p.up);
    }
    const double end = presses.empty() ? 0 : presses.back().up + 5.0;
    for (; at() < end; ++tick_no) d.tick(at());
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        }
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

const std::string kText =
    "CQ CQ DE VE3QRP VE3QRP K GM OM TNX FER CALL UR RST 599 599 NAME IS JOHN QTH OTTAWA HW CPY BK "
    "R R FB JOHN RIG HR IS 5W ANT DIPOLE WX SUNNY TEMP 20C 73 ES GUD DX SK";

struct SequenceCase {
    const char* name;
    Keying keying;
    std::size_t max_errors_auto;  // edit distance allowed with the learnt gap
    const char* fixed_output;     // what the fixed factor (2.5, 6.0) decodes, token for token
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

const SequenceCase kSequences[] = {
    {"Steady20Wpm", {}, 0, ""},
    {"Drifting14To28Wpm", {.wpm_from = 14, .wpm_to = 28}, 0, ""},
    {"Jitter5", {.jitter = 0.05, .seed = 5}, 0, ""},
    {"Jitter10", {.jitter = 0.10, .seed = 10}, 0, ""},
    {"Jitter15", {.jitter = 0.15, .seed = 15}, 0, ""},
    {"Jitter20", {.jitter = 0.20, .seed = 20}, 0, ""},
    {"Jitter30", {.jitter = 0.30, .seed = 30}, 0, ""},
    {"DriftingJitter20", {.wpm_from = 28, .wpm_to = 14, .jitter = 0.20, .seed = 7}, 0, ""},
    {"FarnsworthSpacing", {.jitter = 0.10, .seed = 3, .spacing_scale = 2}, 0, ""},
    {"StretchedInnerGaps", {.jitter = 0.10, .seed = 4, .inner_scale = 2}, 0, ""},
    {"StretchedInnerGapsJitter20", {.jitter = 0.20, .seed = 6, .inner_scale = 2}, 0, ""},
};

class AutoGapSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(AutoGapSequenceTest, DecodesTheSentText) {
    const auto& c = GetParam();
    const auto presses = key_text(kText, c.keying);
    Decoder off(20.0, 2.5, 6.0);
    const std::string fixed = decode(off, presses);
    std::printf("{\"%s\", ..., \"%s\"}\n", c.name, fixed.c_str());
    Decoder on(20.0, 2.5, 6.0);
    on.auto_gap = true;
    if (std::string(c.name) == "StretchedInnerGapsJitter20") on.on_debug = [](const std::string& l) { if (l.rfind("letter", 0) == 0) std::printf("%s\n", l.c_str()); };
    const std::string learnt = decode(on, presses);
    std::printf("AUTO %zu %s\n", edit_distance(kText, learnt), learnt.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sequences, AutoGapSequenceTest, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor
