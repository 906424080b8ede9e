// Character error rate of the adaptive keying decoder on generated hand-sent keying.
//
// A few thousand words of net traffic are cut into messages of at most 130 characters and keyed
// as a hand sender would: speed starting at 20 WPM and sweeping slowly between 12 and 30 WPM,
// every element and gap scaled by a random jitter (0 to 30 %). The presses are fed to the
// adaptive Decoder and to a decoder with a fixed threshold at the starting speed, with a tick
// every 20 ms as the terminal gives, and a 3 s pause after each message. The character error
// rate is the edit distance between sent and decoded text (a bracketed pattern or a prosign
// counts as one character, an erase removes the last word) over the number of characters sent;
// it is also given with spaces ignored, which leaves out word gaps missed or added.
//
// The adaptive decoder runs twice: with the fixed letter gap factor (2.5 dits, the default) and
// with the learnt letter gap (auto, which also reads elements by ratio). The first table holds the
// senders the goal is set for: noise uniform or normal (the same variance, with tails, clipped at
// 30 % of a length), letter and word gaps of 3 and 7 dits or an unhurried operator's 3.5 and 8.
// Two keying habits are measured as well: Farnsworth-style spacing (letters at full speed, letter
// and word gaps 2x) and stretched gaps inside letters (2x).
//
// usage: bench_morse_decoder_accuracy [words] [seed] [models]     (defaults: 3000 words, seed 1;
//        "models" prints the first table only)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fixed_decoder.h"
#include "keying_generator.h"
#include "morse/cw_decoder.h"

namespace {

using velkor::Decoder;
using velkor::bench::FixedDecoder;
using velkor::bench::KeyingGenerator;
using velkor::bench::KeyingParams;
using velkor::bench::KeyPress;

constexpr double kStartWpm = 20.0;
constexpr double kTick = 0.020;
constexpr double kMessagePause = 3.0;
constexpr std::size_t kMaxMessage = 130;

const char* const kWords[] = {
    "CQ",    "DE",    "K",     "R",     "TNX",  "FER",   "CALL",  "UR",     "RST",     "599",    "579",
    "NAME",  "IS",    "QTH",   "HW",    "CPY",  "BK",    "73",    "ES",     "GUD",     "DX",     "OM",
    "WX",    "HR",    "SUNNY", "RAIN",  "TEMP", "20C",   "RIG",   "ANT",    "DIPOLE",  "PWR",    "5W",
    "100W",  "QSL",   "VIA",   "BURO",  "AGN",  "PSE",   "QRS",   "QRQ",    "QRM",     "QRN",    "QSB",
    "FB",    "SRI",   "CUAGN", "GM",    "GA",   "GE",    "NET",   "CHECK",  "IN",      "AT",     "THE",
    "AND",   "FOR",   "WITH",  "FROM",  "THIS", "THAT",  "HAVE",  "WILL",   "YOUR",    "WHAT",   "THERE",
    "ABOUT", "WHICH", "WHEN",  "MAKE",  "LIKE", "TIME",  "JUST",  "KNOW",   "TAKE",    "PEOPLE", "INTO",
    "YEAR",  "GOOD",  "SOME",  "COULD", "THEM", "SEE",   "OTHER", "THAN",   "THEN",    "NOW",    "LOOK",
    "ONLY",  "COME",  "OVER",  "THINK", "ALSO", "BACK",  "AFTER", "WORK",   "FIRST",   "WELL",   "WAY",
    "EVEN",  "NEW",   "WANT",  "GIVE",  "DAY",  "MOST",  "RACE",  "RUNNER", "STATION", "AID",    "MILE",
    "12",    "34",    "47",    "108",   "2026", "K1ABC", "W2XYZ", "N0CALL", "VE3QRP",  "G4FON",  "DL1AB",
    "JA1XX", "QTH?",  "NR?",   "5/9",   "OK.",  "KM/H",  "ROGER", "COPY",   "OVER.",   "BIB",    "414",
};

std::vector<std::string> make_messages(std::size_t words, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    std::vector<std::string> messages;
    std::string cur;
    for (std::size_t i = 0; i < words; ++i) {
        const std::string w = kWords[pick(rng)];
        if (!cur.empty() && cur.size() + 1 + w.size() > kMaxMessage) {
            messages.push_back(cur);
            cur.clear();
        }
        if (!cur.empty()) cur += ' ';
        cur += w;
    }
    if (!cur.empty()) messages.push_back(cur);
    return messages;
}

// Decoded text as one symbol per letter.
class Transcript {
public:
    void text(const std::string& s) {
        if (s == " ") {
            out_ += ' ';
        } else {
            out_ += s.size() == 1 ? s[0] : '~';  // "[..--]" or "<AR>": one (wrong) character
        }
    }
    void erase() {
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        while (!out_.empty() && out_.back() != ' ') out_.pop_back();
        ++erases_;
    }
    // The text so far with runs of spaces collapsed and trimmed; then starts afresh.
    std::string take() {
        std::string r;
        for (char c : out_) {
            if (c == ' ' && (r.empty() || r.back() == ' ')) continue;
            r += c;
        }
        while (!r.empty() && r.back() == ' ') r.pop_back();
        out_.clear();
        return r;
    }
    std::size_t erases() const { return erases_; }

private:
    std::string out_;
    std::size_t erases_ = 0;
};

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

// Feeds key presses with the terminal's 20 ms ticks in between, up to `end`.
template <class D>
void feed(D& d, const std::vector<KeyPress>& presses, double end, long& tick_no) {
    auto tick_time = [&] { return static_cast<double>(tick_no) * kTick; };
    for (const auto& p : presses) {
        while (tick_time() < p.down) {
            d.tick(tick_time());
            ++tick_no;
        }
        d.key_down(p.down);
        while (tick_time() < p.up) ++tick_no;  // ticks while the key is down do nothing
        d.key_up(p.up);
    }
    while (tick_time() < end) {
        d.tick(tick_time());
        ++tick_no;
    }
}

std::string without_spaces(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c != ' ') r += c;
    }
    return r;
}

