/*
 * Cleans operator text by code point: line breaks become blanks before the end is trimmed, so
 * "a\vb\f" becomes "a b".
 */
#include "sync/edit_text.h"

#include "common/lines.h"
#include "common/unicode.h"

namespace velkor {

std::string edit_text(std::string_view utf8) {
    std::u32string cps = to_u32(utf8);
    for (char32_t& cp : cps) {
        if (is_line_break(cp) && cp != U'\n' && cp != U'\r') cp = U' ';
    }
    while (!cps.empty() && is_space(cps.back())) cps.pop_back();
    return to_utf8(cps);
}

}  // namespace velkor
