#pragma once

// The address of a channel's peer, as the host gives it to the plug-in:
//   tcp://IPV4:PORT  IPV4 exactly 0.0.0.0 (meaning 127.0.0.1), or four decimal numbers without leading
//                    zeros, the first 1-255, the second and third 0-255, the fourth 1-254; PORT a decimal
//                    number 1-65535 without leading zeros
//   sock://FILE      FILE (any text without line breaks, possibly empty) names a file whose first word
//                    is a tcp address; the channel reads it afresh on every attempt
// The whole text must match; anything else is no address. The channel's Connect and projector-host's
// command line both read addresses with ParseChannelAddress, so they accept the same texts.

#include <cstdint>
#include <string>

namespace BrisvelBoard {

// Address kinds.
constexpr int32_t AT_NONE = 0;
constexpr int32_t AT_TCP = 1;
constexpr int32_t AT_SOCK = 2;

struct AddressInfo {
    int32_t type = AT_NONE;
    std::string value1;  // tcp: the IPv4 text; sock: the file path
    std::string value2;  // tcp: the port text; sock: empty
};

// The kind and parts of `text`; kind AT_NONE with empty values when it is no address.
AddressInfo ParseChannelAddress(const std::string& text);

}  // namespace BrisvelBoard
