// The bus router: routing by receiver, names, bad input, lost peers, large frames, slow readers, restarts.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>

#include "logging/Log4.h"
#include "tests/TestFrame.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/bus/BusPeer.h"
#include "tools/bus/BusRouter.h"
#include "tools/bus/FrameReader.h"
#include "tools/bus/TcpSocket.h"

using namespace BrisvelBoard;
using namespace BrisvelBoard::Tools;
using namespace ToolsTest;

namespace {

// Everything one named peer received, waited for with a bound.
class Inbox {
public:
    // Runs on the thread that delivers a peer's packages while the test waits on its own, so the
    // vector is touched only under the lock and every arrival wakes the waiters.
    void Add(const Package& package) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packages.push_back(package);
        m_cond.notify_all();
    }
    // Waits for at least `count` packages. It returns at once if they are already in, and false
    // when the time runs out. A test that needs an exact number has to check Count() afterwards.
    bool WaitCount(size_t count, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_packages.size() >= count; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packages.size();
    }
    // Returns a copy, because a reference into the vector could dangle when a later Add() makes it
    // grow. An index that has not arrived yet throws std::out_of_range, so wait with WaitCount()
    // first.
    Package At(size_t i) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packages.at(i);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Package> m_packages;
};

// Each test gets its own running router, a "Platform" peer and, unless Observed() says otherwise,
// a log of the router's decisions. Tests use AddPeer() for well-behaved peers and Raw() where they
// must control the exact bytes or must not read. They then wait on inboxes, on Known() or on the
// records, since the router works at the same time as the test.
class BusRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The logger is shared by the whole process, so the level is kept here and put back in
        // TearDown().
        m_previousLevel = Log4::Instance()->GetLevel();
        Log4::Instance()->SetLevel(Log4::LEVEL_ERROR);
        // The observer is set before Start(), so the records begin with the first connection.
        // Tests that count registrations must therefore include "Platform".
        if (Observed()) {
            m_router.SetObserver([this](const BusRecord& record) {
                std::lock_guard<std::mutex> lock(m_recordMutex);
                m_records.push_back(record);
            });
        }
        std::string error;
        // Port 0 lets the system pick a free port, so test runs do not collide. The port really in
        // use is read from m_router.Address().
        ASSERT_TRUE(m_router.Start("tcp://127.0.0.1:0", error)) << error;
        AddPeer("Platform");  // where every registration goes
    }
    // Without an observer the router never parses a package in full: its decisions are the scanner's
    // alone, as in the bus-router program.
    virtual bool Observed() const { return true; }

    void TearDown() override {
        // The peers go first: their callbacks hold plain pointers into m_inbox, and the router is
        // still there while they disconnect.
        m_peers.clear();
        m_router.Stop();
        Log4::Instance()->SetLevel(m_previousLevel);
    }

    // A connected peer whose registration the router has taken; registrations addressed to "Platform"
    // are not counted in the inboxes.
    BusPeer& AddPeer(const std::string& name) {
        // The pointer stays valid while further inboxes are added, because std::map does not move
        // its elements.
        Inbox* inbox = &m_inbox[name];  // made here: the peers' reading threads only use it
        auto peer = std::make_unique<BusPeer>(name, [inbox](BusPeer&, const Package& package) {
            if (package.GetReqType() != "RegTrace") {
                inbox->Add(package);
            }
        });
        std::string error;
        EXPECT_TRUE(peer->Connect(m_router.Address(), error)) << error;
        // A finished Connect() does not mean that the router has read the registration. Without
        // this wait, a package sent to the new peer straight away could find its name unknown.
        EXPECT_TRUE(WaitUntil([&] { return Known(name); }, 5000)) << name;
        m_peers.push_back(std::move(peer));
        // The vector holds pointers, so this reference survives later AddPeer() calls. It ends
        // when m_peers is cleared.
        return *m_peers.back();
    }

    bool Known(const std::string& name) {
        auto peers = m_router.Peers();
        return std::find(peers.begin(), peers.end(), name) != peers.end();
    }

    // A raw connection: bytes in, frames out.
    FileDescriptor Raw() {
        TcpAddress address;
        std::string error;
        // EXPECT rather than ASSERT, since gtest's fatal checks return without a value and so
        // cannot be used in a function that returns one.
        EXPECT_TRUE(ParseTcpAddress(m_router.Address(), address, error));
        FileDescriptor socket = ConnectTcp(address, error);
        EXPECT_TRUE(socket.IsValid()) << error;
        return socket;
    }

    // Collects what the router sends on a raw connection into `got` until `enough` holds (at most 5 s).
    static bool ReceiveUntil(const FileDescriptor& raw, std::string& got,
                             const std::function<bool()>& enough) {
        return WaitUntil(
            [&] {
                char buffer[4096];
                // MSG_DONTWAIT returns at once when nothing has arrived, so the time limit of
                // WaitUntil holds. A result of 0 or -1 leaves `got` as it is, and `enough` is
                // simply asked again.
                ssize_t n = ::recv(raw.Get(), buffer, sizeof(buffer), MSG_DONTWAIT);
                if (n > 0) {
                    got.append(buffer, static_cast<size_t>(n));
                }
                return enough();
            },
            5000);
    }

    static Package Event(const std::string& from, const std::string& to, const std::string& action) {
        Parameter body;
        body.Set("Action", action);
        return BusPeer::MakeRequest(from, to, "Event", body, false);
    }

    // Counts over the whole life of the test, SetUp() included. The records are not reset between
    // steps, so expected numbers add up.
    size_t CountRecords(BusRecord::Kind kind) {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        return static_cast<size_t>(std::count_if(m_records.begin(), m_records.end(),
                                                 [&](const BusRecord& r) { return r.kind == kind; }));
    }

    Log4::Level m_previousLevel = Log4::LEVEL_INFO;
    // Declared before the records and their mutex, and so destroyed after them. The observer
    // writes to both, which is why TearDown() stops the router while they still exist.
    BusRouter m_router;
    std::map<std::string, Inbox> m_inbox;
    std::vector<std::unique_ptr<BusPeer>> m_peers;
    std::mutex m_recordMutex;
    std::vector<BusRecord> m_records;
};