struct Score {
    std::size_t errors = 0;
    std::size_t chars = 0;
    std::size_t letter_errors = 0;  // with spaces ignored: word gaps missed or added do not count
    std::size_t letters = 0;
    std::size_t erases = 0;
    double speed_err = 0;  // mean |estimated - sent| WPM at the end of each message (adaptive)
    double cer() const { return chars ? static_cast<double>(errors) / static_cast<double>(chars) : 0; }
    double letter_cer() const {
        return letters ? static_cast<double>(letter_errors) / static_cast<double>(letters) : 0;
    }
    void add(const std::string& sent, const std::string& decoded) {
        errors += edit_distance(sent, decoded);
        chars += sent.size();
        const std::string a = without_spaces(sent), b = without_spaces(decoded);
        letter_errors += edit_distance(a, b);
        letters += a.size();
    }
};

struct Row {
    Score adaptive, learnt, fixed;
    double min_wpm = 0, max_wpm = 0;
};

struct Habit {
    velkor::bench::Noise noise = velkor::bench::Noise::Uniform;
    double inner_gap_scale = 1.0;
    double letter_gap = 3.0;
    double word_gap = 7.0;
    double spacing_scale = 1.0;
};

Row measure(const std::vector<std::string>& messages, double jitter, double drift, std::uint64_t seed,
            Habit habit = {}) {
    KeyingParams params;
    params.start_wpm = kStartWpm;
    params.jitter = jitter;
    params.drift_period = drift;
    params.seed = seed;
    params.noise = habit.noise;
    params.inner_gap_scale = habit.inner_gap_scale;
    params.letter_gap = habit.letter_gap;
    params.word_gap = habit.word_gap;
    params.spacing_scale = habit.spacing_scale;
    KeyingGenerator gen(params);

    Transcript ta, tl, tf;
    Decoder adaptive(kStartWpm, 2.5, 6.0,
                     {.on_text = [&](const std::string& s) { ta.text(s); }, .on_erase = [&] { ta.erase(); }});
    Decoder learnt(kStartWpm, 2.5, 6.0,
                   {.on_text = [&](const std::string& s) { tl.text(s); }, .on_erase = [&] { tl.erase(); }});
    learnt.configure({.letter_factor = 2.5, .word_factor = 6.0, .auto_gap = true});
    FixedDecoder fixed(
        kStartWpm, 2.5, 6.0, [&](const std::string& s) { tf.text(s); }, [&] { tf.erase(); });

    Row row;
    long tick_a = 0, tick_l = 0, tick_f = 0;
    double speed_err_sum = 0;
    std::vector<KeyPress> presses;
    for (const auto& msg : messages) {
        presses.clear();
        gen.key_text(msg, presses);
        gen.pause(kMessagePause);
        feed(adaptive, presses, gen.now(), tick_a);
        feed(learnt, presses, gen.now(), tick_l);
        feed(fixed, presses, gen.now(), tick_f);
        const std::string da = ta.take(), dl = tl.take(), df = tf.take();
        row.adaptive.add(msg, da);
        row.learnt.add(msg, dl);
        row.fixed.add(msg, df);
        speed_err_sum += std::abs(adaptive.wpm() - gen.wpm());
    }
    row.min_wpm = gen.min_seen();
    row.max_wpm = gen.max_seen();
    row.adaptive.erases = ta.erases();
    row.learnt.erases = tl.erases();
    row.fixed.erases = tf.erases();
    row.adaptive.speed_err = speed_err_sum / static_cast<double>(messages.size());
    return row;
}

