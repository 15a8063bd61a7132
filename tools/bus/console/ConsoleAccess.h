#pragma once

#include <string>

namespace BrisvelBoard {
namespace Tools {

// Who may use the console: a request must name this host's loopback in its Host header (so that a page
// of another site, reaching 127.0.0.1 through a name it controls, is refused) and carry the token the
// router printed at start (so that another page in the same browser cannot drive the bus).

// Whether a Host header value names a loopback host: "localhost", "127.x.y.z" or "[::1]", with or
// without a port. An empty value is no loopback name.
bool IsLoopbackHost(const std::string& host);

// The value of `name` in a request target's query ("/events?token=abc&x=1" -> "abc" for "token"); ""
// when it has none.
std::string QueryValue(const std::string& target, const std::string& name);

// The path of a request target, without its query.
std::string TargetPath(const std::string& target);

// Whether `given` is the token, compared in a time that does not tell how much of it matched. An empty
// token matches nothing.
bool TokenMatches(const std::string& given, const std::string& token);

// A new token: 32 hexadecimal digits from the system's cryptographic random source. False when the
// source fails.
bool MakeConsoleToken(std::string& token);

}  // namespace Tools
}  // namespace BrisvelBoard
