// The channel on its own: address grammar, address files, names, ids and the receive queue.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/ErrorCodes.h"
#include "platform/Socket.h"
#include "runtime/Package.h"
#include "tests/TestClocks.h"
#include "tests/transport/AddressCases.h"
#include "tests/transport/TransportTestSupport.h"
#include "transport/TransChannelPrivate.h"
#include "transport/TransContextPrivate.h"

using namespace BrisvelBoard;
using namespace TransportTest;

namespace {

using AddressGrammar::AddressCase;

class AddressTable : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressTable, ParsesOnlyTheWholeGrammar) {
    const AddressCase& c = GetParam();
    AddressInfo info = TransChannelPrivate::ParseAddress(c.text);
    EXPECT_EQ(info.type, c.type) << c.text;
    EXPECT_EQ(info.value1, c.value1) << c.text;
    EXPECT_EQ(info.value2, c.value2) << c.text;
}

// Each row becomes a test of its own, numbered by its position from 0, so inserting a row shifts
// the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Forms, AddressTable, ::testing::ValuesIn(AddressGrammar::AddressCases()));

// The process id keeps test runs going on at the same time from sharing a file.
std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "/brisvel_" + std::to_string(getpid()) + "_" + name;
}

// Replaces the old content; the stream's destructor flushes and closes the file before the caller
// reads it back.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

TEST(AddressFile, FirstWordOrNothing) {
    const std::string path = TempPath("address");
    // A leftover file would turn the missing-file case below into a read of old text.
    std::remove(path.c_str());
    EXPECT_EQ(TransChannelPrivate::ReadAddressFile(path), "");
    WriteFile(path, "");
    EXPECT_EQ(TransChannelPrivate::ReadAddressFile(path), "");
    // Leading blanks and the line break are skipped, and the word ends at the next space.
    WriteFile(path, "  \n tcp://127.0.0.1:6000 and more words\nnext line");
    EXPECT_EQ(TransChannelPrivate::ReadAddressFile(path), "tcp://127.0.0.1:6000");
    WriteFile(path, "sock:///elsewhere");
    EXPECT_EQ(TransChannelPrivate::ReadAddressFile(path), "sock:///elsewhere");
    std::remove(path.c_str());
}

// A channel that never connects (its context has no port), for the parts that need no socket.
struct LoneChannel : public ::testing::Test {
    // Declared first because the context and the channel hold its address: members are destroyed
    // in reverse order, so the flag outlives both.
    std::atomic<bool> stop{false};
    TransContextPrivate context{&stop};
    TransChannelPrivate channel{&context, &stop};
};

TEST_F(LoneChannel, NamesAreAddedOnce) {
    channel.AddChannelName("Router");
    EXPECT_EQ(channel.Names(), "Router");
    channel.AddChannelName("Router");
    EXPECT_EQ(channel.Names(), "Router");
    channel.AddChannelName("Other");
    // "Rout" is the start of "Router" but a name of its own; a plain substring search in the
    // joined names would wrongly drop it.
    channel.AddChannelName("Rout");
    channel.AddChannelName("Other");
    EXPECT_EQ(channel.Names(), "Router|Other|Rout");
}

// Ids are compared with the fixture channel's own, so the test does not depend on where the count
// stood when it began.
TEST_F(LoneChannel, IdsCountUpAcrossChannels) {
    TransChannelPrivate second(&context, &stop);
    TransChannelPrivate third(&context, &stop);
    EXPECT_EQ(second.GetId(), channel.GetId() + 1);
    EXPECT_EQ(third.GetId(), channel.GetId() + 2);
    EXPECT_GE(channel.GetId(), 1);
}

// Only the lower bound is checked, a little under half a second, so a slow machine cannot fail it.
TEST_F(LoneChannel, EmptyQueueWaitsAboutHalfASecond) {
    std::string payload;
    auto start = Clock::now();
    EXPECT_FALSE(channel.PopRecvData(payload));
    EXPECT_GE(MsSince(start), 450);
}

TEST_F(LoneChannel, QueuedPayloadsComeInOrderWithoutWaiting) {
    channel.PushRecvData("one");
    // The explicit length 3 is needed: built from the literal alone, the string would end at the
    // zero byte and hold just "t".
    channel.PushRecvData(std::string("t\0o", 3));
    std::string payload;
    auto start = Clock::now();
    ASSERT_TRUE(channel.PopRecvData(payload));
    EXPECT_EQ(payload, "one");
    ASSERT_TRUE(channel.PopRecvData(payload));
    EXPECT_EQ(payload, std::string("t\0o", 3));  // kept whole, with its length
    EXPECT_LT(MsSince(start), 100);
}

TEST_F(LoneChannel, PayloadQueuedDuringTheWaitWakesIt) {
    WatchedClock clock;
    std::thread pusher([&] {
        // Without this the push could come before the receive, and the test would pass without any
        // wait having been woken.
        clock.AwaitWaiters(400, 500, 1);  // the receiver found the queue empty and waits
        channel.PushRecvData("late");
    });
    std::string payload;
    auto start = Clock::now();
    // Not an ASSERT: returning early would destroy the joinable thread and terminate the program.
    // The 400 ms limit below tells a wake-up from a wait that ran its full time.
    EXPECT_TRUE(channel.PopRecvData(payload));
    EXPECT_LT(MsSince(start), 400);
    EXPECT_EQ(payload, "late");
    pusher.join();
}

