/*
 * Splits a text into pieces short enough to follow the node name in one channel message. It works
 * in bytes, not characters, and takes pieces off the front until the rest fits.
 */
#include "radio/air_budget.h"

#include "common/unicode.h"
#include "radio/mesh_link.h"

namespace velkor {

std::size_t air_budget(std::string_view node_name) {
    // The 2 is for ": ". A name of 8 bytes leaves 145; one of 153 or more would leave nothing, so
    // the result stays at 1.
    const std::size_t prefix = node_name.size() + 2;
    return prefix < AIR_TEXT_BYTES ? AIR_TEXT_BYTES - prefix : 1;
}

std::vector<std::string> fit_on_air(std::string_view text, std::string_view node_name) {
    const std::size_t budget = air_budget(node_name);
    std::vector<std::string> out;
    std::string rest = trim(text);
    while (!rest.empty()) {
        if (rest.size() <= budget) {
            out.push_back(rest);
            break;
        }
        std::string head = utf8_cut(rest, budget);
        std::size_t cut = head.size();
        // A blank right after the head ends a word there too.
        if (rest[cut] != ' ') {
            const std::size_t blank = head.rfind(' ');
            if (blank != std::string::npos && blank > 0) cut = blank;
        }
        if (cut == 0) cut = utf8_cut(rest, budget).size();
        if (cut == 0) cut = 1;  // a budget smaller than one character: never loop forever
        std::string piece = trim(std::string_view(rest).substr(0, cut));
        if (!piece.empty()) out.push_back(piece);
        rest = trim(std::string_view(rest).substr(cut));
    }
    return out;
}

}  // namespace velkor
