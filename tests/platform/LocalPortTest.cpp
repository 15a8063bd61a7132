// The contract of the platform's free local port (platform/LocalPort.h), both backends.

#include <gtest/gtest.h>

#include "platform/LocalPort.h"
#include "tests/transport/TestSockets.h"

namespace Platform = BrisvelBoard::Platform;
using namespace TransportTest;

namespace {

// The port it names is one a listener can take at once, on 127.0.0.1.
TEST(LocalPort, ThePortFoundCanBeBoundAndListenedOn) {
    for (int i = 0; i < 20; ++i) {
        const int port = Platform::FindFreeLocalPort();
        ASSERT_GT(port, 0);
        ASSERT_LE(port, 65535);
        const int fd = NewTcpSocket();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(BindLoopback(fd, port), port) << "port " << port << " was not free";
        EXPECT_EQ(listen(fd, 1), 0);
        CloseFd(fd);
    }
}

}  // namespace
