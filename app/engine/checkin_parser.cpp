#include "app/engine/checkin_parser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace velkor {

namespace {

struct CheckinWord {
    std::string upper;  // compared
    std::string as_sent;
};

std::string upper_call(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Words split on blanks and commas; punctuation at a word's ends goes, except "?" (a "QTC?" is a
// question, not traffic) and the angle brackets of a prosign, which are dropped ("<SK>" is "SK").
std::vector<CheckinWord> checkin_words(std::string_view text) {
    std::vector<CheckinWord> out;
    std::size_t i = 0;
    auto is_sep = [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ','; };
    while (i < text.size()) {
        while (i < text.size() && is_sep(text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && !is_sep(text[j])) ++j;
        std::string_view w = text.substr(i, j - i);
        i = j;
        const std::string_view strip = ".;:!\"'()<>";
        while (!w.empty() && strip.find(w.front()) != std::string_view::npos) w.remove_prefix(1);
        while (!w.empty() && strip.find(w.back()) != std::string_view::npos) w.remove_suffix(1);
        if (!w.empty()) out.push_back({upper_call(w), std::string(w)});
    }
    return out;
}

bool digits_only(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool net_keyword(std::string_view w) {
    static constexpr std::array<std::string_view, 20> kWords = {
        "QNI", "QTC", "TFC", "QNX", "SK", "73", "DE", "NAME", "OP",  "QTH",
        "K",   "KN",  "BK",  "AR",  "BT", "R",  "TU", "ES",   "QRZ", "PSE"};
    return std::find(kWords.begin(), kWords.end(), w) != kWords.end();
}

// "QTC", "TFC", or either with its count attached ("QTC2"); the attached count, if any.
bool traffic_mark(std::string_view w, std::optional<int>& count) {
    if (w.size() < 3) return false;
    const std::string_view head = w.substr(0, 3);
    if (head != "QTC" && head != "TFC") return false;
    const std::string_view rest = w.substr(3);
    if (rest.empty()) return true;
    if (!digits_only(rest) || rest.size() > 4) return false;
    count = std::stoi(std::string(rest));
    return true;
}

}  // namespace

bool looks_like_call(std::string_view word) {
    // Prefix (one or two letters, a digit and one or two letters, or a letter and a digit), the
    // area digit(s), a suffix of one to four letters, and an optional portable part ("/P").
    const std::string up = upper_call(word);
    const std::size_t slash = up.find('/');
    const std::string_view call = std::string_view(up).substr(0, slash);
    if (slash != std::string::npos) {
        const std::string_view portable = std::string_view(up).substr(slash + 1);
        if (portable.empty() || portable.size() > 4 ||
            !std::all_of(portable.begin(), portable.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            return false;
    }
    auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The suffix: letters at the end; before them the area digits (one or two); before those
    // the prefix.
    std::size_t end = call.size();
    std::size_t i = end;
    while (i > 0 && letter(call[i - 1])) --i;
    const std::size_t suffix = end - i;
    if (suffix < 1 || suffix > 4) return false;
    std::size_t j = i;
    while (j > 0 && digit(call[j - 1]) && i - j < 2) --j;
    if (j == i) return false;
    const std::string_view prefix = call.substr(0, j);
    // The area digits took as many digits as they could: a prefix ending in a digit ("E7" of
    // "E73ABC") gives one back.
    auto prefix_ok = [&](std::string_view p) {
        if (p.size() == 1) return letter(p[0]);
        if (p.size() == 2)
            return (letter(p[0]) && letter(p[1])) || (digit(p[0]) && letter(p[1])) ||
                   (letter(p[0]) && digit(p[1]));
        if (p.size() == 3) return digit(p[0]) && letter(p[1]) && letter(p[2]);
        return false;
    };
    if (prefix_ok(prefix)) return true;
    return i - j == 2 && prefix_ok(call.substr(0, j + 1));
}

Checkin read_checkin(std::string_view call, std::string_view text) {
    Checkin out;
    const std::vector<CheckinWord> words = checkin_words(text);
    const std::string own = upper_call(call);
    if (own.empty() || own == "?" || words.empty()) return out;

    bool has_own = false;
    bool other_call = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i].upper;
        if (w == own) {
            has_own = true;
            continue;
        }
        // "DE X" names who is sending: anyone but the sender is another station's identity.
        if (w == "DE" && i + 1 < words.size() && words[i + 1].upper != own) {
            out.kind = CheckinKind::Foreign;
            return out;
        }
        std::optional<int> ignored;
        if (!traffic_mark(w, ignored) && !net_keyword(w) && looks_like_call(w)) other_call = true;
    }
    // A call with no word of the sender's own ("W1AW QNI" sent by K1ABC): a relay, a call to
    // someone, or a slip; never the sender's own check-in.
    if (other_call && !has_own) {
        out.kind = CheckinKind::Foreign;
        return out;
    }

    // Remarks; their words are not part of what the message says of the net.
    std::vector<bool> remark(words.size(), false);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i].upper;
        if ((w == "NAME" || w == "OP") && i + 1 < words.size() && !net_keyword(words[i + 1].upper)) {
            out.name = words[i + 1].as_sent;
            remark[i] = remark[i + 1] = true;
        }
        if (w == "QTH") {
            remark[i] = true;
            std::string qth;
            for (std::size_t j = i + 1; j < words.size(); ++j) {
                std::optional<int> ignored;
                if (net_keyword(words[j].upper) || traffic_mark(words[j].upper, ignored) ||
                    words[j].upper == own)
                    break;
                if (!qth.empty()) qth += ' ';
                qth += words[j].as_sent;
                remark[j] = true;
            }
            out.qth = qth;
        }
    }

    // The words that are neither the sender's call, "DE", a remark nor the end of an over.
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i].upper;
        if (w == own || w == "DE" || remark[i] || w == "K" || w == "KN" || w == "AR" || w == "BK") continue;
        rest.push_back(w);
    }

    if (!rest.empty() && std::all_of(rest.begin(), rest.end(), [](const std::string& w) {
            return w == "QNX" || w == "73" || w == "SK";
        })) {
        out.kind = CheckinKind::CheckOut;
        return out;
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::optional<int> count;
        if (!traffic_mark(words[i].upper, count)) continue;
        if (!count && i + 1 < words.size() && digits_only(words[i + 1].upper) &&
            words[i + 1].upper.size() <= 4)
            count = std::stoi(words[i + 1].upper);
        out.kind = CheckinKind::Traffic;
        out.traffic = count;
        return out;
    }
    const bool qni =
        std::any_of(words.begin(), words.end(), [](const CheckinWord& w) { return w.upper == "QNI"; });
    if (has_own && (qni || rest.empty())) {
        out.kind = CheckinKind::CheckIn;
        return out;
    }
    return out;
}

}  // namespace velkor
