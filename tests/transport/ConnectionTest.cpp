// Channels of a real context against the test router over loopback TCP: registration, reconnection,
// framing on the wire, the stop flag and teardown.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/ErrorCodes.h"
#include "platform/Socket.h"
#include "runtime/Package.h"
#include "tests/transport/TransportTestSupport.h"
#include "tests/win32/WineCheck.h"
#include "transport/TransChannelPrivate.h"
#include "transport/TransContextPrivate.h"

using namespace BrisvelBoard;
using namespace TransportTest;

namespace {

// Reconnection is paced at one second: every wait for a connection allows for that and some slack.
constexpr int CONNECT_WAIT_MS = 3000;

std::string Registration(int n) {
    return "{\"Register\":" + std::to_string(n) + "}";
}

// True when every text occurs in `lines`, each in a later line than the one before it.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& text : texts) {
        while (at < lines.size() && lines[at].find(text) == std::string::npos) {
            ++at;
        }
        if (at == lines.size()) {
            ADD_FAILURE() << "not found in order: " << text;
            return false;
        }
        ++at;
    }
    return true;
}

struct ContextFixture : public ::testing::Test {
    LogLines log;  // first: outlives every thread of the context
    TestRouter router;
    std::atomic<bool> stop{false};
    std::atomic<int> registrations{0};
    std::unique_ptr<TransContextPrivate> context;

    void SetUp() override {
        context = std::make_unique<TransContextPrivate>(&stop);
        context->Initialize("Test", [this](const char* name) {
            EXPECT_EQ(name, nullptr);
            return Frame(Registration(++registrations));
        });
    }
    void TearDown() override {
        stop = true;
        context.reset();
        EXPECT_FALSE(log.Contains("in flight while completion workers run"))
            << "a channel went before the workers that deliver its completions";
    }

    static TransChannelPrivate* Impl(const std::shared_ptr<TransChannel>& channel) {
        return static_cast<TransChannelPrivate*>(channel->Impl());
    }
    static std::string Pop(const std::shared_ptr<TransChannel>& channel) {
        std::string payload;
        Impl(channel)->PopRecvData(payload);
        return payload;
    }
    static int LocalPort(const std::shared_ptr<TransChannel>& channel) {
        Platform::SocketAddressV4 address{};
        if (!Platform::GetLocalAddress(Impl(channel)->SocketHandle(), address)) {
            return 0;
        }
        return Platform::PortOf(address);
    }
    // The log line of a connect request refused by the peer's system.
    static constexpr const char* REFUSED =
        "Connect error: return=0|SockAlive=0|BytesTransfered=0|LastErr=1225";
    // A channel to a port of the router that refuses connections until the router listens on it
    // (nobody else takes it meanwhile), once its first request was refused.
    void ConnectRefused(int& port, std::shared_ptr<TransChannel>& channel) {
        port = router.Reserve();
        ASSERT_NE(port, 0);
        const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
        channel = context->ConnectChannel(address.c_str(), "Test_Router");
        ASSERT_TRUE(channel);
        ASSERT_TRUE(log.AwaitContaining(REFUSED, 1, CONNECT_WAIT_MS));
    }
    std::string Label(const std::shared_ptr<TransChannel>& channel, const std::string& address) {
        return "Test_Router(" + std::to_string(channel->Impl()->GetId()) + ")(" + address + ")";
    }
};

enum class ReceiveMode { Posted, Owner };

// The channel's two ways of receiving: receives posted and completed by the workers, and the
// owner's thread receiving from the socket itself (ReceiveOnOwnerThread), as the processor's
// receiving thread does. In the owner's way a thread stands for that receiving thread: it calls
// PopRecvData without end (a lost connection is found there) and hands the payloads to the test.
struct ReceiveModeFixture : public ContextFixture, public ::testing::WithParamInterface<ReceiveMode> {
    std::thread owner;
    std::atomic<bool> ownerStop{false};
    std::atomic<int> bytesTold{0};  // the owner was told that bytes came
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> payloads;

    bool Owner() const { return GetParam() == ReceiveMode::Owner; }
    void StartReceiving(const std::shared_ptr<TransChannel>& channel) {
        if (!Owner()) {
            return;
        }
        owner = std::thread([this, channel] {
            const std::thread::id self = std::this_thread::get_id();
            Impl(channel)->ReceiveOnOwnerThread([this, self] {
                EXPECT_EQ(std::this_thread::get_id(), self) << "told of bytes on another thread";
                ++bytesTold;
            });
            while (!ownerStop) {
                std::string payload;
                if (Impl(channel)->PopRecvData(payload)) {
                    std::lock_guard<std::mutex> lock(mutex);
                    payloads.push_back(std::move(payload));
                    arrived.notify_all();
                }
            }
        });
    }
    // The next payload, "" when none came in time.
    std::string Pop(const std::shared_ptr<TransChannel>& channel) {
        if (!Owner()) {
            return ContextFixture::Pop(channel);
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::milliseconds(CONNECT_WAIT_MS),
                              [&] { return !payloads.empty(); })) {
            return "";
        }
        std::string payload = std::move(payloads.front());
        payloads.pop_front();
        return payload;
    }
    // In the owner's way, the socket's receives end up with the owner (the first may still be
    // posted when the owner starts: it hands them over when it completes).
    void ExpectReceivedByTheOwner(const std::shared_ptr<TransChannel>& channel) {
        if (Owner()) {
            EXPECT_TRUE(WaitUntil([&] { return Impl(channel)->ReceivesAsOwner(); }, CONNECT_WAIT_MS))
                << "the socket's receives were never handed to the owner";
        }
    }
    void TearDown() override {
        // The context's end closes the channel: a receive of the owner's that waits on the socket
        // ends at once.
        ownerStop = true;
        stop = true;
        context.reset();
        if (owner.joinable()) {
            owner.join();
        }
        ContextFixture::TearDown();
    }
};