TEST_F(BusRouterTest, ListensOnAFreePortWhenAskedForPortZero) {
    TcpAddress address;
    std::string error;
    ASSERT_TRUE(ParseTcpAddress(m_router.Address(), address, error)) << m_router.Address();
    EXPECT_EQ(address.strHost, "127.0.0.1");
    // Address() has to report the port that was bound, not the 0 that was asked for, because every
    // peer in these tests connects through it.
    EXPECT_NE(address.nPort, 0);
}

struct RouteCase {
    // Also becomes part of the gtest test name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    const char* receiver;           // nullptr: no "Receiver" member at all
    std::vector<std::string> gets;  // who receives it, of A, B, C and Business_B
};

// gtest finds this by argument type and prints the case by its name instead of dumping its bytes.
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

class BusRouterRouting : public BusRouterTest, public ::testing::WithParamInterface<RouteCase> {};

// Shows that a package was not delivered without waiting for a timeout. The probe and then a
// broadcast marker go out on the same connection, so once the marker is the newest package in an
// inbox, a missing probe will not come any more.
TEST_P(BusRouterRouting, DeliversToExactlyTheNamedPeers) {
    BusPeer& a = AddPeer("A");
    for (const char* name : {"B", "C", "Business_B"}) {
        AddPeer(name);
    }
    // The receiver "x" is only a filler: it is replaced by the case's receiver, or removed when
    // that is nullptr. An empty receiver and an absent one are thus tested separately.
    Package package = Event("A", "x", "Probe");
    if (GetParam().receiver == nullptr) {
        package.Document().removeMember("Receiver");
    } else {
        package.Set("Receiver", GetParam().receiver);
    }
    ASSERT_TRUE(a.Send(package));
    // A marker sent to every peer afterwards: once it is in, the probe has been routed (one connection
    // keeps its order).
    ASSERT_TRUE(a.Send(Event("A", "All", "Marker")));
    for (const char* name : {"B", "C", "Business_B"}) {
        ASSERT_TRUE(m_inbox[name].WaitCount(1)) << name;
        ASSERT_TRUE(WaitUntil(
            [&] {
                // The check for n > 0 keeps n - 1 from wrapping round on an empty inbox.
                size_t n = m_inbox[name].Count();
                return n > 0 && MessageAction(m_inbox[name].At(n - 1)) == "Marker";
            },
            5000));
        bool wanted =
            std::find(GetParam().gets.begin(), GetParam().gets.end(), name) != GetParam().gets.end();
        // Two packages mean probe and marker, one means the marker alone. For "ExactName", B must
        // hold 2 while C and Business_B hold 1 each.
        EXPECT_EQ(m_inbox[name].Count(), wanted ? 2u : 1u) << name;
        if (wanted) {
            EXPECT_EQ(MessageAction(m_inbox[name].At(0)), "Probe") << name;
        }
    }
    EXPECT_EQ(m_inbox["A"].Count(), 0u) << "a broadcast never goes back to its sender";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusRouterRouting,
    ::testing::Values(RouteCase{"ExactName", "B", {"B"}},
                      RouteCase{"BusinessName", "Business_B", {"Business_B"}},
                      RouteCase{"NamesAreCaseSensitive", "b", {}}, RouteCase{"UnknownReceiver", "Nobody", {}},
                      RouteCase{"All", "All", {"B", "C", "Business_B"}},
                      RouteCase{"EmptyReceiverIsAll", "", {"B", "C", "Business_B"}},
                      RouteCase{"AbsentReceiverIsAll", nullptr, {"B", "C", "Business_B"}}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

TEST_F(BusRouterTest, UnknownReceiverIsRecordedAsDropped) {
    BusPeer& a = AddPeer("A");
    ASSERT_TRUE(a.Send(Event("A", "Nobody", "Probe")));
    // Nobody receives this package, so the router's record is the only thing to wait for.
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Unrouted) == 1; }, 5000));
    // Held to the end of the test, because a record added by the observer could move the vector's
    // contents and invalidate `it`.
    std::lock_guard<std::mutex> lock(m_recordMutex);
    auto it = std::find_if(m_records.begin(), m_records.end(),
                           [](const BusRecord& r) { return r.kind == BusRecord::Kind::Unrouted; });
    EXPECT_EQ(it->strFrom, "A");
    EXPECT_EQ(it->strReceiver, "Nobody");
    EXPECT_TRUE(it->delivered.empty());
}

