/*
 * Converts a check-in event to its one-line wire form and back. serialize escapes the six text
 * fields and joins ten fields with bare "|" characters; parse goes the other way, splitting first
 * and unescaping afterwards, so a "|" typed into a comment cannot shift the fields. A line that
 * fails a check leaves parse as MalformedLine before any event is built.
 */
#include "sync/mesh_event.h"

#include <string>

#include "common/repr.h"
#include "sync/wire_fields.h"

namespace velkor {

std::string esc(std::string_view value) {
    std::string out;
    // Each escape adds one byte, so four escapes fit without growing: "a|b" becomes the four bytes
    // a, \, p, b.
    out.reserve(value.size() + 4);
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '|':
                out += "\\p";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unesc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash opens an escape only when another character follows; this test also keeps
        // the ++i below inside the text.
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char n = text[++i];
        switch (n) {
            case 'p':
                out += '|';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            // "\\" and "\" + anything else: the character itself. For a character of
            // several UTF-8 bytes the remaining bytes are copied by the next rounds.
            default:
                out += n;
        }
    }
    return out;
}

std::string serialize(const MeshEvent& ev) {
    std::string line;
    line.reserve(32 + ev.station.size() + ev.bib.size() + ev.tent.size() + ev.intime.size() +
                 ev.outtime.size() + ev.comment.size());
    // The order written here is the order parse indexes as f[0] to f[9]; changing one side means
    // changing the other.
    line += PROTO;
    line += '|';
    line += esc(ev.station);
    line += '|';
    line += std::to_string(ev.seq);
    line += '|';
    line += std::to_string(ev.ts);
    line += '|';
    line += esc(ev.bib);
    line += '|';
    line += esc(ev.tent);
    line += '|';
    line += esc(ev.intime);
    line += '|';
    line += esc(ev.outtime);
    line += '|';
    line += ev.csend != 0 ? '1' : '0';
    line += '|';
    line += esc(ev.comment);
    return line;
}

MeshEvent parse(std::string_view line) {
    const auto f = split_fields(line);
    if (f.size() != 10) throw MalformedLine("expected 10 fields, got " + std::to_string(f.size()));
    if (f[0] != PROTO) throw MalformedLine("unknown protocol " + repr_text(f[0]));
    auto seq = read_whole_number(f[2]);
    auto ts = read_whole_number(f[3]);
    auto csend_zero = read_is_zero(f[8]);
    if (!seq || !ts || !csend_zero) throw MalformedLine("bad seq/ts/csend");
    MeshEvent ev;
    ev.station = unesc(f[1]);
    ev.seq = *seq;
    ev.ts = *ts;
    ev.bib = unesc(f[4]);
    ev.tent = unesc(f[5]);
    ev.intime = unesc(f[6]);
    ev.outtime = unesc(f[7]);
    // Only zero or non-zero survives reading, so a line carrying 7 in this field gives csend 1.
    ev.csend = *csend_zero ? 0 : 1;
    ev.comment = unesc(f[9]);
    return ev;
}

}  // namespace velkor
