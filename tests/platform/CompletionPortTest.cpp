// The contract of the platform's completion port and overlapped sockets (platform/CompletionPort.h,
// platform/Socket.h), checked against real loopback sockets.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "platform/CompletionPort.h"
#include "platform/ErrorCodes.h"
#include "platform/Event.h"
#include "platform/Socket.h"
#include "tests/transport/TransportTestSupport.h"

namespace Platform = BrisvelBoard::Platform;
using namespace TransportTest;

namespace {

struct PortFixture : public ::testing::Test {
    void SetUp() override {
        int error = 0;
        port = Platform::CompletionPort::Create(error);
        ASSERT_TRUE(port) << error;
    }

    Platform::SocketHandle NewSocket(uintptr_t key = 7) {
        int error = 0;
        Platform::SocketHandle s = Platform::CreateSocket(error);
        EXPECT_NE(s, Platform::NO_SOCKET);
        EXPECT_TRUE(port->Associate(s, key, error)) << error;
        return s;
    }

    // Connects `s` to 127.0.0.1:`tcpPort` with first data and waits for the connect completion.
    Platform::Completion Connect(Platform::SocketHandle s, int tcpPort, const std::string& firstData,
                                 Platform::Overlapped& ov) {
        Platform::ConnectExFunc connectEx = nullptr;
        EXPECT_EQ(Platform::LoadConnectEx(s, connectEx), Platform::ERR_SUCCESS);
        Platform::SocketAddressV4 address{};
        EXPECT_TRUE(Platform::MakeSocketAddress("127.0.0.1", static_cast<uint16_t>(tcpPort), address));
        int rc = connectEx(s, address, firstData.data(), static_cast<uint32_t>(firstData.size()), &ov);
        EXPECT_TRUE(rc == Platform::ERR_SUCCESS || rc == Platform::ERR_IO_PENDING) << rc;
        Platform::Completion c{};
        EXPECT_TRUE(port->Wait(c, 3000));
        EXPECT_EQ(c.pOverlapped, &ov);
        return c;
    }

    std::unique_ptr<Platform::CompletionPort> port;
};

TEST(SocketHandles, AreNeverZeroAndNeverReused) {
    std::set<Platform::SocketHandle> seen;
    for (int i = 0; i < 200; ++i) {
        int error = 0;
        Platform::SocketHandle s = Platform::CreateSocket(error);
        ASSERT_NE(s, Platform::NO_SOCKET);
        EXPECT_TRUE(seen.insert(s).second) << "handle " << s << " handed out twice";
        EXPECT_TRUE(Platform::CloseSocket(s));
    }
    EXPECT_FALSE(Platform::CloseSocket(*seen.begin()));  // a closed handle is unknown for good
}

TEST_F(PortFixture, PostedCompletionIsTakenOnceAndWaitTimesOut) {
    Platform::Overlapped ov{};
    ASSERT_TRUE(port->Post(12, 0xF000000F, &ov));
    Platform::Completion c{};
    ASSERT_TRUE(port->Wait(c, 1000));
    EXPECT_TRUE(c.bOk);
    EXPECT_EQ(c.nBytes, 12u);
    EXPECT_EQ(c.nKey, 0xF000000Fu);
    EXPECT_EQ(c.pOverlapped, &ov);
    EXPECT_FALSE(port->Wait(c, 50));
    EXPECT_EQ(c.nError, Platform::ERR_TIMEOUT);
}

TEST_F(PortFixture, CloseWakesEveryWaiter) {
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            Platform::Completion c{};
            if (!port->Wait(c, Platform::WAIT_INFINITE) && c.nError == Platform::ERR_INVALID_HANDLE) {
                ++woken;
            }
        });
    }
    // Every waiter found nothing and waits: only the close can wake them now.
    EXPECT_TRUE(WaitUntil([&] { return port->Waiters() == 3; }, 5000));
    port->Close();
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(woken.load(), 3);
    EXPECT_FALSE(port->Post(0, 1, nullptr));
}