TEST_F(BusRouterTest, ForwardsThePayloadByteForByte) {
    AddPeer("B");
    FileDescriptor raw = Raw();
    // Not the writer's canonical form: spaces, member order, an escaped slash.
    std::string first = BusPeer::MakeRegistration("A").ToString();
    // The JSON escape \/ stands for a plain slash, so the receiver reads "a/b" although the bytes
    // sent hold one character more.
    std::string payload =
        "{ \"Sender\" : \"A\", \"Receiver\":\"B\", \"MsgType\":\"Request\", \"Note\":\"a\\/b\" }";
    // Registration and payload go out together, so the router may find two frames in a single read
    // and must take them in order.
    std::string bytes = Frame(first) + Frame(payload);
    ASSERT_TRUE(SendAll(raw.Get(), bytes.data(), bytes.size()));
    ASSERT_TRUE(m_inbox["B"].WaitCount(1));
    EXPECT_EQ(m_inbox["B"].At(0).Document()["Note"].asString(), "a/b");
    std::lock_guard<std::mutex> lock(m_recordMutex);
    auto it = std::find_if(m_records.begin(), m_records.end(), [](const BusRecord& r) {
        return r.kind == BusRecord::Kind::Routed && r.strReceiver == "B";
    });
    ASSERT_NE(it, m_records.end());
    // A parsed package would look the same after being rewritten. The length gives a rewrite away:
    // dropping the spaces or the backslash would make it shorter than the payload sent.
    EXPECT_EQ(it->nBytes, payload.size());
}

