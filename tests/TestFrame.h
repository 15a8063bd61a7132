#pragma once

#include <string>

// A frame of the bus written out by hand: "\n", the payload's byte count in decimal, "\n", then the
// payload. It stays apart from the product's writer (Package::ToPacket), so that the tests check the
// readers, and the writer itself, against the rule and not against the code they test.
inline std::string Frame(const std::string& payload) {
    return "\n" + std::to_string(payload.size()) + "\n" + payload;
}