// Covers both sides of Close: a receive already waiting is woken with false, and a later one
// returns false without starting a wait.
TEST_F(LoneChannel, AfterCloseReceiveReturnsAtOnce) {
    WatchedClock clock;
    std::thread waiter([&] {
        std::string payload;
        auto start = Clock::now();
        EXPECT_FALSE(channel.PopRecvData(payload));
        EXPECT_LT(MsSince(start), 400);
    });
    clock.AwaitWaiters(400, 500, 1);  // the receiver waits
    channel.Close();
    waiter.join();
    std::string payload;
    auto start = Clock::now();
    EXPECT_FALSE(channel.PopRecvData(payload));
    EXPECT_LT(MsSince(start), 100);
}

TEST(ChannelSend, UnconnectedSendFailsAndIsLogged) {
    LogLines log;
    std::atomic<bool> stop{false};
    TransContextPrivate context(&stop);
    // The port must exist before the channel is made, since a channel constructed without one has
    // no socket.
    ASSERT_TRUE(context.DoCreateIoCompletionPort());
    {
        TransChannelPrivate channel(&context, &stop);
        ASSERT_NE(channel.SocketHandle(), Platform::NO_SOCKET);
        // A complete frame of four bytes: a line feed, the length 1, a line feed and the one-byte
        // payload. The refused send must leave nothing pending.
        EXPECT_FALSE(channel.DoSend("\n1\nx", 4));
        EXPECT_EQ(channel.PendingSends(), 0u);
    }
    EXPECT_TRUE(log.Contains("WSASend() failed: " + std::to_string(Platform::ERR_WSA_ENOTCONN)));
    stop = true;
}

// The occupant listens on a port the channel is then told to bind. The inner scope ends the
// channel before its context.
TEST(ChannelBind, PortInUseIsReplacedByAnotherFromTheAllocator) {
    std::atomic<bool> stop{false};
    TransContextPrivate context(&stop);
    ASSERT_TRUE(context.DoCreateIoCompletionPort());
    TestRouter occupant;
    ASSERT_TRUE(occupant.Listen());
    {
        TransChannelPrivate channel(&context, &stop);
        int port = occupant.Port();
        // The port is passed by reference: it goes in as the occupied one and comes back as the
        // one bound, which the socket's own local address confirms below.
        channel.BindLocalPort(channel.SocketHandle(), port);
        EXPECT_NE(port, occupant.Port());
        Platform::SocketAddressV4 local{};
        ASSERT_TRUE(Platform::GetLocalAddress(channel.SocketHandle(), local));
        EXPECT_EQ(Platform::PortOf(local), port);
    }
    stop = true;
}

TEST(TransportHandles, WithoutAnImplementationEveryOperationAnswersAtOnce) {
    TransChannel channel;
    Package package;
    package.Set("Sender", "Test");
    auto start = Clock::now();
    EXPECT_FALSE(channel.Send(package));
    EXPECT_TRUE(channel.Recv().IsEmpty());
    // Well below the half second a real channel waits on an empty queue, so a receive that waited
    // would show.
    EXPECT_LT(MsSince(start), 100);

    TransContext context(std::unique_ptr<TransContextImpl>{});
    EXPECT_FALSE(context.Initialize("Test", [](const char*) { return std::string("\n2\n{}"); }));
    EXPECT_EQ(context.ConnectChannel("tcp://127.0.0.1:5000", "Test_Router"), nullptr);
    auto other = std::make_shared<TransChannel>();
    context.SetDefaultChannel(other);
    // `other` is still alive here, so the null result means the handle stored nothing, not that a
    // weak reference expired.
    EXPECT_EQ(context.GetDefaultChannel(), nullptr);
}

TEST(TransportHandles, DefaultChannelIsHeldWeakly) {
    std::atomic<bool> stop{false};
    TransContextPrivate context(&stop);
    EXPECT_EQ(context.GetDefaultChannel(), nullptr);
    auto channel = std::make_shared<TransChannel>();
    context.SetDefaultChannel(channel);
    EXPECT_EQ(context.GetDefaultChannel(), channel);
    // Drops the last strong reference; had the context kept one of its own, the next call would
    // still return the channel.
    channel.reset();
    EXPECT_EQ(context.GetDefaultChannel(), nullptr);
    stop = true;
}

// The expected count is half the processors, rounded down, but at least 2: 3 gives 1 and is raised
// to 2, while 7 gives 3.
TEST(WorkerCount, TwoBelowFourProcessorsElseHalf) {
    const std::vector<std::pair<int, int>> table = {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2},
                                                    {6, 3}, {7, 3}, {8, 4}, {16, 8}};
    for (const auto& row : table) {
        EXPECT_EQ(TransContextPrivate::WorkerCountFor(row.first), row.second) << row.first << " processors";
    }
}

}  // namespace
