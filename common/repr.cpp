/*
 * Prints a Value recursively into a single growing string. repr starts append_repr, which chooses
 * the form by the stored type; lists, groups and error arguments go through append_seq, records
 * through a loop of their own, and both call append_repr again for the values inside. Text, bytes
 * and reals are finished by repr_text, repr_bytes and repr_real, which callers may also use alone.
 * Line breaks in texts and bytes come out escaped, so they do not split a diagnostic line.
 */
#include "common/repr.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/unicode.h"

namespace velkor {

namespace {

void append_hex_escape(std::string& out, char32_t cp) {
    char buf[16];
    if (cp <= 0xFF)
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
    else if (cp <= 0xFFFF)
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    else
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
    out += buf;
}

// Appends text between the quotes. Malformed UTF-8 bytes are shown as \x escapes of the
// bytes themselves.
void append_text_body(std::string& out, std::string_view s, char quote) {
    std::size_t i = 0;
    while (i < s.size()) {
        // decode_utf8 moves i past the character, so its start is kept for copying a printable
        // non-ASCII character with its original bytes.
        const std::size_t at = i;
        char32_t cp = 0;
        if (!decode_utf8(s, i, cp)) {
            // A failed decode leaves i on the bad byte; exactly one byte is escaped and skipped,
            // so decoding resumes at the next one.
            append_hex_escape(out, static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        if (cp == U'\\')
            out += "\\\\";
        else if (cp == static_cast<char32_t>(quote)) {
            out += '\\';
            out += quote;
        } else if (cp == U'\t')
            out += "\\t";
        else if (cp == U'\n')
            out += "\\n";
        else if (cp == U'\r')
            out += "\\r";
        else if (cp < 0x80 && cp >= 0x20 && cp < 0x7F)
            out += static_cast<char>(cp);
        else if (is_printable(cp))
            out.append(s.substr(at, i - at));
        else
            append_hex_escape(out, cp);
    }
}

void append_repr(std::string& out, const Value& v);

template <typename Seq>
void append_seq(std::string& out, const Seq& items, char open, char close, bool trailing_comma_for_one) {
    out += open;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) out += ", ";
        append_repr(out, items[k]);
    }
    if (trailing_comma_for_one && items.size() == 1) out += ',';
    out += close;
}

void append_repr(std::string& out, const Value& v) {
    std::visit(
        [&out](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                out += "None";
            else if constexpr (std::is_same_v<T, bool>)
                out += x ? "True" : "False";
            else if constexpr (std::is_same_v<T, std::int64_t>)
                out += std::to_string(x);
            else if constexpr (std::is_same_v<T, double>)
                out += repr_real(x);
            else if constexpr (std::is_same_v<T, std::string>)
                out += repr_text(x);
            else if constexpr (std::is_same_v<T, Bytes>)
                out += repr_bytes(x.data);
            else if constexpr (std::is_same_v<T, List>)
                append_seq(out, x, '[', ']', false);
            else if constexpr (std::is_same_v<T, Group>)
                append_seq(out, x.items, '(', ')', true);
            else if constexpr (std::is_same_v<T, Record>) {
                out += '{';
                bool first = true;
                for (const auto& [key, val] : x.fields) {
                    if (!first) out += ", ";
                    first = false;
                    out += repr_text(key);
                    out += ": ";
                    append_repr(out, val);
                }
                out += '}';
            } else {  // ErrorValue
                // A type newly added to Value::Storage would land in this branch and fail to
                // compile unless it had kind and args, so it needs a branch of its own above.
                out += x.kind;
                append_seq(out, x.args, '(', ')', false);
            }
        },
        v.storage());
}

}  // namespace

std::string repr_text(std::string_view s) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    // Double quotes are used only where they save escaping: don't prints as "don't", while a text
    // with both kinds keeps single quotes and escapes the single ones inside.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out;
    out.reserve(s.size() + 2);
    out += quote;
    append_text_body(out, s, quote);
    out += quote;
    return out;
}

std::string repr_bytes(std::string_view bytes) {
    std::string out = "b'";
    // Unlike text, bytes keep single quotes throughout and have no short forms for control
    // characters: a line feed prints as \x0a.
    for (unsigned char c : bytes) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\'')
            out += "\\'";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else
            append_hex_escape(out, c);
    }
    out += '\'';
    return out;
}

std::string repr_real(double d) {
    // These have no exponent for the parsing below to find, so they leave early.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // Shortest round-trip digits, in scientific form: [-]D[.DDD]e[+-]XX
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (!sci.empty() && sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp10 = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    // Position of the decimal point relative to the digit string.
    const int decpt = exp10 + 1;
    std::string out = sign;
    // 12.0 arrives as 1.2e+01: digits 12, decpt 2, printed 12.0. 0.0001 has decpt -3 and prints
    // with three zeros after the point; 0.00001 has -4 and becomes 1e-05. At the other end 1e15
    // has 16 and is written out, while 1e16 has 17 and becomes 1e+16.
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-decpt), '0');
            out += digits;
        } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
            out += digits;
            out.append(static_cast<std::size_t>(decpt) - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(decpt));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(decpt));
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
        out += ebuf;
    }
    return out;
}

std::string repr(const Value& v) {
    std::string out;
    append_repr(out, v);
    return out;
}

}  // namespace velkor
