// The elements a paddle keyer reported, as a Morse pattern ("." and "-", straight keying as ".").
#pragma once

#include <string>
#include <vector>

#include "audio/keyer_reports.h"

namespace velkor::testing {

inline std::string pattern_of(const std::vector<KeyerReport>& rs) {
    std::string p;
    for (const KeyerReport& r : rs)
        if (r.kind == KeyerReport::Kind::Down) p += r.element == KeyerElement::Dah ? '-' : '.';
    return p;
}

}  // namespace velkor::testing
