#include "sync/coverage/capture_reader.h"

#include <array>
#include <charconv>
#include <limits>

#include "common/unicode.h"

namespace velkor {

namespace {

constexpr std::string_view HEADER_MARK = "=== routing log started";
constexpr std::size_t TS_LEN = 19;   // "%Y-%m-%d %H:%M:%S"
constexpr std::size_t BODY_AT = 21;  // the timestamp and two spaces
constexpr std::size_t NPOS = std::string_view::npos;

// The byte length of the line break starting at s[i], 0 when there is none there.
// Breaks: LF, CR, CR LF, VT, FF, 0x1C-0x1E, U+0085, U+2028, U+2029.
std::size_t break_len(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
        case 0x0D:
            return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x1C:
        case 0x1D:
        case 0x1E:
            return 1;
        case 0xC2:
            return (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) ? 2 : 0;
        case 0xE2:
            if (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
                const auto c2 = static_cast<unsigned char>(s[i + 2]);
                if (c2 == 0xA8 || c2 == 0xA9) return 3;
            }
            return 0;
        default:
            return 0;
    }
}

// Bytes that may begin a line break; everything else is skipped with one table look-up.
constexpr std::array<bool, 256> BREAK_LEAD = [] {
    std::array<bool, 256> t{};
    for (int c : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0xC2, 0xE2}) t[c] = true;
    return t;
}();

// Byte offset after the first n code points, NPOS when the text has fewer. A malformed
// byte counts as one character, as the capture's reader sees a replacement character.
std::size_t char_offset(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (i >= s.size()) return NPOS;
        char32_t cp;
        if (!decode_utf8(s, i, cp)) ++i;
    }
    return i;
}

// Python's \s: any Unicode white space.
std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) {
                ++i;
                continue;
            }
            return i;
        }
        std::size_t j = i;
        char32_t cp;
        if (!decode_utf8(s, j, cp) || !is_space(cp)) return i;
        i = j;
    }
    return i;
}

std::string_view rtrim_space(std::string_view s) {
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        std::size_t j = start;
        char32_t cp;
        if (!decode_utf8(s, j, cp) || j != s.size() || !is_space(cp)) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_number_char(char c) {
    return is_digit(c) || c == '-' || c == '.';
}

// The longest run of characters accepted by `pred` starting at i.
std::string_view run_at(std::string_view s, std::size_t i, bool (*pred)(char)) {
    std::size_t j = i;
    while (j < s.size() && pred(s[j])) ++j;
    return s.substr(i, j - i);
}

// Reads a run of "-", digits and "." as a real number, the way a decimal literal reads:
// an optional leading minus, digits with at most one point, at least one digit.
std::optional<double> read_real(std::string_view run) {
    std::string_view digits = run;
    bool negative = false;
    if (!digits.empty() && digits.front() == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    std::size_t points = 0, count = 0;
    for (char c : digits) {
        if (c == '.')
            ++points;
        else if (is_digit(c))
            ++count;
        else
            return std::nullopt;  // a second minus
    }
    if (count == 0 || points > 1) return std::nullopt;
    double value = 0.0;
    const auto res =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
    if (res.ec == std::errc::result_out_of_range) {
        // Too many digits for a double: huge values read as infinity, tiny ones as zero.
        const std::string_view whole = digits.substr(0, digits.find('.'));
        const bool huge = whole.find_first_not_of('0') != std::string_view::npos;
        value = huge ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// A run of digits as a whole number; absent when it does not fit.
std::optional<std::int64_t> read_whole(std::string_view run) {
    std::int64_t value = 0;
    const auto res = std::from_chars(run.data(), run.data() + run.size(), value);
    if (res.ec != std::errc() || res.ptr != run.data() + run.size()) return std::nullopt;
    return value;
}

// Calls try_at(position after the key) for every occurrence of key in order and returns
// the first result that holds a value: the first match of a pattern that begins with key.
template <typename F>
auto first_match(std::string_view body, std::string_view key, F try_at) -> decltype(try_at(std::size_t{})) {
    for (std::size_t p = body.find(key); p != NPOS; p = body.find(key, p + 1)) {
        if (auto r = try_at(p + key.size())) return r;
    }
    return {};
}

// key, optional white space (when `space`), then a run of number characters.
std::optional<std::string_view> number_after(std::string_view body, std::string_view key, bool space,
                                             bool (*pred)(char)) {
    return first_match(body, key, [&](std::size_t i) -> std::optional<std::string_view> {
        if (space) i = skip_space(body, i);
        std::string_view run = run_at(body, i, pred);
        if (run.empty()) return std::nullopt;
        return run;
    });
}

std::optional<double> real_after(std::string_view body, std::string_view key, bool space) {
    auto run = number_after(body, key, space, is_number_char);
    return run ? read_real(*run) : std::nullopt;
}

// A quoted text at s[i] in which a backslash and the character after it count as one;
// the content between the quotes, as written.
std::optional<std::string_view> escaped_quoted_at(std::string_view s, std::size_t i, char quote) {
    if (i >= s.size() || s[i] != quote) return std::nullopt;
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] == '\\') {
            // The escaped character's continuation bytes, if any, are plain content bytes.
            if (++j >= s.size()) return std::nullopt;
        } else if (s[j] == quote) {
            return s.substr(i + 1, j - i - 1);
        }
    }
    return std::nullopt;
}

// A single-quoted text without single quotes inside at s[i].
std::optional<std::string_view> plain_quoted_at(std::string_view s, std::size_t i) {
    if (i >= s.size() || s[i] != '\'') return std::nullopt;
    const std::size_t close = s.find('\'', i + 1);
    if (close == NPOS) return std::nullopt;
    return s.substr(i + 1, close - i - 1);
}

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

}  // namespace