TEST_P(ReceiveModeFixture, RegistersOnEveryConnectionAndReconnectsAfterTheRouterCloses) {
    ASSERT_TRUE(router.Listen());
    auto channel = context->ConnectChannel(router.Address().c_str(), "Test_Router");
    ASSERT_TRUE(channel);
    StartReceiving(channel);
    ASSERT_TRUE(router.WaitFrames(0, 1, CONNECT_WAIT_MS));
    EXPECT_EQ(router.Frames(0)[0], Registration(1));
    ASSERT_TRUE(log.AwaitContaining("Channel " + Label(channel, router.Address()) + " connected.", 1,
                                    CONNECT_WAIT_MS));

    // Sending: the router reads exactly the frame of the package's JSON text.
    Package request;
    request.Set("Sender", "Test");
    request.Set("Action", "Ping");
    ASSERT_TRUE(channel->Send(request));
    ASSERT_TRUE(router.WaitFrames(0, 2, CONNECT_WAIT_MS));
    EXPECT_EQ(router.Frames(0)[1], request.ToString());
    EXPECT_FALSE(router.Fault(0));

    // Receiving: a Package carrying the channel's id (the owner's thread takes the payload).
    Package answer;
    answer.Set("Receiver", "Test");
    ASSERT_TRUE(router.Send(0, Frame(answer.ToString())));
    if (Owner()) {
        EXPECT_EQ(Pop(channel), answer.ToString());
        ExpectReceivedByTheOwner(channel);
    } else {
        Package got = channel->Recv();
        EXPECT_EQ(got.GetReceiver(), "Test");
        EXPECT_EQ(got.ChannelId(), channel->Impl()->GetId());
    }

    // The connection ends in the middle of a frame: the cut frame must not swallow what comes next.
    const int firstPort = router.PeerPort(0);
    ASSERT_TRUE(router.Send(0, "\n20\nabc"));
    router.CloseConnection(0);  // an orderly close: the cut frame arrives before the end
    ASSERT_TRUE(log.AwaitContaining("Client Channel " + Label(channel, router.Address()) + " disconnected.",
                                    1, CONNECT_WAIT_MS));
    ASSERT_TRUE(router.WaitFrames(1, 1, CONNECT_WAIT_MS));
    EXPECT_EQ(router.Frames(1)[0], Registration(2));  // fresh connect data
    EXPECT_NE(router.PeerPort(1), firstPort);         // a new socket on a new local port
    ASSERT_TRUE(log.AwaitContaining(" connected.", 2, CONNECT_WAIT_MS));
    EXPECT_TRUE(log.Contains("Discarded packet data: \\n20\\nabc"));  // escaped: one line

    ASSERT_TRUE(router.Send(1, Frame("hello")));
    EXPECT_EQ(Pop(channel), "hello");
    ExpectReceivedByTheOwner(channel);
}

TEST_P(ReceiveModeFixture, OrderlyCloseIsARecvErrorThenANewSocketAndConnectLoop) {
    ASSERT_TRUE(router.Listen());
    auto channel = context->ConnectChannel(router.Address().c_str(), "Test_Router");
    StartReceiving(channel);
    ASSERT_TRUE(router.WaitFrames(0, 1, CONNECT_WAIT_MS));
    ASSERT_TRUE(log.AwaitContaining(" connected.", 1, CONNECT_WAIT_MS));
    const Platform::SocketHandle before = Impl(channel)->SocketHandle();

    router.CloseConnection(0);
    ASSERT_TRUE(log.AwaitContaining("Client Channel ", 1, CONNECT_WAIT_MS));
    ASSERT_TRUE(log.AwaitContaining("Create Thread: id=", 2, CONNECT_WAIT_MS));
    const Platform::SocketHandle after = Impl(channel)->SocketHandle();
    EXPECT_NE(after, before);
    EXPECT_TRUE(log.Contains("|BytesTransfered=0|LastErr="));  // the zero-byte receive of the close
    EXPECT_TRUE(InOrder(log.Texts(), {"Recv socket error: return=1|SockAlive=",
                                      "Socket=" + std::to_string(before) + "|status=False",
                                      "Client Channel " + Label(channel, router.Address()) + " disconnected.",
                                      "Socket=" + std::to_string(after) + "|AssignPort=",
                                      "socket=" + std::to_string(after) + "|addr=" + router.Address()}));
    ASSERT_TRUE(router.WaitFrames(1, 1, CONNECT_WAIT_MS));
    EXPECT_EQ(router.Frames(1)[0], Registration(2));
    ExpectReceivedByTheOwner(channel);  // the new connection hands its receives over at once
}

