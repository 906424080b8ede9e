/*
 * Checks a WiFi address in steps, from the form of the whole string to the host and then the port,
 * and returns the first problem found. An empty string means no objection, which is also the
 * answer for other link kinds and for an empty address.
 */
#include "app/engine/link_address.h"

#include <algorithm>
#include <asio/ip/address_v4.hpp>
#include <cctype>

#include "app/engine/radio_link.h"

namespace velkor {

namespace {

// The cast matters: the <cctype> tests are undefined for negative values, which a plain char above
// 127 may be.
bool all_of_chars(const std::string& s, int (*pred)(int)) {
    return std::all_of(s.begin(), s.end(),
                       [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

int digit_or_dot(int c) {
    return std::isdigit(c) || c == '.';
}

int host_name_char(int c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
}

std::string host_problem(const std::string& host, const std::string& address) {
    if (host.empty()) return "'" + address + "' names no host before its ':'";
    asio::error_code ec;
    (void)asio::ip::make_address_v4(host, ec);
    if (!ec) return {};
    if (all_of_chars(host, digit_or_dot))
        return "'" + host + "' is not an IP address (four numbers 0-255, as 192.168.1.20)";
    // A host name: letters, digits, '-' and '_' in labels between single dots (one may end it).
    const bool labels_ok = host.front() != '.' && host.find("..") == std::string::npos;
    if (!all_of_chars(host, host_name_char) || !labels_ok)
        return "'" + host + "' is not a host name or IP address";
    return {};
}

std::string port_problem(const std::string& port) {
    if (port.empty()) return {};
    if (!all_of_chars(port, [](int c) { return std::isdigit(c); }))
        return "the port '" + port + "' is not a number (1-65535)";
    // Leading zeros do not count: "00080" is judged as "80". For "000" nothing is found, min()
    // turns npos into the length, and the empty rest is refused as port 0.
    const std::size_t first = std::min(port.find_first_not_of('0'), port.size());
    const std::string digits = port.substr(first);
    // The length test comes first so that stol() sees at most five digits and cannot overflow.
    if (digits.empty() || digits.size() > 5 || std::stol(digits) > 65535)
        return "the port " + port + " is outside 1-65535";
    return {};
}

}  // namespace

std::string link_address_problem(const std::string& address, LinkChoice link) {
    if (link != LinkChoice::MeshCoreWifi || address.empty()) return {};
    if (address.find("://") != std::string::npos)
        return "'" + address + "' is a web address: give the radio's IP address or host name (and :port)";
    // Counted before the split, which expects at most one colon.
    if (std::count(address.begin(), address.end(), ':') > 1)
        return "'" + address +
               "' is not a host with one ':port' (IPv6 addresses are not taken; give the "
               "radio's IPv4 address or host name)";
    const LinkParams p = link_params_from(address, link, "");
    if (std::string wrong = host_problem(p.tcp_host, address); !wrong.empty()) return wrong;
    return port_problem(p.tcp_port);
}

}  // namespace velkor
