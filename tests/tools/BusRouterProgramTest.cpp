// The bus-router program (address file, signals, exit codes, where it listens) and the router at the
// process's descriptor limit: POSIX processes and resource limits.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tests/LogLines.h"
#include "tests/tools/BusRouterFixture.h"
#include "tests/tools/DescriptorsExhausted.h"
#include "tests/tools/ToolsTestSupport.h"

using namespace BrisvelBoard;
using namespace BrisvelBoard::Tools;
using namespace RouterTest;
using namespace ToolsTest;

namespace {

// The bus-router program: address file, signals, exit codes.
TEST(BusRouterProgram, WritesItsAddressFileServesAndRemovesItOnSigterm) {
    TempDir dir;
    std::string file = dir.File("router.address");
    ChildProcess router;
    std::string error;
    ASSERT_TRUE(StartProgram(router,
                             {TOOLS_TEST_ROUTER, "--listen", "tcp://127.0.0.1:0", "--address-file", file}, {},
                             dir.File("out"), error))
        << error;
    ASSERT_TRUE(WaitUntil([&] { return !ReadText(file).empty(); }, 10000)) << ReadText(dir.File("out"));
    std::string address = ReadText(file);
    ASSERT_EQ(address.back(), '\n');
    address.pop_back();
    TcpAddress parsed;
    ASSERT_TRUE(ParseTcpAddress(address, parsed, error)) << address;
    EXPECT_NE(parsed.nPort, 0);

    Inbox inbox;
    BusPeer a("A", nullptr);
    BusPeer b("B", [&](BusPeer&, const Package& p) {
        if (p.GetReqType() != "RegTrace") {
            inbox.Add(p);
        }
    });
    ASSERT_TRUE(b.Connect(address, error)) << error;
    ASSERT_TRUE(a.Connect(address, error)) << error;
    // B may not be named yet when A's first package arrives: retry until it is through.
    ASSERT_TRUE(WaitUntil(
        [&] {
            Parameter body;
            body.Set("Action", "Hello");
            a.Send(BusPeer::MakeRequest("A", "B", "Event", body, false));
            return inbox.WaitCount(1, 200);
        },
        5000));
    EXPECT_EQ(StopProgram(router, SIGTERM, 10000), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(BusRouterProgram, BadCommandLinesExitWithCodeTwo) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {TOOLS_TEST_ROUTER}, {TOOLS_TEST_ROUTER, "--listen"}, {TOOLS_TEST_ROUTER, "--bogus", "x"}}) {
        std::string output;
        EXPECT_EQ(RunProgram(args, output, 10000), 2) << output;
        EXPECT_NE(output.find("Try 'bus-router --help'"), std::string::npos) << output;
    }
    std::string output;
    EXPECT_EQ(RunProgram({TOOLS_TEST_ROUTER, "--listen", "tcp://nowhere:1"}, output, 10000), 1) << output;
}

// The bus has no authentication: a router listens beyond the loopback only when told.
struct ListenCase {
    const char* name;
    std::vector<std::string> args;  // after the program's path
    int nExit;                      // 0: it runs (and is stopped)
    const char* printed;            // the start of the address line it prints ("" when refused)
    const char* said;               // a part of its output
};

void PrintTo(const ListenCase& c, std::ostream* os) {
    *os << c.name;
}

class BusRouterListen : public ::testing::TestWithParam<ListenCase> {};

