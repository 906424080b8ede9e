/*
 * Splits and normalises text by code points, not bytes: both public functions break it into words
 * with words_of and encode the results as UTF-8. Blanks serve only as separators, so blank text
 * yields no pieces and an empty string.
 */
#include "app/engine/split.h"

#include <algorithm>

#include "common/unicode.h"

namespace velkor {

namespace {

std::vector<std::u32string> words_of(std::string_view text) {
    std::vector<std::u32string> words;
    std::u32string cur;
    for (char32_t cp : to_u32(text)) {
        if (is_space(cp)) {
            if (!cur.empty()) words.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += cp;
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

}  // namespace

std::vector<std::string> split_chunks(std::string_view text, std::size_t limit) {
    std::vector<std::string> out;
    // With a limit of zero the inner loop would never shorten a word and would not end.
    if (limit == 0) return out;
    std::u32string cur;
    for (std::u32string word : words_of(text)) {
        // The pending piece goes out first to keep the order; at limit 130, a 300-character word
        // then gives 130, 130 and a rest of 40.
        while (word.size() > limit) {
            if (!cur.empty()) {
                out.push_back(to_utf8(cur));
                cur.clear();
            }
            out.push_back(to_utf8(word.substr(0, limit)));
            word.erase(0, limit);
        }
        if (cur.empty()) {
            cur = word;
        } else if (cur.size() + 1 + word.size() <= limit) {
            // The 1 counted above is this blank: 100 + 1 + 29 just fits 130.
            cur += U' ';
            cur += word;
        } else {
            out.push_back(to_utf8(cur));
            cur = word;
        }
    }
    if (!cur.empty()) out.push_back(to_utf8(cur));
    return out;
}

std::string normalise_send(std::string_view text) {
    std::string out;
    for (const auto& w : words_of(to_upper(text))) {
        if (!out.empty()) out += ' ';
        out += to_utf8(w);
    }
    return out;
}

}  // namespace velkor
