// What fits in one channel message on the air. The radio sends "<node name>: <text>" and cuts
// that silently at 160 bytes (possibly inside a character). The stations of a net hear it
// through their radios' receive logs, which leave out packets over 173 bytes: with the
// timestamp and flag bytes, AES block padding and up to 8 path bytes, "<node name>: <text>"
// reaches them only up to 155 bytes. A text is cut here first, at a word boundary where it can
// be, so that nothing is lost on the air.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

inline constexpr std::size_t AIR_TEXT_BYTES = 155;

// Bytes left for the text after "<node name>: " (at least 1).
std::size_t air_budget(std::string_view node_name);

// The text as one or more pieces that each fit the budget: cut after the last blank that
// keeps a piece within it, or at a character boundary when a single word is longer; pieces are
// trimmed and empty ones dropped. A text that fits comes back whole.
std::vector<std::string> fit_on_air(std::string_view text, std::string_view node_name);

}  // namespace velkor
