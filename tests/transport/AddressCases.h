/*
 * Pairs address texts with the type and two values a parser must return, in a list built on first
 * use and handed out by reference. A parameterised test takes one row at a time, and the stream
 * printer shows that row's text in the test output. Refused texts expect AT_NONE and two empty
 * values, so half-read parts left behind count as failures too.
 */
#pragma once

// The address grammar as a table of texts and what they parse as: read by the channel's tests and by
// projector-host's, which must accept exactly the texts the channel can connect to.

#include <cstdint>
#include <ostream>
#include <vector>

#include "transport/ChannelAddress.h"

namespace AddressGrammar {

using BrisvelBoard::AT_NONE;
using BrisvelBoard::AT_SOCK;
using BrisvelBoard::AT_TCP;

struct AddressCase {
    const char* text;
    int32_t type;
    const char* value1;
    const char* value2;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in AddressCase's namespace.
// The quotes make leading and trailing spaces visible.
inline void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

inline const std::vector<AddressCase>& AddressCases() {
    // The rows mark the edges: ports run from 1 to 65535 without leading zeros, and a last octet
    // of 0 or 255 is refused, except in 0.0.0.0.
    static const std::vector<AddressCase> s_cases = {
        {"tcp://127.0.0.1:5000", AT_TCP, "127.0.0.1", "5000"},
        {"tcp://0.0.0.0:5000", AT_TCP, "0.0.0.0", "5000"},
        {"tcp://1.0.0.1:1", AT_TCP, "1.0.0.1", "1"},
        {"tcp://255.255.255.254:65535", AT_TCP, "255.255.255.254", "65535"},
        {"tcp://10.20.199.254:6553", AT_TCP, "10.20.199.254", "6553"},
        {"tcp://192.168.100.9:65529", AT_TCP, "192.168.100.9", "65529"},
        {"tcp://127.0.0.1:0", AT_NONE, "", ""},
        {"tcp://127.0.0.1:65536", AT_NONE, "", ""},
        {"tcp://127.0.0.1:99999", AT_NONE, "", ""},
        {"tcp://127.0.0.1:123456", AT_NONE, "", ""},
        {"tcp://127.0.0.1:05000", AT_NONE, "", ""},
        {"tcp://127.0.0.1:-1", AT_NONE, "", ""},
        {"tcp://127.0.0.1:", AT_NONE, "", ""},
        {"tcp://127.0.0.1", AT_NONE, "", ""},
        {"tcp://:5000", AT_NONE, "", ""},
        {"tcp://127.0.0.1:50a0", AT_NONE, "", ""},
        {"tcp://127.0.0.1:http", AT_NONE, "", ""},
        {"tcp://localhost:5000", AT_NONE, "", ""},
        {"tcp://127.0.0.01:5000", AT_NONE, "", ""},
        {"tcp://127.0.0.255:5000", AT_NONE, "", ""},
        {"tcp://127.0.0.0:5000", AT_NONE, "", ""},
        {"tcp://256.0.0.1:5000", AT_NONE, "", ""},
        {"tcp://256.1.1.1:5000", AT_NONE, "", ""},
        {"tcp://127.0.0.1.1:5000", AT_NONE, "", ""},
        {"tcp://0.0.0.1:5000", AT_NONE, "", ""},
        {"tcp://127.0.0.1:5000 ", AT_NONE, "", ""},
        {" tcp://127.0.0.1:5000", AT_NONE, "", ""},
        {"tcp://127.0.0.1 :5000", AT_NONE, "", ""},
        {"tcp://127.0.0.1: 5000", AT_NONE, "", ""},
        {"tcp:// 127.0.0.1:5000", AT_NONE, "", ""},
        {"tcp://127.0.0:5000", AT_NONE, "", ""},
        {"TCP://127.0.0.1:5000", AT_NONE, "", ""},
        {"tcp:/127.0.0.1:5000", AT_NONE, "", ""},
        {"127.0.0.1:5000", AT_NONE, "", ""},
        {"tcp://", AT_NONE, "", ""},
        {"sock://", AT_SOCK, "", ""},
        {"sock:///tmp/router.addr", AT_SOCK, "/tmp/router.addr", ""},
        {"sock://a b", AT_SOCK, "a b", ""},
        {"sock://a\nb", AT_NONE, "", ""},
        {"udp://127.0.0.1:5000", AT_NONE, "", ""},
        {"", AT_NONE, "", ""},
    };
    return s_cases;
}

}  // namespace AddressGrammar