TEST_P(ReceiveModeFixture, StrayBytesOnTheWireAreReportedEscapedAndRepeatsCounted) {
    ASSERT_TRUE(router.Listen());
    auto channel = context->ConnectChannel(router.Address().c_str(), "Test_Router");
    StartReceiving(channel);
    ASSERT_TRUE(router.WaitFrames(0, 1, CONNECT_WAIT_MS));
    ASSERT_TRUE(log.AwaitContaining(" connected.", 1, CONNECT_WAIT_MS));

    // An eight-digit header is stray through its eighth digit, its ninth is a digit outside a header.
    ASSERT_TRUE(router.Send(0, "xy" + Frame("{\"a\":1}") + "\n123456789\n" + Frame("{\"b\":2}")));
    EXPECT_EQ(Pop(channel), "{\"a\":1}");
    EXPECT_EQ(Pop(channel), "{\"b\":2}");
    // The second discard comes within the second after the first: counted, and the count written
    // when the connection ends.
    EXPECT_EQ(log.CountContaining("Discarded packet data: "), 1u);
    EXPECT_TRUE(log.Has("Discarded packet data: xy"));
    ExpectReceivedByTheOwner(channel);
    router.CloseConnection(0);
    ASSERT_TRUE(log.AwaitContaining("Client Channel ", 1, CONNECT_WAIT_MS));
    EXPECT_TRUE(InOrder(
        log.Texts(),
        {"Discarded packet data: xy",
         "Discarded packet data repeated 1 times (10 bytes) since the last report", "Client Channel "}));
}

TEST_F(ContextFixture, AnyHostAddressConnectsToLoopback) {
    ASSERT_TRUE(router.Listen());
    const std::string address = "tcp://0.0.0.0:" + std::to_string(router.Port());
    auto channel = context->ConnectChannel(address.c_str(), "Test_Router");
    ASSERT_TRUE(channel);
    ASSERT_TRUE(router.WaitFrames(0, 1, CONNECT_WAIT_MS));
    EXPECT_EQ(router.Frames(0)[0], Registration(1));
    EXPECT_TRUE(
        log.AwaitContaining("Channel " + Label(channel, address) + " connected.", 1, CONNECT_WAIT_MS));
}

struct FailedConnectCase {
    const char* name;
    int error;
    bool replaced;  // a new socket (and local port) for the next request
};

