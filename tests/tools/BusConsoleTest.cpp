#include "tools/bus/console/BusConsole.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/Log4.h"
#include "tests/LogLines.h"
#include "tests/WaitUntil.h"
#include "tests/tools/DescriptorsExhausted.h"
#include "tools/bus/BusPeer.h"
#include "tools/bus/BusRouter.h"
#include "tools/bus/TcpSocket.h"

namespace {

using namespace BrisvelBoard;
using namespace BrisvelBoard::Tools;

const char* const TOKEN = "00112233445566778899aabbccddeeff";

// A viewer of the live stream that reads only when told to.
class Viewer {
public:
    explicit Viewer(uint16_t port) {
        std::string error;
        m_socket = ConnectTcp(TcpAddress{"127.0.0.1", port}, error);
        EXPECT_TRUE(m_socket.IsValid()) << error;
        const std::string request =
            std::string("GET /events?token=") + TOKEN + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        EXPECT_TRUE(SendAll(m_socket.Get(), request.data(), request.size()));
        SetNonBlocking(m_socket.Get());
    }
    // Reads what is there until `text` has come (at most `ms`); everything read stays in Got().
    bool ReadUntil(const std::string& text, int ms = 5000) {
        return WaitUntil(
            [&] {
                char buffer[65536];
                size_t n = 0;
                while (ReceiveSome(m_socket.Get(), buffer, sizeof(buffer), n) && n > 0) {
                    m_got.append(buffer, n);
                }
                return m_got.find(text) != std::string::npos;
            },
            ms);
    }
    std::string& Got() { return m_got; }

private:
    FileDescriptor m_socket;
    std::string m_got;
};

Package Event(const std::string& from, const std::string& to, const std::string& action) {
    Parameter body;
    body.Set("Action", action);
    return BusPeer::MakeRequest(from, to, "Event", body, false);
}

// A viewer that stops reading holds up neither the router nor the console: every package is forwarded
// meanwhile, and when the viewer reads again it is told how many rows it missed.
TEST(BusConsoleTest, StalledViewerMissesRowsAndIsToldHowMany) {
    Log4::Level previous = Log4::Instance()->GetLevel();
    Log4::Instance()->SetLevel(Log4::LEVEL_ERROR);
    BusRouter router;
    BusConsole console(router);
    std::string error;
    ASSERT_TRUE(router.Start("tcp://127.0.0.1:0", error)) << error;
    ASSERT_TRUE(console.Start("127.0.0.1:0", TOKEN, error)) << error;
    const std::string url = console.Url();
    Viewer viewer(static_cast<uint16_t>(std::atoi(url.c_str() + url.rfind(':') + 1)));
    ASSERT_TRUE(viewer.ReadUntil("event: hello"));

    std::atomic<size_t> received{0};
    BusPeer a("A", [](BusPeer&, const Package&) {});
    BusPeer b("B", [&](BusPeer&, const Package& package) {
        if (package.GetReqType() == "Event") {
            ++received;
        }
    });
    ASSERT_TRUE(b.Connect(router.Address(), error)) << error;
    ASSERT_TRUE(a.Connect(router.Address(), error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return router.Peers().size() == 2; }, 5000));
    // Far more rows than the viewer's queue and the sockets' buffers hold.
    const size_t count = BusConsole::CONSOLE_VIEWER_BYTES / 100;
    for (size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(a.Send(Event("A", "B", "Flood")));
    }
    ASSERT_TRUE(WaitUntil([&] { return received.load() == count; }, 30000)) << received.load();

    // Read again: the rows that fitted, then the count of the missed ones with the next row.
    viewer.Got().clear();
    // The rows after it are missed too until the queue has room: one is sent at each look until one
    // comes.
    ASSERT_TRUE(WaitUntil(
        [&] {
            EXPECT_TRUE(a.Send(Event("A", "B", "AfterTheFlood")));
            return viewer.ReadUntil("AfterTheFlood", 50);
        },
        10000))
        << viewer.Got().size() << " bytes read: " << viewer.Got().substr(0, 300) << " ... "
        << viewer.Got().substr(viewer.Got().size() > 300 ? viewer.Got().size() - 300 : 0);
    const std::string& got = viewer.Got();
    const size_t missed = got.find("event: missed\ndata: {\"count\":");
    ASSERT_NE(missed, std::string::npos);
    const long nMissed = std::atol(got.c_str() + missed + 30);
    EXPECT_GT(nMissed, 0);
    EXPECT_LT(nMissed, static_cast<long>(count));
    EXPECT_LT(missed, got.find("AfterTheFlood"));
    console.Stop();
    router.Stop();
    Log4::Instance()->SetLevel(previous);
}

// At the process's descriptor limit a browser's connection cannot be taken: the console leaves its
// listener alone for a while instead of spinning on it (a few failures, not one per pass of a busy
// thread), says so once, and takes the connection when descriptors free up.
TEST(BusConsoleTest, AtTheDescriptorLimitPausesAcceptingAndAcceptsAgain) {
#ifdef TOOLS_TEST_SANITIZED
    GTEST_SKIP() << "UndefinedBehaviorSanitizer's memory probe needs a descriptor of its own";
#endif
    LogLines lines(Log4::LEVEL_INFO);
    BusRouter router;
    BusConsole console(router);
    std::string error;
    ASSERT_TRUE(router.Start("tcp://127.0.0.1:0", error)) << error;
    ASSERT_TRUE(console.Start("127.0.0.1:0", TOKEN, error)) << error;
    const std::string url = console.Url();
    const uint16_t port = static_cast<uint16_t>(std::atoi(url.c_str() + url.rfind(':') + 1));
    // A socket made while descriptors are left, connected once none is: the console cannot take it.
    const int waiting = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(waiting, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.Exhausted());
        ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
        ASSERT_TRUE(WaitUntil([&] { return console.AcceptFailures() >= 2; }, 5000));
        // A thread that spins on a ready listener fails thousands of times before this look.
        EXPECT_LT(console.AcceptFailures(), 20u);
        EXPECT_EQ(lines.CountContaining("bus-router: console: accept failed"), 1u);
    }
    // Descriptors are back: the waiting connection is taken and served.
    const std::string request = std::string("GET /?token=") + TOKEN + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(waiting, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    char buffer[16] = {};
    ASSERT_EQ(recv(waiting, buffer, 12, MSG_WAITALL), 12);
    EXPECT_EQ(std::string(buffer, 12), "HTTP/1.1 200");
    EXPECT_TRUE(WaitUntil([&] { return lines.Contains("console: accepting again"); }, 5000));
    close(waiting);
    console.Stop();
    router.Stop();
}

}  // namespace
