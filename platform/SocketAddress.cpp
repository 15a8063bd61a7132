// The address helpers of platform/Socket.h, the same for both backends: only the header that declares
// inet_pton, htons and ntohs differs.

#include "platform/Socket.h"

#if defined(_WIN32)
#include "platform/win32/WindowsHeaders.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace BrisvelBoard {
namespace Platform {

bool MakeSocketAddress(const std::string& host, uint16_t port, SocketAddressV4& address) {
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1) {
        return false;
    }
    address.nAddress = addr.s_addr;
    address.nPort = htons(port);
    return true;
}

uint16_t PortOf(const SocketAddressV4& address) {
    return ntohs(address.nPort);
}

}  // namespace Platform
}  // namespace BrisvelBoard
