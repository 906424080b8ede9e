#include "sync/edit_text.h"

#include "common/unicode.h"

namespace velkor {

namespace {

bool splits_lines(char32_t cp) {
    switch (cp) {
        case 0x0B:
        case 0x0C:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string edit_text(std::string_view utf8) {
    std::u32string cps = to_u32(utf8);
    for (char32_t& cp : cps) {
        if (splits_lines(cp)) cp = U' ';
    }
    while (!cps.empty() && is_space(cps.back())) cps.pop_back();
    return to_utf8(cps);
}

}  // namespace velkor