TEST_F(PortFixture, RefusedConnectCompletesWith1225AndTheSameSocketConnectsLater) {
    TestRouter router;
    const int tcpPort = router.Reserve();  // refused until the router listens; nobody else takes it
    ASSERT_NE(tcpPort, 0);
    Platform::SocketHandle s = NewSocket();
    Platform::SocketAddressV4 local{};
    // An explicit local port, as a channel binds one: it stays with the socket across the refusal.
    Platform::MakeSocketAddress("127.0.0.1", static_cast<uint16_t>(UnusedPort()), local);
    ASSERT_EQ(Platform::BindSocket(s, local), Platform::ERR_SUCCESS);
    ASSERT_TRUE(Platform::GetLocalAddress(s, local));

    Platform::Overlapped ov{};
    Platform::Completion refused = Connect(s, tcpPort, "hi", ov);
    EXPECT_FALSE(refused.bOk);
    EXPECT_EQ(refused.nError, Platform::ERR_CONNECTION_REFUSED);

    ASSERT_TRUE(router.Listen(tcpPort));
    ov = Platform::Overlapped{};
    Platform::Completion connected = Connect(s, tcpPort, Frame("hello"), ov);
    EXPECT_TRUE(connected.bOk) << connected.nError;
    EXPECT_EQ(connected.nBytes, Frame("hello").size());
    EXPECT_TRUE(Platform::IsSocketAlive(s));
    ASSERT_TRUE(router.WaitFrames(0, 1, 2000));
    EXPECT_EQ(router.Frames(0)[0], "hello");
    EXPECT_EQ(router.PeerPort(0), Platform::PortOf(local));  // same socket, same local port
    Platform::CloseSocket(s);
}

TEST_F(PortFixture, ReceiveDeliversBytesThenZeroOnOrderlyClose) {
    TestRouter router;
    ASSERT_TRUE(router.Listen());
    Platform::SocketHandle s = NewSocket();
    Platform::Overlapped ov{};
    ASSERT_TRUE(Connect(s, router.Port(), "", ov).bOk);
    ASSERT_TRUE(router.WaitConnections(1, 2000));

    char buf[64] = {};
    ov = Platform::Overlapped{};
    ASSERT_EQ(Platform::RecvSocket(s, Platform::SocketBuffer{sizeof(buf), buf}, &ov),
              Platform::ERR_IO_PENDING);
    EXPECT_EQ(Platform::RecvSocket(s, Platform::SocketBuffer{sizeof(buf), buf}, &ov),
              Platform::ERR_WSA_EINVAL)
        << "a second own operation must be refused";
    ASSERT_TRUE(router.Send(0, "ping"));
    Platform::Completion c{};
    ASSERT_TRUE(port->Wait(c, 2000));
    EXPECT_TRUE(c.bOk);
    EXPECT_EQ(std::string(buf, c.nBytes), "ping");

    ov = Platform::Overlapped{};
    ASSERT_EQ(Platform::RecvSocket(s, Platform::SocketBuffer{sizeof(buf), buf}, &ov),
              Platform::ERR_IO_PENDING);
    router.CloseConnection(0);
    ASSERT_TRUE(port->Wait(c, 2000));
    EXPECT_TRUE(c.bOk);
    EXPECT_EQ(c.nBytes, 0u);
    Platform::CloseSocket(s);
}

TEST_F(PortFixture, SendBeforeConnectFailsAtOnceWithoutCompletion) {
    Platform::SocketHandle s = NewSocket();
    Platform::Overlapped ov{};
    char data[] = "x";
    EXPECT_EQ(Platform::SendSocket(s, Platform::SocketBuffer{1, data}, &ov), Platform::ERR_WSA_ENOTCONN);
    Platform::Completion c{};
    EXPECT_FALSE(port->Wait(c, 50));
    Platform::CloseSocket(s);
}

// A peer that accepts and never reads: sends pile up in the kernel and then in the socket's queue.
struct SilentPeer {
    int listenFd = -1;
    int peerFd = -1;
    int port = 0;
    SilentPeer() {
        listenFd = TransportTest::NewTcpSocket();
        port = TransportTest::BindLoopback(listenFd);
        listen(listenFd, 1);
    }
    void Accept() { peerFd = static_cast<int>(accept(listenFd, nullptr, nullptr)); }
    ~SilentPeer() {
        if (peerFd >= 0) {
            TransportTest::CloseFd(peerFd);
        }
        TransportTest::CloseFd(listenFd);
    }
};

