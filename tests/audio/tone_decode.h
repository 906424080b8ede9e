// Reads Morse back from a recording of what a device played: where the tone sounds and where it
// does not, in whole milliseconds, then elements and letters by their lengths against the known
// dit. A letter cut by a dropout reads as another letter, or as '?' where its pattern has no
// entry; a dropout between letters only lengthens a space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "morse/morse_tables.h"

namespace velkor::testing {

// `dit` in seconds. Words are separated by one space.
inline std::string decode_tone(const std::vector<std::int16_t>& rec, int rate, double dit) {
    const std::size_t window = static_cast<std::size_t>(rate / 1000);
    constexpr int LOUD = 2000;  // well below the tone's crest, well above silence
    std::vector<bool> on;
    for (std::size_t i = 0; i + window <= rec.size(); i += window) {
        bool loud = false;
        for (std::size_t k = i; k < i + window && !loud; ++k) loud = std::abs(int(rec[k])) > LOUD;
        on.push_back(loud);
    }
    const double dit_ms = dit * 1000.0;
    std::string text, pattern;
    const auto end_letter = [&] {
        if (pattern.empty()) return;
        const auto letter = decode_pattern(pattern);
        text += letter ? *letter : "?";
        pattern.clear();
    };
    std::size_t i = 0;
    while (i < on.size() && !on[i]) ++i;
    while (i < on.size()) {
        const bool state = on[i];
        std::size_t n = 0;
        while (i < on.size() && on[i] == state) ++i, ++n;
        if (state) {
            pattern += double(n) >= 2.0 * dit_ms ? '-' : '.';
        } else if (i < on.size()) {
            if (double(n) >= 5.0 * dit_ms) {
                end_letter();
                text += ' ';
            } else if (double(n) >= 2.0 * dit_ms) {
                end_letter();
            }
        }
    }
    end_letter();
    return text;
}

// How many letters of `sent` the decoded `heard` holds at its start and at its end, the spaces
// counted as letters: what is left between them is what a dropout took or changed.
struct Kept {
    std::size_t head = 0;
    std::size_t tail = 0;
};
inline Kept kept_letters(const std::string& sent, const std::string& heard) {
    Kept k;
    while (k.head < sent.size() && k.head < heard.size() && sent[k.head] == heard[k.head]) ++k.head;
    while (k.tail < sent.size() - k.head && k.tail < heard.size() - k.head &&
           sent[sent.size() - 1 - k.tail] == heard[heard.size() - 1 - k.tail])
        ++k.tail;
    return k;
}

}  // namespace velkor::testing
