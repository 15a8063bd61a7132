// Non-blocking sockets and their readiness: what a thread that waits on many sockets relies on.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/Event.h"
#include "platform/ReadySocket.h"
#include "platform/SocketPoller.h"

using namespace BrisvelBoard::Platform;

namespace {

constexpr uint64_t KEY_LISTENER = 7;
constexpr uint64_t KEY_ACCEPTED = 8;
constexpr uint32_t WAIT_MS = 5000;

// A poller, a listener on a free loopback port, a client connected to it and the accepted end.
class SocketPollerTest : public ::testing::Test {
protected:
    void SetUp() override {
        int error = 0;
        m_poller = SocketPoller::Create(error);
        ASSERT_NE(m_poller, nullptr) << error;
        SocketAddressV4 any{};
        ASSERT_TRUE(MakeSocketAddress("127.0.0.1", 0, any));
        m_listener = ReadySocket::Listen(any, 8, error);
        ASSERT_TRUE(m_listener.IsValid()) << error;
        ASSERT_TRUE(m_listener.LocalAddress(m_address));
        ASSERT_NE(PortOf(m_address), 0);
        ASSERT_TRUE(m_poller->Add(m_listener.Get(), KEY_LISTENER, POLL_READABLE));
    }

    // Waits up to `milliseconds` for the first event of `key`; its events, or 0 when none came.
    uint32_t WaitFor(uint64_t key, uint32_t milliseconds = WAIT_MS) {
        PollEvent events[8];
        for (int round = 0; round < 50; ++round) {
            int count = m_poller->Wait(events, 8, milliseconds / 50);
            EXPECT_GE(count, 0);
            for (int i = 0; i < count; ++i) {
                if (events[i].nKey == key) {
                    return events[i].nEvents;
                }
            }
        }
        return 0;
    }

    void Connect() {
        int error = 0;
        m_client = ReadySocket::Connect(m_address, error);
        ASSERT_TRUE(m_client.IsValid()) << error;
        ASSERT_NE(WaitFor(KEY_LISTENER) & POLL_READABLE, 0u);
        m_accepted = m_listener.Accept(error);
        ASSERT_TRUE(m_accepted.IsValid()) << error;
        ASSERT_TRUE(m_poller->Add(m_accepted.Get(), KEY_ACCEPTED, POLL_READABLE));
    }

    std::unique_ptr<SocketPoller> m_poller;
    ReadySocket m_listener;
    SocketAddressV4 m_address{};
    ReadySocket m_client;
    ReadySocket m_accepted;
};

TEST_F(SocketPollerTest, AcceptWithNobodyWaitingWouldBlock) {
    int error = 0;
    ReadySocket none = m_listener.Accept(error);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(error, ERR_WSA_EWOULDBLOCK);
}

TEST_F(SocketPollerTest, ReceiveWouldBlockThenReportsTheBytesThenTheClose) {
    Connect();
    char buffer[64];
    size_t received = 99;
    EXPECT_EQ(m_accepted.Receive(buffer, sizeof(buffer), received), ERR_WSA_EWOULDBLOCK);
    EXPECT_EQ(received, 0u);

    size_t sent = 0;
    ASSERT_EQ(m_client.Send("hello", 5, sent), ERR_SUCCESS);
    ASSERT_EQ(sent, 5u);
    ASSERT_NE(WaitFor(KEY_ACCEPTED) & POLL_READABLE, 0u);
    ASSERT_EQ(m_accepted.Receive(buffer, sizeof(buffer), received), ERR_SUCCESS);
    EXPECT_EQ(std::string(buffer, received), "hello");

    m_client.Close();
    ASSERT_NE(WaitFor(KEY_ACCEPTED) & (POLL_READABLE | POLL_HANGUP), 0u);
    ASSERT_EQ(m_accepted.Receive(buffer, sizeof(buffer), received), ERR_SUCCESS);
    EXPECT_EQ(received, 0u) << "an orderly close reads as 0 bytes";
}

TEST_F(SocketPollerTest, ReadinessIsReportedForAsLongAsItLasts) {
    Connect();
    size_t sent = 0;
    ASSERT_EQ(m_client.Send("x", 1, sent), ERR_SUCCESS);
    ASSERT_NE(WaitFor(KEY_ACCEPTED) & POLL_READABLE, 0u);
    // Not read: reported again.
    EXPECT_NE(WaitFor(KEY_ACCEPTED) & POLL_READABLE, 0u);
}

TEST_F(SocketPollerTest, ModifyAndRemoveChangeWhatIsReported) {
    Connect();
    // Writable once asked for; nothing to read yet.
    ASSERT_TRUE(m_poller->Modify(m_accepted.Get(), KEY_ACCEPTED, POLL_WRITABLE));
    uint32_t events = WaitFor(KEY_ACCEPTED);
    EXPECT_NE(events & POLL_WRITABLE, 0u);
    EXPECT_EQ(events & POLL_READABLE, 0u);
    // Watched for nothing: bytes that arrive are not reported.
    ASSERT_TRUE(m_poller->Modify(m_accepted.Get(), KEY_ACCEPTED, 0));
    size_t sent = 0;
    ASSERT_EQ(m_client.Send("y", 1, sent), ERR_SUCCESS);
    PollEvent got[8];
    int count = m_poller->Wait(got, 8, 200);
    ASSERT_GE(count, 0);
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(got[i].nKey, KEY_ACCEPTED);
    }
    ASSERT_TRUE(m_poller->Modify(m_accepted.Get(), KEY_ACCEPTED, POLL_READABLE));
    EXPECT_NE(WaitFor(KEY_ACCEPTED) & POLL_READABLE, 0u);
    ASSERT_TRUE(m_poller->Remove(m_accepted.Get()));
    EXPECT_EQ(WaitFor(KEY_ACCEPTED, 250), 0u);
    EXPECT_FALSE(m_poller->Remove(m_accepted.Get())) << "removed twice";
}

TEST_F(SocketPollerTest, WakeEndsAWaitFromAnotherThreadAndBeforeIt) {
    // Before: the next wait ends at once, with no event.
    m_poller->Wake();
    m_poller->Wake();
    PollEvent events[4];
    EXPECT_EQ(m_poller->Wait(events, 4, WAIT_INFINITE), 0);
    // During: a waiter with no limit comes back.
    std::atomic<bool> bBack{false};
    std::thread waiter([&] {
        PollEvent inner[4];
        m_poller->Wait(inner, 4, WAIT_INFINITE);
        bBack.store(true);
    });
    m_poller->Wake();
    waiter.join();
    EXPECT_TRUE(bBack.load());
}

TEST(ReadySocketAddress, LoopbackIsTheWholeOf127) {
    struct Case {
        const char* host;
        bool bLoopback;
    };
    for (const Case& c : std::vector<Case>{{"127.0.0.1", true},
                                           {"127.255.0.9", true},
                                           {"0.0.0.0", false},
                                           {"192.0.2.2", false},
                                           {"128.0.0.1", false}}) {
        SocketAddressV4 address{};
        ASSERT_TRUE(MakeSocketAddress(c.host, 1, address)) << c.host;
        EXPECT_EQ(IsLoopbackAddress(address), c.bLoopback) << c.host;
        EXPECT_EQ(AddressText(address), c.host);
    }
}

}  // namespace
