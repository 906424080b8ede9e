// The Link frame's status line for a link state: its text and colour, and the colours of the
// lost-link alert's flash over it.
//
// Plain functions; any thread.
#pragma once

#include <string>
#include <utility>

#include "app/engine/link_state.h"

namespace velkor {

std::string link_status_text(const LinkState& state);
std::string link_status_colour(LinkKind kind);
// Text colour and background ("" for the line's own) of a flash over a line in `state`.
std::pair<std::string, std::string> link_flash_colours(LinkFlash flash, const LinkState& state);

}  // namespace velkor