void PrintTo(const FailedConnectCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedConnectTable : public ContextFixture, public ::testing::WithParamInterface<FailedConnectCase> {};

// A failed connect completion on a channel that has no connect loop (its address is malformed, so the
// retry ends at the address check): only the socket decision of the completion handling shows.
TEST_P(FailedConnectTable, ReplacesTheSocketUnlessTheConnectionWasRefused) {
    const FailedConnectCase& c = GetParam();
    ASSERT_TRUE(context->DoCreateIoCompletionPort());
    auto channel = context->ConnectChannel("tcp://127.0.0.1:0", "Test_Router");
    ASSERT_TRUE(channel);
    TransChannelPrivate* impl = Impl(channel);
    const Platform::SocketHandle before = impl->SocketHandle();
    IoContext& own = impl->OwnContext();
    own.type = OT_CONNECT;
    own.channel = impl;
    context->ProcessContextByType(&own, false, 0, c.error);
    EXPECT_TRUE(log.Contains("Connect error: return=0|SockAlive=0|BytesTransfered=0|LastErr=" +
                             std::to_string(c.error)));
    EXPECT_TRUE(
        log.Contains("Socket=" + std::to_string(before) + "|close_socket=" + (c.replaced ? "1" : "0")));
    EXPECT_EQ(impl->SocketHandle() != before, c.replaced);
    EXPECT_NE(impl->SocketHandle(), Platform::NO_SOCKET);
    EXPECT_EQ(own.type, OT_CONNECT) << "a retry sends the same connect data";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FailedConnectTable,
    ::testing::Values(FailedConnectCase{"Refused", Platform::ERR_CONNECTION_REFUSED, false},
                      FailedConnectCase{"Reset", Platform::ERR_WSA_ECONNRESET, true},
                      FailedConnectCase{"Aborted", Platform::ERR_OPERATION_ABORTED, true},
                      FailedConnectCase{"NoError", Platform::ERR_SUCCESS, true}),
    [](const ::testing::TestParamInfo<FailedConnectCase>& info) { return std::string(info.param.name); });

TEST_F(ContextFixture, RefusedConnectIsRetriedOnTheSameSocketUntilTheRouterListens) {
    int port = 0;
    std::shared_ptr<TransChannel> channel;
    ASSERT_NO_FATAL_FAILURE(ConnectRefused(port, channel));
    const std::string refused = REFUSED;
    const Platform::SocketHandle socket = Impl(channel)->SocketHandle();
    const int localPort = LocalPort(channel);
    EXPECT_NE(localPort, 0);
    ASSERT_TRUE(log.AwaitContaining(refused, 2, CONNECT_WAIT_MS));
    EXPECT_EQ(Impl(channel)->SocketHandle(), socket);
    EXPECT_EQ(LocalPort(channel), localPort);
    EXPECT_TRUE(log.Contains("Socket=" + std::to_string(socket) + "|close_socket=0"));

    ASSERT_TRUE(router.Listen(port));
    auto listening = Clock::now();
    ASSERT_TRUE(router.WaitFrames(0, 1, CONNECT_WAIT_MS));
    EXPECT_LE(MsSince(listening), 1600) << "the next request follows one second after a refusal";
    EXPECT_EQ(router.Frames(0)[0], Registration(1));  // a retry sends the same connect data
    EXPECT_EQ(router.PeerPort(0), localPort);
    EXPECT_EQ(Impl(channel)->SocketHandle(), socket);
}

// The pace of the retries has a floor as well: against a port that refuses, the connect requests
// come about once a second. Counted over a few seconds of refusals: at most one more request than
// whole seconds passed (a loop that retries faster reaches the count early, and is seen at once).
TEST_F(ContextFixture, RefusedConnectsAreRetriedNoFasterThanOncePerSecond) {
    int port = 0;  // refused for the whole test
    std::shared_ptr<TransChannel> channel;
    ASSERT_NO_FATAL_FAILURE(ConnectRefused(port, channel));
    const std::string refused = REFUSED;
    const auto first = Clock::now();
    const size_t before = log.CountContaining(refused);
    constexpr size_t ENOUGH = 5;  // more than a second's pace allows in the three seconds watched
    WaitUntil([&] { return log.CountContaining(refused) - before >= ENOUGH; }, 3000);
    const int64_t seconds = MsSince(first) / 1000;
    const size_t retries = log.CountContaining(refused) - before;
    EXPECT_LE(retries, static_cast<size_t>(seconds) + 1)
        << retries << " refused requests in " << seconds << " s";
    EXPECT_GE(retries, 1u) << "the refused request was not retried";
}

TEST_P(ReceiveModeFixture, FramesSplitAtEveryByteOrPackedInOneSegmentArriveWholeInOrder) {
    ASSERT_TRUE(router.Listen());
    auto channel = context->ConnectChannel(router.Address().c_str(), "Test_Router");
    StartReceiving(channel);
    ASSERT_TRUE(router.WaitFrames(0, 1, CONNECT_WAIT_MS));
    ASSERT_TRUE(log.AwaitContaining(" connected.", 1, CONNECT_WAIT_MS));

    const std::vector<std::string> slow = {"{\"a\":1}", std::string(40, 'x'), "{\"b\":\"two\"}"};
    std::string stream;
    for (const std::string& p : slow) {
        stream += Frame(p);
    }
    ASSERT_TRUE(router.Send(0, stream, 1, 1));
    for (const std::string& p : slow) {
        EXPECT_EQ(Pop(channel), p);
    }

    std::string packed;
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) {
        many.push_back("{\"n\":" + std::to_string(i) + "}");
        packed += Frame(many.back());
    }
    ASSERT_TRUE(router.Send(0, packed));
    for (const std::string& p : many) {
        ASSERT_EQ(Pop(channel), p);
    }

    // An empty frame is dropped, and the frame behind it in the same receive is not held back.
    ASSERT_TRUE(router.Send(0, Frame("") + Frame("{\"after\":true}")));
    EXPECT_EQ(Pop(channel), "{\"after\":true}");
    EXPECT_TRUE(log.Contains("Discarded empty packet."));
    ExpectReceivedByTheOwner(channel);
    if (Owner()) {
        EXPECT_GT(bytesTold.load(), 0) << "the owner received bytes without being told";
    }
}