TEST_F(BusRouterTest, FrameSplitIntoSingleBytesIsRouted) {
    AddPeer("B");
    FileDescriptor raw = Raw();
    std::string bytes = BusPeer::MakeRegistration("A").ToPacket() + Event("A", "B", "Slow").ToPacket();
    // One send per byte lets the stream be cut at any point, inside a frame's header as well as
    // its payload. The router has to keep the unfinished part until the rest arrives.
    for (char c : bytes) {
        ASSERT_TRUE(SendAll(raw.Get(), &c, 1));
    }
    ASSERT_TRUE(m_inbox["B"].WaitCount(1));
    EXPECT_EQ(MessageAction(m_inbox["B"].At(0)), "Slow");
}

struct GarbageCase {
    const char* name;
    // Sent as it stands, so a case that is meant to arrive as a proper frame has to call Frame()
    // itself.
    std::string bytes;
    BusRecord::Kind kind;  // what the router records for it
};

void PrintTo(const GarbageCase& c, std::ostream* os) {
    *os << c.name;
}

class BusRouterGarbage : public BusRouterTest, public ::testing::WithParamInterface<GarbageCase> {};

// The registration in front of the garbage names the connection first, so what is dropped is
// judged on its own content and not for lack of a sender.
TEST_P(BusRouterGarbage, IsDroppedAndTheConnectionKeepsWorking) {
    AddPeer("B");
    FileDescriptor raw = Raw();
    std::string bytes = BusPeer::MakeRegistration("A").ToPacket() + GetParam().bytes;
    ASSERT_TRUE(SendAll(raw.Get(), bytes.data(), bytes.size()));
    // "After" is sent only once the garbage has been recorded, so it meets a router that has
    // already dealt with it. The number of records is left open; at least one is needed.
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(GetParam().kind) >= 1; }, 5000));
    std::string after = Event("A", "B", "After").ToPacket();
    ASSERT_TRUE(SendAll(raw.Get(), after.data(), after.size()));
    ASSERT_TRUE(m_inbox["B"].WaitCount(1));
    // Several cases name B in their payload. A count of exactly one shows that none of that
    // reached B.
    EXPECT_EQ(m_inbox["B"].Count(), 1u);
    EXPECT_EQ(MessageAction(m_inbox["B"].At(0)), "After");
}

// The Stray cases do not form a frame at all, while the Malformed ones are framed but carry an
// unusable payload: broken JSON, a root that is not an object, nothing at all, or a receiver that
// is not text.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusRouterGarbage,
    ::testing::Values(GarbageCase{"StrayBytes", "hello there\x01\x02", BusRecord::Kind::Stray},
                      GarbageCase{"EightDigitHeader", "\n12345678\n", BusRecord::Kind::Stray},
                      GarbageCase{"BrokenJson", Frame("{\"Receiver\":\"B\","), BusRecord::Kind::Malformed},
                      GarbageCase{"ArrayRoot", Frame("[\"B\"]"), BusRecord::Kind::Malformed},
                      GarbageCase{"EmptyFrame", "\n0\n", BusRecord::Kind::Malformed},
                      GarbageCase{"ReceiverNotText", Frame("{\"Receiver\":[\"B\"],\"Sender\":\"A\"}"),
                                  BusRecord::Kind::Malformed},
                      GarbageCase{"ReceiverNumber", Frame("{\"Receiver\":5,\"Sender\":\"A\"}"),
                                  BusRecord::Kind::Malformed}),
    [](const ::testing::TestParamInfo<GarbageCase>& info) { return std::string(info.param.name); });

// Shares the fixture but not the test above, which gtest ties to BusRouterGarbage. No records are
// collected here, so a wait on CountRecords() would run into its timeout; these tests go by what B
// receives.
class BusRouterUnobservedGarbage : public BusRouterGarbage {
protected:
    // Takes effect because the base asks from SetUp(). A call from its constructor would not reach
    // this override.
    bool Observed() const override { return false; }
};

