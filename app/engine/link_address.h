// What is wrong with the Link row's address before anything is tried: a WiFi address is a host
// (an IPv4 address or a host name) with an optional ":port", split as link_params_from splits it.
// A port outside 1-65535, a port that is not a number, no host, or a host that no name or
// address can be: each is said at once, rather than found out by every connect attempt.
// Serial ports and Bluetooth addresses are the system's to judge.
//
// Plain function; any thread.
#pragma once

#include <string>

#include "app/settings/link_choice.h"

namespace velkor {

// The problem in the operator's words, or "" when the address can be tried. `address` is trimmed.
std::string link_address_problem(const std::string& address, LinkChoice link);

}  // namespace velkor