// A thread that holds its sends: what is not a request waits until it lets go (or until it fills a
// send), a request goes out at once behind what it holds, another thread's sends are not held, and
// the order of the holding thread's own sends is kept.
TEST_F(ContextFixture, HeldSendsGoOutTogetherAndARequestGoesAtOnceBehindThem) {
    ASSERT_TRUE(router.Listen());
    auto channel = context->ConnectChannel(router.Address().c_str(), "Test_Router");
    ASSERT_TRUE(router.WaitFrames(0, 1, CONNECT_WAIT_MS));  // the registration
    ASSERT_TRUE(log.AwaitContaining(" connected.", 1, CONNECT_WAIT_MS));
    auto message = [](const char* type, const char* name) {
        Package p;
        p.Set("MsgType", type);
        p.Set("Sequence", name);
        return p;
    };
    auto names = [&] {
        std::vector<std::string> out;
        for (const std::string& frame : router.Frames(0)) {
            Package p;
            p.Parse(frame);
            out.push_back(p.GetSequence());
        }
        return out;
    };

    channel->HoldSends(true);
    ASSERT_TRUE(channel->Send(message("Response", "r1")));
    ASSERT_TRUE(channel->Send(message("Event", "e1")));
    ASSERT_TRUE(channel->Send(message("Request", "q1")));  // goes now, after r1 and e1
    ASSERT_TRUE(router.WaitFrames(0, 4, 5000));
    ASSERT_TRUE(channel->Send(message("Response", "r2")));  // held again
    std::thread other([&] { EXPECT_TRUE(channel->Send(message("Response", "x1"))); });
    other.join();
    ASSERT_TRUE(router.WaitFrames(0, 5, 5000));  // x1 is not held: it passes r2
    channel->HoldSends(false);
    ASSERT_TRUE(router.WaitFrames(0, 6, 5000));
    EXPECT_EQ(names(), (std::vector<std::string>{"", "r1", "e1", "q1", "x1", "r2"}));

    // Held frames that fill a send go out without waiting for the end of the hold.
    channel->HoldSends(true);
    const std::string big(HELD_SEND_FLUSH_BYTES, 'b');
    Package large = message("Response", "big");
    large.Set("Data", big);
    ASSERT_TRUE(channel->Send(large));
    EXPECT_TRUE(router.WaitFrames(0, 7, 5000)) << "a full hold was not sent";
    channel->HoldSends(false);
    EXPECT_FALSE(router.Fault(0));
}

// The largest frame carries 9,999,999 bytes (seven digits of length). A package of exactly that size
// goes out whole; one byte more would need an eight-digit header that no reader takes, so the send
// refuses it with one error line naming its size, writes nothing of it, and the channel goes on.
TEST_F(ContextFixture, TheLargestFrameGoesOutAndALongerPackageIsRefused) {
    constexpr size_t kLargest = 9999999;
    ASSERT_TRUE(router.Listen());
    auto channel = context->ConnectChannel(router.Address().c_str(), "Test_Router");
    ASSERT_TRUE(router.WaitFrames(0, 1, CONNECT_WAIT_MS));  // the registration
    auto sized = [](size_t bytes) {
        Package p;
        p.Set("MsgType", "Response");
        p.Set("Data", "");
        p.Set("Data", std::string(bytes - p.ToString().size(), 'x'));
        return p;
    };
    Package largest = sized(kLargest);
    ASSERT_EQ(largest.ToString().size(), kLargest);
    ASSERT_TRUE(channel->Send(largest));
    ASSERT_TRUE(router.WaitFrames(0, 2, 10000));
    EXPECT_EQ(router.Frames(0)[1].size(), kLargest);

    EXPECT_FALSE(channel->Send(sized(kLargest + 1)));
    EXPECT_EQ(log.Count("Package of 10000000 bytes is longer than the largest frame (9999999 bytes); it is "
                        "not sent."),
              1u);
    Package after;
    after.Set("MsgType", "Response");
    after.Set("Sequence", "after");
    ASSERT_TRUE(channel->Send(after));
    ASSERT_TRUE(router.WaitFrames(0, 3, 10000));
    EXPECT_EQ(router.Frames(0).size(), 3u);
    EXPECT_EQ(router.Frames(0)[2], after.ToString());
    EXPECT_FALSE(router.Fault(0)) << "bytes outside the frame grammar were written";
}

// A full receive queue holds the next receive back, so the bytes wait in the kernel and TCP pushes
// back on the peer; the owner taking payloads posts it again, and every frame arrives once, in order.
TEST_F(ContextFixture, AFullReceiveQueueHoldsTheReceiveBackUntilTheOwnerMakesRoom) {
    ASSERT_TRUE(router.Listen());
    auto channel = context->ConnectChannel(router.Address().c_str(), "Test_Router");
    ASSERT_TRUE(router.WaitFrames(0, 1, CONNECT_WAIT_MS));
    ASSERT_TRUE(log.AwaitContaining(" connected.", 1, CONNECT_WAIT_MS));
    constexpr size_t BOUND = 8;
    constexpr size_t PAD = 4000;
    Impl(channel)->SetBounds(BOUND, 1 << 20, SEND_QUEUE_MAX_BYTES);

    std::vector<std::string> payloads;
    std::string stream;
    for (int i = 0; i < 1000; ++i) {  // some 4 MB: more than the socket buffers hold
        payloads.push_back("{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(PAD, 'p') + "\"}");
        stream += Frame(payloads.back());
    }
    std::thread writer([&] { router.Send(0, stream); });
    ASSERT_TRUE(WaitUntil([&] { return Impl(channel)->RecvParked(); }, 5000)) << "the receive went on";
    // Held: the bound, plus at most the frames of the receive that reached it.
    EXPECT_LE(Impl(channel)->HeldRecvItems(), BOUND + RECV_BUF_SIZE / PAD + 1);
    for (const std::string& p : payloads) {
        ASSERT_EQ(Pop(channel), p) << "a frame was lost or the receive was never posted again";
    }
    writer.join();
}

// The peer's end of a connection whose receives are held back for room, in both ways of receiving:
// receives posted by the workers, and the owner's own receiving while the owner is away (its requests
// have no room). Nothing is taken off the socket then, yet the end must be seen at once, as an
// outstanding receive would see it: after an orderly close what the peer sent before still arrives,
// in order; after a reset it is gone. Either way a new connection registers at once.
enum class PeerEnd { Close, Reset };

