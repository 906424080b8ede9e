// A lost radio connection in the operator's words. The radio client names a loss by a code
// ("tcp_disconnect", "ble_transport_lost", "tcp_no_response", ...); the status line and the Net
// log say what happened instead, and the code goes to the debug lines.
//
// Plain function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// The words for a disconnect code of the radio client ("" when it gave none).
std::string loss_reason(std::string_view code);

}  // namespace velkor
