/*
 * Sorts an address text into tcp, sock or none by matching it whole against two patterns, tcp
 * first, and returns the captured parts. Each pattern is a function-local static, compiled once on
 * first use.
 */
#include "transport/ChannelAddress.h"

#include <regex>

namespace BrisvelBoard {

namespace {

const std::regex& TcpAddressPattern() {
    // IPv4 without leading zeros: first 1-255, middle 0-255, last 1-254; or exactly 0.0.0.0.
    // Port 1-65535 without leading zeros.
    static const std::regex s_pattern(
        "tcp://(0\\.0\\.0\\.0|"
        "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[1-9])\\."
        "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])\\."
        "(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])\\."
        "(?:25[0-4]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[1-9])):"
        "(6553[0-5]|655[0-2][0-9]|65[0-4][0-9]{2}|6[0-4][0-9]{3}|[1-5][0-9]{4}|[1-9][0-9]{0,3})",
        std::regex::ECMAScript);
    return s_pattern;
}

const std::regex& SockAddressPattern() {
    // The dot stops at line breaks but accepts an empty path. The scheme is group 1, so the path
    // is group 2.
    static const std::regex s_pattern("(sock)://(.*)", std::regex::ECMAScript);
    return s_pattern;
}

}  // namespace

AddressInfo ParseChannelAddress(const std::string& text) {
    AddressInfo info;
    std::smatch match;
    if (std::regex_match(text, match, TcpAddressPattern())) {
        info.type = AT_TCP;
        info.value1 = match[1].str();
        info.value2 = match[2].str();
    } else if (std::regex_match(text, match, SockAddressPattern())) {
        info.type = AT_SOCK;
        info.value1 = match[2].str();
    }
    return info;
}

}  // namespace BrisvelBoard