struct HeldBackCase {
    ReceiveMode mode;
    PeerEnd end;
    const char* name;
};

class HeldBackFixture : public ContextFixture, public ::testing::WithParamInterface<HeldBackCase> {};

TEST_P(HeldBackFixture, AChannelHoldingItsReceivesBackSeesThePeerGoAtOnce) {
    const HeldBackCase& c = GetParam();
    if (c.end == PeerEnd::Close && RunningUnderWine()) {
        // Wine tells a peer's close only once the bytes before it are read: there the close is seen
        // when the owner makes room again, as before the watch.
        GTEST_SKIP() << "Wine reports no orderly close to a poll while bytes wait before it";
    }
    ASSERT_TRUE(router.Listen());
    auto channel = context->ConnectChannel(router.Address().c_str(), "Test_Router");
    ASSERT_TRUE(router.WaitFrames(0, 1, CONNECT_WAIT_MS));
    ASSERT_TRUE(log.AwaitContaining(" connected.", 1, CONNECT_WAIT_MS));
    constexpr size_t BOUND = 8;
    constexpr int FRAMES = 40;  // beyond the bound, and within what the socket buffers hold
    Impl(channel)->SetBounds(BOUND, 1 << 20, SEND_QUEUE_MAX_BYTES);

    std::atomic<bool> started{false};
    std::atomic<bool> away{false};
    std::atomic<bool> back{false};
    std::atomic<bool> ownerStop{false};
    std::mutex mutex;
    std::vector<std::string> taken;
    std::thread owner([&] {
        if (c.mode == ReceiveMode::Owner) {
            Impl(channel)->ReceiveOnOwnerThread(nullptr);
        }
        started = true;
        std::string payload;
        while (!ownerStop && !Impl(channel)->PopRecvData(payload)) {
        }
        if (c.mode == ReceiveMode::Owner) {
            EXPECT_TRUE(WaitUntil([&] { return Impl(channel)->ReceivesAsOwner(); }, CONNECT_WAIT_MS));
            Impl(channel)->OwnerAway();
        }
        away = true;
        while (!back && !ownerStop) {
            std::this_thread::yield();
        }
        while (!ownerStop) {
            if (Impl(channel)->PopRecvData(payload)) {
                std::lock_guard<std::mutex> lock(mutex);
                taken.push_back(payload);
            }
        }
    });
    struct JoinOwner {  // also when an assertion ends the test early
        std::atomic<bool>& stop;
        std::thread& thread;
        ~JoinOwner() {
            stop = true;
            if (thread.joinable()) {
                thread.join();
            }
        }
    } joinOwner{ownerStop, owner};
    // The receive that brings the first frame hands the next ones to the owner.
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }, CONNECT_WAIT_MS));
    ASSERT_TRUE(router.Send(0, Frame("first")));
    ASSERT_TRUE(WaitUntil([&] { return away.load(); }, 2 * CONNECT_WAIT_MS));
    std::vector<std::string> sent;
    std::string stream;
    for (int i = 0; i < FRAMES; ++i) {
        sent.push_back("{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(200, 'p') + "\"}");
        stream += Frame(sent.back());
    }
    ASSERT_TRUE(router.Send(0, stream));
    EXPECT_TRUE(
        WaitUntil([&] { return Impl(channel)->RecvParked() && Impl(channel)->WatchingClose(); }, 5000))
        << "the receive was not held back, or nothing watches the connection";

    if (c.end == PeerEnd::Close) {
        router.CloseConnection(0);
    } else {
        router.ResetConnection(0);
    }
    // Seen while nobody takes anything from the channel.
    EXPECT_TRUE(log.AwaitContaining("Client Channel ", 1, CONNECT_WAIT_MS)) << "the end was not seen";
    EXPECT_TRUE(router.WaitFrames(1, 1, 2 * CONNECT_WAIT_MS)) << "no new connection registered";
    back = true;
    const size_t expected = c.end == PeerEnd::Close ? sent.size() : BOUND;
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return taken.size() >= expected;
        },
        CONNECT_WAIT_MS));
    ownerStop = true;
    owner.join();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_LE(taken.size(), sent.size());
    for (size_t i = 0; i < taken.size(); ++i) {
        ASSERT_EQ(taken[i], sent[i]) << "lost, repeated or out of order at " << i;
    }
    if (c.end == PeerEnd::Close) {
        EXPECT_EQ(taken.size(), sent.size()) << "what the peer sent before its close was lost";
        EXPECT_TRUE(log.Contains("the peer closed the connection while its receives were held back"));
    }
    if (c.mode == ReceiveMode::Owner) {
        // The new connection's receives are the owner's again once it takes payloads.
        ASSERT_TRUE(router.Send(1, Frame("again")));
        std::string payload;
        EXPECT_TRUE(WaitUntil([&] { return Impl(channel)->PopRecvData(payload) && payload == "again"; },
                              CONNECT_WAIT_MS));
        EXPECT_TRUE(WaitUntil([&] { return Impl(channel)->ReceivesAsOwner(); }, CONNECT_WAIT_MS));
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothWaysBothEnds, HeldBackFixture,
    ::testing::Values(HeldBackCase{ReceiveMode::Posted, PeerEnd::Close, "PostedClose"},
                      HeldBackCase{ReceiveMode::Posted, PeerEnd::Reset, "PostedReset"},
                      HeldBackCase{ReceiveMode::Owner, PeerEnd::Close, "OwnerAwayClose"},
                      HeldBackCase{ReceiveMode::Owner, PeerEnd::Reset, "OwnerAwayReset"}),
    [](const ::testing::TestParamInfo<HeldBackCase>& info) { return std::string(info.param.name); });

