#include "morse/tokenize.h"

#include <string>

#include "common/unicode.h"

namespace velkor {

namespace {

// The pattern of one code point, or nullptr when it has no MORSE entry.
const Pattern* pattern_of(char32_t cp) {
    if (cp >= 0x80) return nullptr;
    const auto& table = morse_table();
    auto it = table.find(static_cast<char>(cp));
    return it == table.end() ? nullptr : &it->second;
}

// The single pattern a bracketed name stands for: the prosign's, or else the patterns of the
// name's characters run together (characters without an entry add nothing).
Pattern bracketed_pattern(std::u32string_view inner) {
    const std::string name = trim(to_utf8(inner));
    if (auto p = prosign_pattern(name)) return *p;
    Pattern out;
    for (char32_t cp : inner) {
        if (const Pattern* p = pattern_of(cp)) out += *p;
    }
    return out;
}

}  // namespace

std::vector<Word> tokenize(std::string_view text) {
    const std::u32string cps = to_u32(to_upper(text));
    std::vector<Word> words;
    Word current;
    const std::size_t n = cps.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t cp = cps[i];
        if (cp == U'<') {
            const std::size_t close = cps.find(U'>', i + 1);
            if (close != std::u32string::npos) {
                Pattern p = bracketed_pattern(std::u32string_view(cps).substr(i + 1, close - i - 1));
                if (!p.empty()) current.push_back(std::move(p));
                i = close;
                continue;
            }
            // No closing bracket: "<" has no entry and is skipped like any other such character.
        }
        if (is_space(cp)) {
            if (!current.empty()) {
                words.push_back(std::move(current));
                current.clear();
            }
            continue;
        }
        if (const Pattern* p = pattern_of(cp)) current.push_back(*p);
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

}  // namespace velkor