TEST_P(BusRouterUnobservedGarbage, IsDroppedWithoutAnObserverToo) {
    AddPeer("B");
    FileDescriptor raw = Raw();
    // The garbage comes before "After" on one connection: when "After" is in, the garbage was handled,
    // and had it been routed to B it would have come first.
    std::string bytes =
        BusPeer::MakeRegistration("A").ToPacket() + GetParam().bytes + Event("A", "B", "After").ToPacket();
    ASSERT_TRUE(SendAll(raw.Get(), bytes.data(), bytes.size()));
    ASSERT_TRUE(m_inbox["B"].WaitCount(1));
    EXPECT_EQ(m_inbox["B"].Count(), 1u);
    EXPECT_EQ(MessageAction(m_inbox["B"].At(0)), "After");
    // The connection must survive the garbage under its name, not merely have passed on "After"
    // before closing.
    EXPECT_TRUE(Known("A"));
}

// These payloads look routable at first sight. In "LastReceiverNotText" the first "Receiver" is
// "B" but the repeated one is 5, and the package must still be dropped; "TooDeep" is well-formed
// JSON whose 1000 nested arrays exceed what is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusRouterUnobservedGarbage,
    ::testing::Values(GarbageCase{"BrokenJson", Frame("{\"Receiver\":\"B\","), BusRecord::Kind::Malformed},
                      GarbageCase{"CommentBeforeColon", Frame("{\"Receiver\"/**/:\"B\"}"),
                                  BusRecord::Kind::Malformed},
                      GarbageCase{"TooDeep",
                                  Frame("{\"Receiver\":\"B\",\"P\":" + std::string(1000, '[') +
                                        std::string(1000, ']') + "}"),
                                  BusRecord::Kind::Malformed},
                      GarbageCase{"ReceiverNotText", Frame("{\"Receiver\":[\"B\"],\"Sender\":\"A\"}"),
                                  BusRecord::Kind::Malformed},
                      GarbageCase{"LastReceiverNotText", Frame("{\"Receiver\":\"B\",\"Receiver\":5}"),
                                  BusRecord::Kind::Malformed}),
    [](const ::testing::TestParamInfo<GarbageCase>& info) { return std::string(info.param.name); });

TEST_F(BusRouterTest, ConnectionIsNamedByTheFirstPackageWithASender) {
    AddPeer("B");
    FileDescriptor raw = Raw();
    // A package without a sender cannot name the connection: dropped, the connection stays nameless.
    std::string nameless = Frame("{\"Receiver\":\"B\",\"MsgType\":\"Request\"}");
    ASSERT_TRUE(SendAll(raw.Get(), nameless.data(), nameless.size()));
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Malformed) == 1; }, 5000));
    EXPECT_FALSE(Known("A"));
    std::string named = BusPeer::MakeRegistration("A").ToPacket();
    ASSERT_TRUE(SendAll(raw.Get(), named.data(), named.size()));
    ASSERT_TRUE(WaitUntil([&] { return Known("A"); }, 5000));
    // Later packages do not rename it, whatever their "Sender" says.
    std::string other = Event("Impostor", "B", "Later").ToPacket();
    ASSERT_TRUE(SendAll(raw.Get(), other.data(), other.size()));
    ASSERT_TRUE(m_inbox["B"].WaitCount(1));
    EXPECT_FALSE(Known("Impostor"));
    // Index 0 is the "Platform" peer from SetUp(), so B, added first in this test, is at 1.
    BusPeer& b = *m_peers[1];
    ASSERT_TRUE(b.Send(Event("B", "A", "Back")));
    std::string got;
    std::string payload;
    // Each round gives everything received so far to a fresh FrameReader, so no bytes are counted
    // twice. Next() succeeds once a whole frame is in. That B's reply to "A" arrives here shows
    // that the connection kept its first name.
    ASSERT_TRUE(ReceiveUntil(raw, got, [&] {
        FrameReader reader;
        reader.Append(got);
        return reader.Next(payload);
    }));
    Package back;
    back.Parse(payload);
    EXPECT_EQ(MessageAction(back), "Back");
}

