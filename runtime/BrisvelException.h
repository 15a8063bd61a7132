#pragma once

#include <stdexcept>
#include <string>

namespace BrisvelBoard {

// The framework's exception; its text is what a catching site logs. Thread loops, the request
// dispatch and the send operations catch it.
class BrisvelException : public std::logic_error {
public:
    explicit BrisvelException(const std::string& what) : std::logic_error(what) {}
};

}  // namespace BrisvelBoard
