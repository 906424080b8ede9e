#include "app/keying/send_text.h"

#include "common/unicode.h"

namespace velkor {

std::string append_decoded(std::string_view box, std::string_view piece) {
    std::string out(box);
    if (piece == " ") {
        if (!out.empty() && out.back() != ' ') out += ' ';
        return out;
    }
    out += piece;
    return out;
}

std::string erase_last_word(std::string_view box) {
    // Trailing white space in the Unicode sense (the box may hold pasted text).
    std::u32string text = to_u32(box);
    while (!text.empty() && is_space(text.back())) text.pop_back();
    const auto last_space = text.rfind(U' ');
    if (last_space == std::u32string::npos) return {};
    text.resize(last_space + 1);
    return to_utf8(text);
}

}  // namespace velkor