TEST_F(BusRouterTest, ReconnectedPeerGetsItsTrafficOnTheNewConnection) {
    BusPeer& a = AddPeer("A");
    // Both connections are called "B", and AddPeer() would give them one shared inbox. Separate
    // inboxes show which connection got each package.
    Inbox* firstInbox = &m_inbox["first"];
    Inbox* secondInbox = &m_inbox["second"];
    auto first = std::make_unique<BusPeer>("B", [firstInbox](BusPeer&, const Package& p) {
        if (p.GetReqType() != "RegTrace") {
            firstInbox->Add(p);
        }
    });
    std::string error;
    ASSERT_TRUE(first->Connect(m_router.Address(), error));
    ASSERT_TRUE(WaitUntil([&] { return Known("B"); }, 5000));
    ASSERT_TRUE(a.Send(Event("A", "B", "One")));
    ASSERT_TRUE(m_inbox["first"].WaitCount(1));

    // A second connection under the same name takes the name over while the first is still open...
    auto second = std::make_unique<BusPeer>("B", [secondInbox](BusPeer&, const Package& p) {
        if (p.GetReqType() != "RegTrace") {
            secondInbox->Add(p);
        }
    });
    ASSERT_TRUE(second->Connect(m_router.Address(), error));
    // Known("B") is already true from the first connection and cannot show the takeover. The
    // fourth registration does: Platform, A, the first B, the second B.
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Registered) == 4; }, 5000));
    ASSERT_TRUE(a.Send(Event("A", "B", "Two")));
    ASSERT_TRUE(m_inbox["second"].WaitCount(1));
    // ... and keeps it when the first goes away.
    first->Close();
    // "Three" must be sent after the router has seen the first connection end. Otherwise the test
    // would not show that this end leaves the name with the second connection.
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Disconnected) == 1; }, 5000));
    ASSERT_TRUE(a.Send(Event("A", "B", "Three")));
    ASSERT_TRUE(m_inbox["second"].WaitCount(2));
    // Only "One" belongs here; "Two" and "Three" went to the newer connection.
    EXPECT_EQ(m_inbox["first"].Count(), 1u);
    EXPECT_EQ(MessageAction(m_inbox["second"].At(1)), "Three");

    // Once the last connection of a name is gone, the name is unknown.
    second->Close();
    ASSERT_TRUE(WaitUntil([&] { return !Known("B"); }, 5000));
    ASSERT_TRUE(a.Send(Event("A", "B", "Four")));
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Unrouted) == 1; }, 5000));
}

TEST_F(BusRouterTest, OneMegabyteFrameArrivesWhole) {
    BusPeer& a = AddPeer("A");
    AddPeer("B");
    Parameter body;
    body.Set("Action", "Big");
    body.Set("Blob", std::string(1024 * 1024, 'q'));
    ASSERT_TRUE(a.Send(BusPeer::MakeRequest("A", "B", "Event", body, false)));
    // Twice the usual limit, for the 1,048,576 characters of the blob. The next check compares the
    // whole text, so lost or mixed-up parts fail as well as a wrong length.
    ASSERT_TRUE(m_inbox["B"].WaitCount(1, 10000));
    EXPECT_EQ(m_inbox["B"].At(0).GetParameter().GetString("Blob"), std::string(1024 * 1024, 'q'));
}

TEST_F(BusRouterTest, PeerThatDoesNotReadHoldsUpNobodyElse) {
    BusPeer& a = AddPeer("A");
    AddPeer("B");
    // "Sleeper" registers and then never reads.
    FileDescriptor sleeper = Raw();
    std::string registration = BusPeer::MakeRegistration("Sleeper").ToPacket();
    ASSERT_TRUE(SendAll(sleeper.Get(), registration.data(), registration.size()));
    ASSERT_TRUE(WaitUntil([&] { return Known("Sleeper"); }, 5000));
    Parameter body;
    body.Set("Action", "Flood");
    body.Set("Blob", std::string(256 * 1024, 'z'));
    Package flood = BusPeer::MakeRequest("A", "Sleeper", "Event", body, false);
    for (int i = 0; i < 40; ++i) {  // 10 MB, far more than the socket buffers hold
        // Every send has to succeed, so the router must go on reading from A even though it cannot
        // pass the data on to the sleeper.
        ASSERT_TRUE(a.Send(flood));
    }
    // Travels behind the 40 large frames on A's connection, so B gets it only if the router works
    // through all of them without waiting for the sleeper.
    ASSERT_TRUE(a.Send(Event("A", "B", "Meanwhile")));
    EXPECT_TRUE(m_inbox["B"].WaitCount(1, 5000));
}