TEST_F(PortFixture, ClosingCompletesEveryPendingOperationOnceWith995) {
    SilentPeer peer;
    Platform::SocketHandle s = NewSocket();
    Platform::Overlapped connectOv{};
    ASSERT_TRUE(Connect(s, peer.port, "", connectOv).bOk);
    peer.Accept();

    char recvBuf[16];
    Platform::Overlapped recvOv{};
    ASSERT_EQ(Platform::RecvSocket(s, Platform::SocketBuffer{sizeof(recvBuf), recvBuf}, &recvOv),
              Platform::ERR_IO_PENDING);
    std::string big(4 << 20, 'b');
    std::vector<Platform::Overlapped> sendOvs(4);
    for (auto& ov : sendOvs) {
        int rc = Platform::SendSocket(
            s, Platform::SocketBuffer{static_cast<uint32_t>(big.size()), big.data()}, &ov);
        ASSERT_TRUE(rc == Platform::ERR_SUCCESS || rc == Platform::ERR_IO_PENDING) << rc;
    }
    ASSERT_TRUE(Platform::CloseSocket(s));

    std::map<Platform::Overlapped*, int> seen;
    std::map<Platform::Overlapped*, int> errors;
    Platform::Completion c{};
    while (port->Wait(c, 300)) {
        ++seen[c.pOverlapped];
        errors[c.pOverlapped] = c.bOk ? 0 : c.nError;
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[&recvOv], 1);
    EXPECT_EQ(errors[&recvOv], Platform::ERR_OPERATION_ABORTED);
    for (auto& ov : sendOvs) {
        EXPECT_EQ(seen[&ov], 1);
    }
    // 4 MiB each cannot all have fit into the buffers of a peer that reads nothing.
    EXPECT_EQ(errors[&sendOvs.back()], Platform::ERR_OPERATION_ABORTED);
}

// A socket that skips the port: what finishes at once answers DONE_WITHOUT_COMPLETION and leaves
// nothing in the port; what pends still completes there. A marker posted behind shows that no
// completion was queued for an operation that finished at once.
TEST_F(PortFixture, SkippingThePortFinishesAtOnceWithoutACompletion) {
    TestRouter router;
    ASSERT_TRUE(router.Listen());
    Platform::SocketHandle s = NewSocket();
    EXPECT_FALSE(Platform::SkipCompletionOnSuccess(s)) << "an unconnected socket takes no mode";
    Platform::Overlapped connectOv{};
    ASSERT_TRUE(Connect(s, router.Port(), "", connectOv).bOk);
    ASSERT_TRUE(router.WaitConnections(1, 5000));
    ASSERT_TRUE(Platform::SkipCompletionOnSuccess(s));

    Platform::Overlapped marker{};
    auto nextIsMarker = [&] {
        Platform::Completion c{};
        return port->Post(0, 99, &marker) && port->Wait(c, 5000) && c.pOverlapped == &marker;
    };

    // Sends: small frames go out at once; each caller's send still ends exactly once.
    std::vector<std::string> frames;
    for (int i = 0; i < 10; ++i) {
        frames.push_back(Frame("frame " + std::to_string(i)));
    }
    std::vector<Platform::Overlapped> sendOvs(frames.size());
    int sentAtOnce = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        int rc = Platform::SendSocket(
            s, Platform::SocketBuffer{static_cast<uint32_t>(frames[i].size()), frames[i].data()},
            &sendOvs[i]);
        if (rc == Platform::DONE_WITHOUT_COMPLETION) {
            ++sentAtOnce;
            continue;
        }
        ASSERT_EQ(rc, Platform::ERR_IO_PENDING);
        Platform::Completion c{};
        ASSERT_TRUE(port->Wait(c, 5000));
        EXPECT_EQ(c.pOverlapped, &sendOvs[i]);
        EXPECT_TRUE(c.bOk);
    }
    EXPECT_GT(sentAtOnce, 0) << "no send finished at once: the mode did nothing";
    EXPECT_TRUE(nextIsMarker()) << "a send that finished at once still queued a completion";
    ASSERT_TRUE(router.WaitFrames(0, frames.size(), 5000));
    EXPECT_FALSE(router.Fault(0));

    // Receives: 40 bytes waiting, taken 16 at a time, at once or through the port, all in order.
    const std::string sent = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    ASSERT_TRUE(router.Send(0, sent));
    std::string received;
    int receivedAtOnce = 0;
    char buf[16];
    Platform::Overlapped recvOv{};
    while (received.size() < sent.size()) {
        recvOv = Platform::Overlapped{};
        uint32_t bytes = 0;
        int rc = Platform::RecvSocket(s, Platform::SocketBuffer{sizeof(buf), buf}, &recvOv, &bytes);
        if (rc == Platform::DONE_WITHOUT_COMPLETION) {
            ++receivedAtOnce;
        } else {
            ASSERT_EQ(rc, Platform::ERR_IO_PENDING);
            Platform::Completion c{};
            ASSERT_TRUE(port->Wait(c, 5000));
            ASSERT_EQ(c.pOverlapped, &recvOv);
            ASSERT_TRUE(c.bOk);
            bytes = c.nBytes;
        }
        ASSERT_GT(bytes, 0u);
        received.append(buf, bytes);
    }
    EXPECT_EQ(received, sent);
    EXPECT_GT(receivedAtOnce, 0) << "no receive finished at once while data was waiting";
    EXPECT_TRUE(nextIsMarker()) << "a receive that finished at once still queued a completion";

    // The peer closes: the end of the stream comes as 0 bytes, at once or through the port.
    router.CloseConnection(0);
    recvOv = Platform::Overlapped{};
    uint32_t bytes = 99;
    int rc = Platform::RecvSocket(s, Platform::SocketBuffer{sizeof(buf), buf}, &recvOv, &bytes);
    if (rc == Platform::ERR_IO_PENDING) {
        Platform::Completion c{};
        ASSERT_TRUE(port->Wait(c, 5000));
        EXPECT_EQ(c.pOverlapped, &recvOv);
        bytes = c.bOk ? c.nBytes : 99;
    } else {
        EXPECT_EQ(rc, Platform::DONE_WITHOUT_COMPLETION);
    }
    EXPECT_EQ(bytes, 0u);
    Platform::CloseSocket(s);
}