std::string_view read_quoted_message(std::string_view body) {
    // The quoted text runs to the end of the entry: quotes inside it are part of the message.
    auto found = first_match(body, "msg=", [&](std::size_t i) -> std::optional<std::string_view> {
        if (i >= body.size() || (body[i] != '\'' && body[i] != '"')) return std::nullopt;
        const std::string_view rest = rtrim_space(body.substr(i + 1));
        if (rest.empty() || rest.back() != body[i]) return std::nullopt;
        return rest.substr(0, rest.size() - 1);
    });
    return found.value_or(std::string_view());
}

CaptureReception read_raw_reception(std::string_view body) {
    CaptureReception r;
    r.snr = real_after(body, "'snr':", true);
    r.rssi = real_after(body, "'rssi':", true);
    if (auto p = first_match(
            body, "'path':", [&](std::size_t i) { return plain_quoted_at(body, skip_space(body, i)); }))
        r.path = *p;
    if (auto run = number_after(body, "'path_len':", true, is_digit))
        r.path_len = read_whole(*run).value_or(0);
    auto message = [&](char quote) {
        return first_match(body, "'message':", [&](std::size_t i) {
            return escaped_quoted_at(body, skip_space(body, i), quote);
        });
    };
    auto m = message('\'');
    if (!m) m = message('"');
    if (m) r.message = *m;
    if (auto run = number_after(body, "'msg_hash':", true, is_digit)) {
        const std::size_t nz = run->find_first_not_of('0');
        r.msg_hash = nz == NPOS ? run->substr(run->size() - 1) : run->substr(nz);
    }
    return r;
}

CaptureReception read_summary_reception(std::string_view body) {
    CaptureReception r;
    r.snr = real_after(body, "snr=", false);
    r.rssi = real_after(body, "rssi=", false);
    if (auto p = first_match(body, "path=", [&](std::size_t i) { return plain_quoted_at(body, i); }))
        r.path = *p;
    if (auto run = number_after(body, "path_len=", false, is_digit))
        r.path_len = read_whole(*run).value_or(0);
    r.message = read_quoted_message(body);
    return r;
}

Capture read_capture(std::string_view text, bool all_summaries) {
    Capture cap;
    std::string_view first_ts, last_ts;
    // Summary lines wait until it is known whether any raw line exists.
    std::vector<std::pair<std::string_view, std::string_view>> summaries;  // (ts, body)
    auto handle = [&](std::string_view line) {
        // Offsets of characters 4, 7, 19 and 21; every capture line is ASCII up to its
        // entry text, so the walk over code points is the rare path.
        std::size_t at4 = 4, at7 = 7, at19 = TS_LEN, at21 = BODY_AT;
        bool ascii = line.size() > BODY_AT;
        for (std::size_t i = 0; ascii && i <= BODY_AT; ++i)
            ascii = static_cast<unsigned char>(line[i]) < 0x80;
        if (!ascii) {
            at4 = char_offset(line, 4);
            at7 = char_offset(line, 7);
            at19 = char_offset(line, TS_LEN);
            at21 = char_offset(line, BODY_AT);
        }
        std::string_view ts;
        if (at19 != NPOS && at19 <= line.size() && at4 < line.size() && line[at4] == '-' &&
            at7 < line.size() && line[at7] == '-')
            ts = line.substr(0, at19);
        if (!ts.empty()) {
            if (first_ts.empty()) first_ts = ts;
            last_ts = ts;
        }
        if (line.find(HEADER_MARK) != NPOS) {
            ++cap.headers;
            return;
        }
        const std::string_view body = (at21 != NPOS && at21 < line.size()) ? line.substr(at21) : line;
        if (starts_with(body, "[TX]")) {
            cap.sends.push_back({ts, read_quoted_message(body)});
        } else if (starts_with(body, "[RX-RAW]")) {
            cap.raw.push_back(read_raw_reception(body));
            cap.raw.back().ts = ts;
        } else if (starts_with(body, "[RX]")) {
            summaries.emplace_back(ts, body);
        } else if (starts_with(body, "[EVT")) {
            cap.events.push_back({ts, body});
        }
    };
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        if (!BREAK_LEAD[static_cast<unsigned char>(text[i])]) {
            ++i;
            continue;
        }
        const std::size_t n = break_len(text, i);
        if (n == 0) {
            ++i;
            continue;
        }
        handle(text.substr(start, i - start));
        i += n;
        start = i;
    }
    if (start < text.size()) handle(text.substr(start));
    cap.first_ts = first_ts;
    cap.last_ts = last_ts;
    if (cap.raw.empty() || all_summaries) {
        cap.summary.reserve(summaries.size());
        for (const auto& [ts, body] : summaries) {
            cap.summary.push_back(read_summary_reception(body));
            cap.summary.back().ts = ts;
        }
    }
    return cap;
}

}  // namespace velkor