void table(const char* title, const std::vector<std::string>& messages, double drift, std::uint64_t seed) {
    std::printf("\n%s\n", title);
    std::printf("%-7s %13s %11s %10s %14s %12s %10s %9s %9s %9s %16s %s\n", "jitter", "adaptive CER",
                "learnt CER", "fixed CER", "a. w/o spaces", "l. w/o sp.", "f. w/o sp.", "erases a.",
                "erases l.", "erases f.", "adaptive |dWPM|", "speeds sent");
    for (int j = 0; j <= 30; j += 5) {
        const Row r = measure(messages, j / 100.0, drift, seed);
        std::printf(
            "%5d %% %12.2f%% %10.2f%% %9.2f%% %13.2f%% %11.2f%% %9.2f%% %9zu %9zu %9zu %16.2f %5.1f-%.1f\n",
            j, 100 * r.adaptive.cer(), 100 * r.learnt.cer(), 100 * r.fixed.cer(),
            100 * r.adaptive.letter_cer(), 100 * r.learnt.letter_cer(), 100 * r.fixed.letter_cer(),
            r.adaptive.erases, r.learnt.erases, r.fixed.erases, r.adaptive.speed_err, r.min_wpm, r.max_wpm);
    }
}

// A keying habit: the adaptive decoder with the fixed letter gap factor against the learnt gap.
void habit_table(const char* title, const std::vector<std::string>& messages, Habit habit,
                 std::uint64_t seed) {
    std::printf("\n%s\n", title);
    std::printf("%-7s %19s %19s %19s %19s\n", "jitter", "drifting: factor", "drifting: learnt",
                "steady: factor", "steady: learnt");
    for (int j = 0; j <= 30; j += 5) {
        const Row d = measure(messages, j / 100.0, 1500, seed, habit);
        const Row s = measure(messages, j / 100.0, 0.0, seed, habit);
        std::printf("%5d %% %18.2f%% %18.2f%% %18.2f%% %18.2f%%\n", j, 100 * d.adaptive.cer(),
                    100 * d.learnt.cer(), 100 * s.adaptive.cer(), 100 * s.learnt.cer());
    }
}

struct Model {
    const char* name;
    Habit habit;
};

// The senders the goal is set for: noise uniform or normal, letter and word gaps of 3 and 7 dits
// or the longer 3.5 and 8 of an unhurried operator.
const Model kModels[] = {
    {"uniform", {}},
    {"normal", {.noise = velkor::bench::Noise::Normal}},
    {"long gaps, uniform", {.letter_gap = 3.5, .word_gap = 8.0}},
    {"long gaps, normal", {.noise = velkor::bench::Noise::Normal, .letter_gap = 3.5, .word_gap = 8.0}},
};

constexpr double kGoal20 = 0.005;  // Auto's character error rate at 20 % jitter, at most
constexpr double kGoal30 = 0.02;   // and at 30 %

// Each model with the fixed letter gap factor (Auto off) against the learnt gap (Auto), speed
// drifting; ends with whether Auto met the goal on every model.
void model_table(const std::vector<std::string>& messages, std::uint64_t seed) {
    std::printf("\nModels, speed drifting between 12 and 30 WPM, CER Auto off / Auto:\n%-7s", "jitter");
    for (const auto& m : kModels) std::printf(" %21s", m.name);
    std::printf("\n");
    bool met = true;
    for (int j : {10, 20, 25, 30}) {
        std::printf("%5d %%", j);
        for (const auto& m : kModels) {
            const Row r = measure(messages, j / 100.0, 1500, seed, m.habit);
            std::printf("      %6.2f%% / %5.2f%%", 100 * r.adaptive.cer(), 100 * r.learnt.cer());
            if ((j == 20 && r.learnt.cer() > kGoal20) || (j == 30 && r.learnt.cer() > kGoal30)) met = false;
        }
        std::printf("\n");
    }
    std::printf("Auto at most %.1f %% at 20 %% jitter and %.1f %% at 30 %% on every model: %s\n",
                100 * kGoal20, 100 * kGoal30, met ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t words = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 3000;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    if (words == 0) {
        std::fprintf(stderr, "usage: %s [words] [seed] [models]\n", argv[0]);
        return 2;
    }
    const auto messages = make_messages(words, seed);
    std::size_t chars = 0;
    for (const auto& m : messages) chars += m.size();
    std::printf(
        "Decoder accuracy: %zu words, %zu messages, %zu characters; start %.0f WPM; "
        "decoders built for %.0f WPM, letter gap 2.5 dits (or learnt), word gap 6 dits (or sqrt(2.4) x the "
        "learnt letter gap); ticks every 20 ms\n",
        words, messages.size(), chars, kStartWpm, kStartWpm);
    model_table(messages, seed);
    if (argc > 3 && std::string(argv[3]) == "models") return 0;
    table("Speed drifting between 12 and 30 WPM (a slow sweep, 1500 characters per cycle):", messages, 1500,
          seed);
    table("Steady 20 WPM (no drift), for comparison:", messages, 0.0, seed);
    habit_table("Habit: Farnsworth-style spacing (letter and word gaps 2x), CER:", messages,
                {.spacing_scale = 2.0}, seed);
    habit_table("Habit: stretched gaps inside letters (2x), CER:", messages, {.inner_gap_scale = 2.0}, seed);
    return 0;
}