// The wait on the caller's thread: it ends when the socket has something to receive, and the
// receive started then finds it at once; it leaves nothing started when nothing came, and needs the
// socket to itself.
TEST_F(PortFixture, WaitingForAReadableSocketThenReceivingTakesWhatCameAtOnce) {
    TestRouter router;
    ASSERT_TRUE(router.Listen());
    Platform::SocketHandle s = NewSocket();
    char buf[16];
    const Platform::SocketBuffer room{sizeof(buf), buf};
    EXPECT_EQ(Platform::WaitSocketReadable(s, 10), Platform::ERR_WSA_ENOTCONN);
    Platform::Overlapped ov{};
    ASSERT_TRUE(Connect(s, router.Port(), "", ov).bOk);
    ASSERT_TRUE(router.WaitConnections(1, 5000));
    ASSERT_TRUE(Platform::SkipCompletionOnSuccess(s));
    Platform::Overlapped marker{};
    auto nextIsMarker = [&] {
        Platform::Completion c{};
        return port->Post(0, 99, &marker) && port->Wait(c, 5000) && c.pOverlapped == &marker;
    };
    // One wait for bytes, then the receive: what came, at once, without the port.
    auto waitAndReceive = [&](uint32_t& bytes) {
        int rc = Platform::WaitSocketReadable(s, 5000);
        if (rc != Platform::ERR_SUCCESS) {
            return rc;
        }
        ov = Platform::Overlapped{};
        return Platform::RecvSocket(s, room, &ov, &bytes);
    };

    // Nothing comes: a time-out, and nothing is left started (the next wait is not refused).
    EXPECT_EQ(Platform::WaitSocketReadable(s, 20), Platform::ERR_TIMEOUT);
    EXPECT_EQ(Platform::WaitSocketReadable(s, 20), Platform::ERR_TIMEOUT);
    EXPECT_TRUE(nextIsMarker()) << "a timed-out wait queued a completion";

    // Bytes sent while the caller waits: taken in order, nothing through the port.
    std::thread sender([&] { router.Send(0, "0123456789abcdefghij"); });
    std::string received;
    while (received.size() < 20) {
        uint32_t bytes = 0;
        ASSERT_EQ(waitAndReceive(bytes), Platform::DONE_WITHOUT_COMPLETION);
        ASSERT_GT(bytes, 0u);
        received.append(buf, bytes);
    }
    sender.join();
    EXPECT_EQ(received, "0123456789abcdefghij");
    EXPECT_TRUE(nextIsMarker()) << "a receive after the wait queued a completion";

    // A posted receive owns the socket's receiving: the wait is refused until it completed.
    ov = Platform::Overlapped{};
    ASSERT_EQ(Platform::RecvSocket(s, room, &ov), Platform::ERR_IO_PENDING);
    EXPECT_EQ(Platform::WaitSocketReadable(s, 10), Platform::ERR_WSA_EINVAL);
    ASSERT_TRUE(router.Send(0, "x"));
    Platform::Completion c{};
    ASSERT_TRUE(port->Wait(c, 5000));
    EXPECT_EQ(c.pOverlapped, &ov);

    // The peer closes: the wait ends, and the receive finds the end of the stream, 0 bytes.
    router.CloseConnection(0);
    uint32_t bytes = 99;
    EXPECT_EQ(waitAndReceive(bytes), Platform::DONE_WITHOUT_COMPLETION);
    EXPECT_EQ(bytes, 0u);
    Platform::CloseSocket(s);
}