TEST_P(BusRouterListen, RefusesAnAddressBeyondTheLoopbackUnlessAllowed) {
    const ListenCase& c = GetParam();
    std::vector<std::string> args = {TOOLS_TEST_ROUTER};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.nExit != 0) {
        std::string output;
        EXPECT_EQ(RunProgram(args, output, 10000), c.nExit) << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        return;
    }
    TempDir dir;
    ChildProcess router;
    std::string error;
    ASSERT_TRUE(StartProgram(router, args, {}, dir.File("out"), error)) << error;
    std::string address;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The address line is the one that starts with it (log lines may name it too).
            std::istringstream out(ReadText(dir.File("out")));
            for (std::string line; std::getline(out, line);) {
                if (line.rfind("tcp://", 0) == 0 && !out.eof()) {
                    address = line;
                    return true;
                }
            }
            return false;
        },
        10000))
        << ReadText(dir.File("out"));
    EXPECT_EQ(address.rfind(c.printed, 0), 0u) << address;
    EXPECT_NE(ReadText(dir.File("out")).find(c.said), std::string::npos) << ReadText(dir.File("out"));
    // It serves where it said, through the loopback as well.
    BusPeer a("A", nullptr);
    ASSERT_TRUE(a.Connect(address, error)) << error;
    EXPECT_EQ(StopProgram(router, SIGTERM, 10000), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusRouterListen,
    ::testing::Values(ListenCase{"EveryInterface", {"--listen", "tcp://0.0.0.0:0"}, 2, "", "--allow-remote"},
                      ListenCase{"AnotherHost", {"--listen", "tcp://192.0.2.2:0"}, 2, "", "--allow-remote"},
                      ListenCase{"EveryInterfaceAllowed",
                                 {"--listen", "tcp://0.0.0.0:0", "--allow-remote"},
                                 0,
                                 "tcp://0.0.0.0:",
                                 "warning: listening on tcp://0.0.0.0:"},
                      ListenCase{"AnyLoopback", {"--listen", "tcp://127.0.0.2:0"}, 0, "tcp://127.0.0.2:", ""},
                      // The console is loopback only, --allow-remote or not.
                      ListenCase{
                          "ConsoleBeyondTheLoopback",
                          {"--listen", "tcp://127.0.0.1:0", "--console", "0.0.0.0:0", "--allow-remote"},
                          2,
                          "",
                          "the console listens on a loopback address only"},
                      ListenCase{"ConsoleOnTheLoopback",
                                 {"--listen", "tcp://127.0.0.1:0", "--console", "127.0.0.1:0"},
                                 0,
                                 "tcp://127.0.0.1:",
                                 "\nconsole http://127.0.0.1:"}),
    [](const ::testing::TestParamInfo<ListenCase>& info) { return std::string(info.param.name); });

TEST_F(BusRouterTest, AtTheDescriptorLimitPausesAcceptingServesThePeersAndAcceptsAgain) {
#ifdef TOOLS_TEST_SANITIZED
    // With no descriptor left, its check of an object's type cannot open its pipe and reports the object
    // as broken; the plain and the ThreadSanitizer builds run this test.
    GTEST_SKIP() << "UndefinedBehaviorSanitizer's memory probe needs a descriptor of its own";
#endif
    LogLines lines(Log4::LEVEL_WARN);
    BusPeer& a = AddPeer("A");
    AddPeer("B");
    const size_t connected = CountRecords(BusRecord::Kind::Connected);
    // Sockets made while descriptors are left, connected once none is: the router cannot take them.
    std::vector<int> waiting;
    for (int i = 0; i < 5; ++i) {
        waiting.push_back(socket(AF_INET, SOCK_STREAM, 0));
        ASSERT_GE(waiting.back(), 0);
    }
    TcpAddress address;
    std::string error;
    ASSERT_TRUE(ParseTcpAddress(m_router.Address(), address, error));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(address.nPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        DescriptorsExhausted exhausted;
        ASSERT_TRUE(exhausted.Exhausted());
        for (int fd : waiting) {
            ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0) << strerror(errno);
        }
        ASSERT_TRUE(WaitUntil([&] { return m_router.GetCounters().nAcceptFailures >= 3; }, 5000));
        // One line for the episode, however often it tried, and the connected peers are served.
        EXPECT_EQ(m_router.GetCounters().nAcceptPauses, 1u);
        EXPECT_EQ(lines.CountContaining("bus-router: accept failed"), 1u);
        ASSERT_TRUE(a.Send(Event("A", "B", "Meanwhile")));
        EXPECT_TRUE(m_inbox["B"].WaitCount(1));
    }
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Connected) == connected + 5; }, 5000));
    EXPECT_TRUE(lines.Contains("accepting again"));
    for (int fd : waiting) {
        close(fd);
    }
}

// What the router buffers for all its peers together stays under its bound.
}  // namespace