// A socket that could not be made (here: the port did not exist yet) must not leave the channel
// issuing requests on no socket for good: the next request gets a socket and a local port first.
TEST_F(ContextFixture, AChannelWithoutASocketGetsOneBeforeItsNextRequest) {
    ASSERT_TRUE(router.Listen());
    auto channel = std::make_unique<TransChannelPrivate>(context.get(), &stop);
    ASSERT_EQ(channel->SocketHandle(), Platform::NO_SOCKET);
    ASSERT_TRUE(context->DoCreateIoCompletionPort());
    int error = 0;
    Platform::SocketHandle loader = Platform::CreateSocket(error);
    ASSERT_TRUE(context->LoadSockFuncAddrs(loader));
    Platform::CloseSocket(loader);

    EXPECT_TRUE(channel->Connect(router.Address().c_str()));
    EXPECT_TRUE(router.WaitFrames(0, 1, CONNECT_WAIT_MS));
    EXPECT_NE(channel->SocketHandle(), Platform::NO_SOCKET);
    EXPECT_FALSE(log.Contains("ConnectEx() failed: "));
    // The channel is not the context's: its owner lets the context (and the workers that deliver
    // the channel's completions) go first.
    stop = true;
    context.reset();
    channel.reset();
}

TEST_F(ContextFixture, SockAddressFileMayAppearChangeAndVanish) {
    const std::string path = ::testing::TempDir() + "/brisvel_router_" + std::to_string(getpid()) + ".addr";
    std::remove(path.c_str());
    ASSERT_TRUE(router.Listen());
    TestRouter second;
    ASSERT_TRUE(second.Listen());

    auto channel = context->ConnectChannel(("sock://" + path).c_str(), "Test_Router");
    ASSERT_TRUE(channel);
    std::ofstream(path) << "sock:///not/a/tcp/address";  // treated like an empty file
    EXPECT_TRUE(log.AwaitContaining("names no tcp address: sock:///not/a/tcp/address", 1, CONNECT_WAIT_MS));
    EXPECT_EQ(router.ConnectionCount(), 0u);
    std::ofstream(path, std::ios::trunc) << "  " << router.Address() << " followed by words\n";
    ASSERT_TRUE(router.WaitFrames(0, 1, CONNECT_WAIT_MS));
    EXPECT_EQ(router.Frames(0)[0], Registration(1));

    // The file now names another router: the next connection reads it afresh.
    std::ofstream(path, std::ios::trunc) << second.Address();
    router.StopListening();
    router.CloseConnection(0);
    ASSERT_TRUE(second.WaitFrames(0, 1, CONNECT_WAIT_MS));
    EXPECT_EQ(second.Frames(0)[0], Registration(2));
    std::remove(path.c_str());
}

TEST_F(ContextFixture, MalformedAddressGivesAChannelThatNeverConnects) {
    auto channel = context->ConnectChannel("tcp://127.0.0.1:0", "Test_Router");
    ASSERT_TRUE(channel);
    EXPECT_TRUE(log.Contains("Connect() address format error."));
    EXPECT_FALSE(log.Contains("Create Thread: id="));
    EXPECT_EQ(context->ChannelCount(), 1u);
}

TEST_F(ContextFixture, WorkersComeWithTheFirstChannelAndEndOnExitCompletions) {
    EXPECT_EQ(context->CompletionPort(), nullptr);
    EXPECT_FALSE(log.Contains("Work Thread"));
    const int workers = context->WorkThreadCount();
    auto first = context->ConnectChannel(router.Address().c_str(), "A");
    auto second = context->ConnectChannel(router.Address().c_str(), "B");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->Impl()->GetId(), first->Impl()->GetId() + 1);
    ASSERT_TRUE(log.AwaitContaining("Work Thread ", static_cast<size_t>(workers), 2000));
    for (int i = 0; i < workers; ++i) {
        EXPECT_EQ(log.CountContaining("Work Thread " + std::to_string(i) + " start."), 1u);
    }
    EXPECT_EQ(log.CountContaining(" start."), static_cast<size_t>(workers));  // the second channel made none

    // Without the stop flag: every worker ends on its exit completion, every loop on the teardown.
    auto start = Clock::now();
    context.reset();
    EXPECT_LT(MsSince(start), 1500);
    EXPECT_EQ(log.CountContaining("EXIT_SIGN == pCustomKey"), static_cast<size_t>(workers));
}