// A close from another thread ends a wait with an error: the waiting thread must not sit out its
// time-out, nor keep the closing thread waiting for it.
TEST_F(PortFixture, ClosingTheSocketEndsAWaitForIt) {
    SilentPeer peer;
    Platform::SocketHandle s = NewSocket();
    Platform::Overlapped connectOv{};
    ASSERT_TRUE(Connect(s, peer.port, "", connectOv).bOk);
    peer.Accept();
    ASSERT_TRUE(Platform::SkipCompletionOnSuccess(s));
    // Windows may leave a select on a closed socket to its time-out: a short one there.
#if defined(_WIN32)
    constexpr uint32_t WAIT_MS = 2000;
#else
    constexpr uint32_t WAIT_MS = 20000;
#endif
    std::atomic<bool> waiting{false};
    std::atomic<int> result{0};
    const auto start = Clock::now();
    (void)start;  // measured on POSIX only
    std::thread waiter([&] {
        waiting = true;
        result = Platform::WaitSocketReadable(s, WAIT_MS);
    });
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }, 5000));
    ASSERT_TRUE(Platform::CloseSocket(s));
    waiter.join();
    // (ERR_WSA_ENOTSOCK: the close came before the wait had found the socket.)
    EXPECT_TRUE(result.load() == Platform::ERR_OPERATION_ABORTED ||
                result.load() == Platform::ERR_WSA_ENOTSOCK)
        << result.load();
#if !defined(_WIN32)
    EXPECT_LT(MsSince(start), static_cast<int64_t>(WAIT_MS / 2)) << "the close did not end the wait";
#endif
    Platform::Completion c{};
    EXPECT_FALSE(port->Wait(c, 50)) << "a wait on the caller's thread completed through the port";
}

TEST_F(PortFixture, ConcurrentSendsNeverInterleave) {
    TestRouter router;
    ASSERT_TRUE(router.Listen());
    Platform::SocketHandle s = NewSocket();
    Platform::Overlapped connectOv{};
    ASSERT_TRUE(Connect(s, router.Port(), "", connectOv).bOk);

    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 150;
    // Frames of mixed sizes, some far larger than the socket buffers, so that writes are partial.
    auto payloadOf = [](int t, int i) {
        size_t size = (i % 10 == 0) ? 300000 : static_cast<size_t>(10 + (i * 37) % 2000);
        std::string p = std::to_string(t) + ":" + std::to_string(i) + ":";
        p.resize(size, static_cast<char>('a' + (t * 7 + i) % 26));
        return p;
    };
    std::vector<std::vector<std::string>> frames(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < PER_THREAD; ++i) {
            frames[t].push_back(Frame(payloadOf(t, i)));
        }
    }
    std::vector<std::vector<Platform::Overlapped>> ovs(THREADS,
                                                       std::vector<Platform::Overlapped>(PER_THREAD));
    std::atomic<int> completions{0};
    std::atomic<int> failures{0};
    std::atomic<bool> drain{true};
    std::thread worker([&] {
        Platform::Completion c{};
        while (drain) {
            if (port->Wait(c, 50)) {
                ++completions;
                if (!c.bOk) {
                    ++failures;
                }
            }
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                std::string& f = frames[t][i];
                int rc = Platform::SendSocket(
                    s, Platform::SocketBuffer{static_cast<uint32_t>(f.size()), f.data()}, &ovs[t][i]);
                EXPECT_TRUE(rc == Platform::ERR_SUCCESS || rc == Platform::ERR_IO_PENDING) << rc;
            }
        });
    }
    for (auto& t : senders) {
        t.join();
    }
    ASSERT_TRUE(router.WaitFrames(0, THREADS * PER_THREAD, 20000));
    EXPECT_TRUE(WaitUntil([&] { return completions.load() == THREADS * PER_THREAD; }, 5000));
    drain = false;
    worker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(router.Fault(0)) << "bytes of two frames interleaved";
    std::vector<int> next(THREADS, 0);
    for (const std::string& payload : router.Frames(0)) {
        int t = std::stoi(payload.substr(0, payload.find(':')));
        ASSERT_GE(t, 0);
        ASSERT_LT(t, THREADS);
        EXPECT_EQ(payload, payloadOf(t, next[t])) << "frame out of order or damaged";
        ++next[t];
    }
    Platform::CloseSocket(s);
}

}  // namespace