TEST_F(BusRouterTest, InjectedBytesReachTheNamedConnectionUnchanged) {
    AddPeer("A");
    FileDescriptor raw = Raw();
    std::string registration = BusPeer::MakeRegistration("Target").ToPacket();
    ASSERT_TRUE(SendAll(raw.Get(), registration.data(), registration.size()));
    ASSERT_TRUE(WaitUntil([&] { return Known("Target"); }, 5000));
    // A name that no connection holds is reported by false.
    EXPECT_FALSE(m_router.InjectRaw("Nobody", "x"));
    const std::string bytes = "\n12345678 not a frame\x01";
    ASSERT_TRUE(m_router.InjectRaw("Target", bytes));
    std::string got;
    // Waits for enough bytes; the comparison after it then also fails if a frame header or
    // anything else was added.
    ASSERT_TRUE(ReceiveUntil(raw, got, [&] { return got.size() >= bytes.size(); }));
    EXPECT_EQ(got, bytes);
}

TEST_F(BusRouterTest, RestartsOnTheSameAddressAndServesNewConnections) {
    AddPeer("A");
    // Taken before Stop() and with the real port in it, so the second Start() asks for that very
    // port and not for any free one.
    std::string address = m_router.Address();
    m_router.Stop();
    EXPECT_FALSE(m_router.IsRunning());
    EXPECT_TRUE(m_router.Peers().empty());
    m_peers.clear();
    std::string error;
    // Connections of the first run may still linger in the system's TCP state, and listening on
    // the same port has to work all the same.
    ASSERT_TRUE(m_router.Start(address, error)) << error;
    EXPECT_EQ(m_router.Address(), address);
    BusPeer& a = AddPeer("A");
    AddPeer("B");
    ASSERT_TRUE(a.Send(Event("A", "B", "Again")));
    EXPECT_TRUE(m_inbox["B"].WaitCount(1));
}

TEST(BusRouterStart, RefusesAddressesThatAreNotTcp) {
    BusRouter router;
    std::string error;
    // In turn: another scheme, a host name instead of a numeric address, a port above 65535, and
    // no port.
    for (const char* address :
         {"sock:///tmp/x", "tcp://localhost:5000", "tcp://127.0.0.1:70000", "tcp://127.0.0.1"}) {
        EXPECT_FALSE(router.Start(address, error)) << address;
        EXPECT_FALSE(error.empty());
    }
}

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
    // The wait above ends as soon as the file has any content. The newline at the end shows that
    // the address was written in full.
    ASSERT_EQ(address.back(), '\n');
    address.pop_back();
    TcpAddress parsed;
    ASSERT_TRUE(ParseTcpAddress(address, parsed, error)) << address;
    EXPECT_NE(parsed.nPort, 0);

    // Declared before the peers so that it outlives them, as B's callback refers to it.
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
            // Each round sends another "Hello", so more than one may arrive. The test asks only
            // for the first, and the 200 ms wait spaces the attempts.
            a.Send(BusPeer::MakeRequest("A", "B", "Event", body, false));
            return inbox.WaitCount(1, 200);
        },
        5000));
    // Both peers are still connected here, so the program must end in good order with connections
    // open. Code 0 means it handled the signal instead of dying from it.
    EXPECT_EQ(StopProgram(router, SIGTERM, 10000), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(BusRouterProgram, BadCommandLinesExitWithCodeTwo) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {TOOLS_TEST_ROUTER}, {TOOLS_TEST_ROUTER, "--listen"}, {TOOLS_TEST_ROUTER, "--bogus", "x"}}) {
        std::string output;
        EXPECT_EQ(RunProgram(args, output, 10000), 2) << output;
        EXPECT_NE(output.find("usage: bus-router"), std::string::npos) << output;
    }
    std::string output;
    // The command line is complete here but the address cannot be used. That gives code 1, which
    // keeps a failed start apart from wrong usage.
    EXPECT_EQ(RunProgram({TOOLS_TEST_ROUTER, "--listen", "tcp://nowhere:1"}, output, 10000), 1) << output;
}

}  // namespace
