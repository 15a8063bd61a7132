/*
 * Finds a free TCP port by binding a socket to loopback port 0, reading back the number the system
 * chose and closing the socket. A failed step yields 0. The port is not reserved after the return.
 */
#include "platform/LocalPort.h"

#include "platform/win32/WindowsHeaders.h"

namespace BrisvelBoard {
namespace Platform {

int FindFreeLocalPort() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return 0;
    }
    int port = 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            int len = sizeof(addr);
            if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
                port = ntohs(addr.sin_port);
            }
        }
        closesocket(s);
    }
    // Balances the successful WSAStartup above, since Winsock counts these calls per process.
    WSACleanup();
    return port;
}

}  // namespace Platform
}  // namespace BrisvelBoard