namespace {

TEST_F(PortFixture, AcceptMakesTheFreshSocketTheConnection) {
    Platform::SocketHandle listen = NewSocket(1);
    Platform::SocketHandle accepted = NewSocket(2);
    Platform::SocketAddressV4 address{};
    Platform::MakeSocketAddress("127.0.0.1", 0, address);
    ASSERT_EQ(Platform::BindSocket(listen, address), Platform::ERR_SUCCESS);
    ASSERT_EQ(Platform::ListenSocket(listen, 4), Platform::ERR_SUCCESS);
    ASSERT_TRUE(Platform::GetLocalAddress(listen, address));
    Platform::AcceptExFunc acceptEx = nullptr;
    ASSERT_EQ(Platform::LoadAcceptEx(listen, acceptEx), Platform::ERR_SUCCESS);
    char buf[128] = {};
    Platform::Overlapped ov{};
    ASSERT_EQ(acceptEx(listen, accepted, buf, 64, 32, 32, &ov), Platform::ERR_IO_PENDING);

    Platform::SocketHandle client = NewSocket(3);
    Platform::ConnectExFunc connectEx = nullptr;
    ASSERT_EQ(Platform::LoadConnectEx(client, connectEx), Platform::ERR_SUCCESS);
    Platform::Overlapped connectOv{};
    ASSERT_EQ(connectEx(client, address, nullptr, 0, &connectOv), Platform::ERR_IO_PENDING);
    // The connect and the accept complete in either order.
    std::map<Platform::Overlapped*, Platform::Completion> done;
    Platform::Completion c{};
    while (done.size() < 2 && port->Wait(c, 2000)) {
        done[c.pOverlapped] = c;
    }
    ASSERT_EQ(done.count(&ov), 1u);
    ASSERT_EQ(done.count(&connectOv), 1u);
    EXPECT_TRUE(done[&connectOv].bOk);
    EXPECT_TRUE(done[&ov].bOk);
    EXPECT_EQ(done[&ov].nKey, 1u);  // delivered on the listening socket's association

    // The accepted handle now carries the connection.
    Platform::Overlapped recvOv{};
    ASSERT_EQ(Platform::RecvSocket(accepted, Platform::SocketBuffer{sizeof(buf), buf}, &recvOv),
              Platform::ERR_IO_PENDING);
    std::string hello = "hello";
    Platform::Overlapped sendOv{};
    int rc = Platform::SendSocket(client, Platform::SocketBuffer{5, hello.data()}, &sendOv);
    ASSERT_TRUE(rc == Platform::ERR_SUCCESS || rc == Platform::ERR_IO_PENDING);
    std::string received;
    for (int i = 0; i < 2 && port->Wait(c, 2000); ++i) {
        if (c.pOverlapped == &recvOv) {
            received.assign(buf, c.nBytes);
        }
    }
    EXPECT_EQ(received, "hello");
    Platform::CloseSocket(client);
    Platform::CloseSocket(accepted);
    Platform::CloseSocket(listen);
}

}  // namespace