TEST_F(ContextFixture, StopFlagEndsEveryConnectLoopWhileRefusedDownOrWaitingForAFile) {
    TestRouter closed;  // its port refuses connections, and nobody else takes it
    const int closedPort = closed.Reserve();
    ASSERT_NE(closedPort, 0);
    const std::string refusedAddress = "tcp://127.0.0.1:" + std::to_string(closedPort);
    auto refused = context->ConnectChannel(refusedAddress.c_str(), "Refused");
    const std::string missing = ::testing::TempDir() + "/brisvel_missing_" + std::to_string(getpid());
    std::remove(missing.c_str());
    auto waiting = context->ConnectChannel(("sock://" + missing).c_str(), "Missing");
    auto empty = context->ConnectChannel("sock://", "Empty");
    ASSERT_TRUE(router.Listen());
    auto down = context->ConnectChannel(router.Address().c_str(), "Down");
    ASSERT_TRUE(router.WaitFrames(0, 1, CONNECT_WAIT_MS));
    router.StopListening();
    router.CloseConnection(0);
    ASSERT_TRUE(log.AwaitContaining("Client Channel Down(", 1, CONNECT_WAIT_MS));
    ASSERT_TRUE(log.AwaitContaining("LastErr=1225", 1, CONNECT_WAIT_MS));

    stop = true;
    auto start = Clock::now();
    context.reset();  // joins the workers and every connect loop
    EXPECT_LT(MsSince(start), 1500);
    // The handles outlive the context: inert, and answering at once.
    Package package;
    package.Set("Sender", "Test");
    EXPECT_FALSE(down->Send(package));
    start = Clock::now();
    EXPECT_TRUE(waiting->Recv().IsEmpty());
    EXPECT_LT(MsSince(start), 100);
}

// A sender that waits for room in a full send queue (the peer reads nothing) ends its wait once the
// stop flag is set, while the channel is still open: stopping does not wait for the channel's close.
TEST_F(ContextFixture, ASenderWaitingForRoomEndsOnTheStopFlag) {
    // A listener that never accepts: the connection is made in its backlog and nothing is read.
    const int silent = NewTcpSocket();
    const int port = BindLoopback(silent);
    ASSERT_NE(port, 0);
    ASSERT_EQ(listen(silent, 4), 0);
    const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
    auto channel = context->ConnectChannel(address.c_str(), "Silent");
    ASSERT_TRUE(log.AwaitContaining(" connected.", 1, CONNECT_WAIT_MS));
    Impl(channel)->SetBounds(RECV_QUEUE_MAX_ITEMS, RECV_QUEUE_MAX_BYTES, 64 * 1024);

    Package package;
    package.Set("Pad", std::string(256 * 1024, 'p'));
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        while (!stop) {
            channel->Send(package);
        }
        returned = true;
    });
    const std::string full = "Send queue of channel";
    EXPECT_TRUE(log.AwaitContaining(full, 1, 10000)) << "the sender never waited for room";
    EXPECT_FALSE(returned.load());

    stop = true;
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, 3000))
        << "the waiting sender did not see the stop flag";
    context.reset();  // the close ends a wait that did not end on the flag
    sender.join();
    CloseFd(silent);
}

TEST_P(ReceiveModeFixture, DestroyingTheContextWithTrafficInFlightIsClean) {
    ASSERT_TRUE(router.Listen());
    auto channel = context->ConnectChannel(router.Address().c_str(), "Test_Router");
    ASSERT_TRUE(router.WaitFrames(0, 1, CONNECT_WAIT_MS));
    ASSERT_TRUE(log.AwaitContaining(" connected.", 1, CONNECT_WAIT_MS));

    std::atomic<bool> run{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            Package package;
            package.Set("Sender", "T" + std::to_string(t));
            package.Set("Filler", std::string(3000, 'f'));
            while (run) {
                channel->Send(package);
            }
        });
    }
    threads.emplace_back([&] {
        std::string burst;
        for (int i = 0; i < 50; ++i) {
            burst += Frame("{\"in\":" + std::to_string(i) + "}");
        }
        while (run && router.Send(0, burst)) {
        }
    });
    threads.emplace_back([&] {
        if (Owner()) {
            channel->ReceiveOnOwnerThread();  // the context goes while this thread waits on the socket
        }
        while (run) {
            channel->Recv();
        }
    });
    // No ASSERT while the threads run: a failure must still end and join them.
    EXPECT_TRUE(router.WaitFrames(0, 200, 5000));
    ExpectReceivedByTheOwner(channel);
    stop = true;
    context.reset();
    run = false;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(router.Fault(0)) << "frames interleaved on the wire";
}

INSTANTIATE_TEST_SUITE_P(BothWays, ReceiveModeFixture,
                         ::testing::Values(ReceiveMode::Posted, ReceiveMode::Owner),
                         [](const ::testing::TestParamInfo<ReceiveMode>& info) {
                             return info.param == ReceiveMode::Owner ? "OwnerReceives" : "PostedReceives";
                         });

}  // namespace
