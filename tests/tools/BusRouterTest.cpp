// The bus router: routing by receiver, names, bad input, lost peers, large frames, slow readers, restarts,
// and peers that try to take it over or down.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/LogLines.h"
#include "tests/tools/BusRouterFixture.h"

using namespace BrisvelBoard;
using namespace BrisvelBoard::Tools;
using namespace RouterTest;

namespace {

// The fixture starts the router on port 0, so Address() has to report the port that was really
// bound and not echo the request. AddPeer and Raw connect to whatever Address() returns, so nearly
// every other test here rests on this one.
TEST_F(BusRouterTest, ListensOnAFreePortWhenAskedForPortZero) {
    TcpAddress address;
    std::string error;
    ASSERT_TRUE(ParseTcpAddress(m_router.Address(), address, error)) << m_router.Address();
    EXPECT_EQ(address.strHost, "127.0.0.1");
    EXPECT_NE(address.nPort, 0);
}

// One row of the routing table. A null receiver and an empty one are separate cases: the first
// removes the member from the package, the second keeps it with no text. The sender A is left out
// of "gets" even for a broadcast, and the test checks A's inbox on its own.
struct RouteCase {
    const char* name;
    const char* receiver;           // nullptr: no "Receiver" member at all
    std::vector<std::string> gets;  // who receives it, of A, B, C and Business_B
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the raw bytes of the struct. It has to stay in the same namespace as the type.
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one BusRouterTest already has.
class BusRouterRouting : public BusRouterTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(BusRouterRouting, DeliversToExactlyTheNamedPeers) {
    BusPeer& a = AddPeer("A");
    for (const char* name : {"B", "C", "Business_B"}) {
        AddPeer(name);
    }
    // The receiver "x" is only a filler: it is removed or overwritten before the package is sent.
    Package package = Event("A", "x", "Probe");
    if (GetParam().receiver == nullptr) {
        package.Document().removeMember("Receiver");
    } else {
        package.Set("Receiver", GetParam().receiver);
    }
    // Probe and marker leave on the same connection, one after the other. That lets the test prove
    // that a package did not arrive without sleeping for a fixed time.
    ASSERT_TRUE(a.Send(package));
    // A marker sent to every peer afterwards: once it is in, the probe has been routed (one connection
    // keeps its order).
    ASSERT_TRUE(a.Send(Event("A", "All", "Marker")));
    for (const char* name : {"B", "C", "Business_B"}) {
        ASSERT_TRUE(m_inbox[name].WaitCount(1)) << name;
        // WaitCount(1) can be satisfied by the probe alone, so this waits until the newest package
        // is the marker. The n > 0 check comes first because At() throws for an index that is not
        // there.
        ASSERT_TRUE(WaitUntil(
            [&] {
                size_t n = m_inbox[name].Count();
                return n > 0 && MessageAction(m_inbox[name].At(n - 1)) == "Marker";
            },
            5000));
        bool wanted =
            std::find(GetParam().gets.begin(), GetParam().gets.end(), name) != GetParam().gets.end();
        // With the marker in, the count is final. For "ExactName", B holds Probe and Marker, which
        // is 2, while C and Business_B hold only the marker, which is 1.
        EXPECT_EQ(m_inbox[name].Count(), wanted ? 2u : 1u) << name;
        if (wanted) {
            EXPECT_EQ(MessageAction(m_inbox[name].At(0)), "Probe") << name;
        }
    }
    EXPECT_EQ(m_inbox["A"].Count(), 0u) << "a broadcast never goes back to its sender";
}

// Each case name becomes part of the test's name, so names must be unique and made of letters and
// digits. The two cases with an empty list differ in kind: "b" differs from a live peer only in
// case, while "Nobody" resembles none.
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
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Unrouted) == 1; }, 5000));
    // Taken only after the wait: CountRecords locks this same mutex, which is not recursive, and
    // the observer needs it to add the record being waited for. The wait has shown that an
    // Unrouted record exists and the fixture only appends to the list, so the iterator below can
    // be dereferenced without comparing it to end().
    std::lock_guard<std::mutex> lock(m_recordMutex);
    auto it = std::find_if(m_records.begin(), m_records.end(),
                           [](const BusRecord& r) { return r.kind == BusRecord::Kind::Unrouted; });
    EXPECT_EQ(it->strFrom, "A");
    EXPECT_EQ(it->strReceiver, "Nobody");
    EXPECT_TRUE(it->delivered.empty());
}

// B's parsed package cannot show whether the text was rewritten on the way, since "a\/b" and "a/b"
// parse to the same string. The test therefore also compares the size the router recorded with the
// size of the payload as it was sent.
TEST_F(BusRouterTest, ForwardsThePayloadByteForByte) {
    AddPeer("B");
    FileDescriptor raw = Raw();
    // Not the writer's canonical form: spaces, member order, an escaped slash.
    std::string first = BusPeer::MakeRegistration("A").ToString();
    std::string payload =
        "{ \"Sender\" : \"A\", \"Receiver\":\"B\", \"MsgType\":\"Request\", \"Note\":\"a\\/b\" }";
    // The registration goes first so that the connection is already named A when the second frame
    // is handled. Both travel in one send, so the router may find two frames in a single read.
    std::string bytes = Frame(first) + Frame(payload);
    ASSERT_TRUE(SendAll(raw.Get(), bytes.data(), bytes.size()));
    ASSERT_TRUE(m_inbox["B"].WaitCount(1));
    EXPECT_EQ(m_inbox["B"].At(0).Document()["Note"].asString(), "a/b");
    std::lock_guard<std::mutex> lock(m_recordMutex);
    // Filtering by receiver matters: the registration sent just before is addressed elsewhere and
    // leaves a record of its own.
    auto it = std::find_if(m_records.begin(), m_records.end(), [](const BusRecord& r) {
        return r.kind == BusRecord::Kind::Routed && r.strReceiver == "B";
    });
    ASSERT_NE(it, m_records.end());
    // Counts the payload alone, without the frame header. Spaces and the backslash are included,
    // so a copy written again in a tighter form would come out shorter.
    EXPECT_EQ(it->nBytes, payload.size());
}

// Sends header and payload one byte at a time, so a read can end in the middle of the header, the
// JSON or the gap between two frames. TCP may still join some of the bytes, so the test does not
// depend on how many each read returns.
TEST_F(BusRouterTest, FrameSplitIntoSingleBytesIsRouted) {
    AddPeer("B");
    FileDescriptor raw = Raw();
    std::string bytes = BusPeer::MakeRegistration("A").ToPacket() + Event("A", "B", "Slow").ToPacket();
    for (char c : bytes) {
        ASSERT_TRUE(SendAll(raw.Get(), &c, 1));
    }
    ASSERT_TRUE(m_inbox["B"].WaitCount(1));
    EXPECT_EQ(MessageAction(m_inbox["B"].At(0)), "Slow");
}

// One kind of bad input and the record it must leave. Stray stands for bytes in which no frame was
// found, Malformed for a complete frame whose content was refused.
struct GarbageCase {
    const char* name;
    std::string bytes;
    BusRecord::Kind kind;  // what the router records for it
};

void PrintTo(const GarbageCase& c, std::ostream* os) {
    *os << c.name;
}

class BusRouterGarbage : public BusRouterTest, public ::testing::WithParamInterface<GarbageCase> {};

// The good package is sent only after the garbage has been recorded, so the two are handled apart.
// This shows that the reader finds the next frame again and that the connection is neither closed
// nor renamed by what came before.
TEST_P(BusRouterGarbage, IsDroppedAndTheConnectionKeepsWorking) {
    AddPeer("B");
    FileDescriptor raw = Raw();
    std::string bytes = BusPeer::MakeRegistration("A").ToPacket() + GetParam().bytes;
    ASSERT_TRUE(SendAll(raw.Get(), bytes.data(), bytes.size()));
    // At least one, not exactly one: stray bytes can arrive over several reads and then leave
    // several records.
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(GetParam().kind) >= 1; }, 5000));
    std::string after = Event("A", "B", "After").ToPacket();
    ASSERT_TRUE(SendAll(raw.Get(), after.data(), after.size()));
    ASSERT_TRUE(m_inbox["B"].WaitCount(1));
    // Several of the cases name B inside the garbage. A count of exactly one shows that none of
    // them was passed on to it.
    EXPECT_EQ(m_inbox["B"].Count(), 1u);
    EXPECT_EQ(MessageAction(m_inbox["B"].At(0)), "After");
}

// The header case marks a limit on length: eight digits are taken as stray bytes, while the seven
// digits of "\n9900000\n", used further down, do open a frame. "\n0\n" is a proper frame with
// nothing in it, so it counts as malformed and not as stray. The cases built with Frame() have a
// correct header, so only their content can be the reason for the refusal.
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

// Reuses the parameter type and the fixture, but not the tests of its base: GoogleTest ties each
// TEST_P to the class it names, so this class needs its own test and its own instantiation. SetUp
// calls Observed(), finds it false and installs no observer, which leaves m_records empty.
class BusRouterUnobservedGarbage : public BusRouterGarbage {
protected:
    bool Observed() const override { return false; }
};

// CountRecords would stay at zero here, so the test cannot wait for a record and does not use the
// case's kind. It relies on the order of one connection instead, and asks the router itself
// whether A is still known.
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
    EXPECT_TRUE(Known("A"));
}

// These inputs would tempt a scanner that looks only for the receiver. "LastReceiverNotText" gives
// the member twice, first as "B" and then as 5, and must not be delivered on the strength of the
// first. "TooDeep" has a valid receiver followed by 1000 nested arrays, so reading cannot stop
// once the receiver is found.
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
    // Waiting for the record makes the next check meaningful: the nameless package has been
    // handled by then, and still no name was taken.
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Malformed) == 1; }, 5000));
    EXPECT_FALSE(Known("A"));
    std::string named = BusPeer::MakeRegistration("A").ToPacket();
    ASSERT_TRUE(SendAll(raw.Get(), named.data(), named.size()));
    ASSERT_TRUE(WaitUntil([&] { return Known("A"); }, 5000));
    // Later packages do not rename it, whatever their "Sender" says.
    std::string other = Event("Impostor", "B", "Later").ToPacket();
    ASSERT_TRUE(SendAll(raw.Get(), other.data(), other.size()));
    // "Later" reaches B even though its sender is not the connection's name. Only once it is in is
    // it certain that the router has seen "Impostor", so the check that follows cannot pass too
    // early.
    ASSERT_TRUE(m_inbox["B"].WaitCount(1));
    EXPECT_FALSE(Known("Impostor"));
    // Index 1 is B, because SetUp put "Platform" at index 0. The test sends from B to show that
    // the raw connection can still be reached as A.
    BusPeer& b = *m_peers[1];
    ASSERT_TRUE(b.Send(Event("B", "A", "Back")));
    std::string got;
    std::string payload;
    // `got` keeps everything received so far, so each poll parses it from the start with a new
    // reader. Appending it again to a reader that was kept would feed the same bytes twice.
    ASSERT_TRUE(ReceiveUntil(raw, got, [&] {
        FrameReader reader;
        reader.Append(got);
        return reader.Next(payload);
    }));
    Package back;
    back.Parse(payload);
    EXPECT_EQ(MessageAction(back), "Back");
}

// The two peers named B are made by hand because AddPeer files packages by name, and both would
// then share one inbox. Separate inboxes show which connection each package took. The pointers
// stay valid as more names are added, since a std::map does not move its elements.
TEST_F(BusRouterTest, ReconnectedPeerGetsItsTrafficOnTheNewConnection) {
    BusPeer& a = AddPeer("A");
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
    // Known("B") is already true through the first connection and cannot show that the second one
    // registered. The count can: Platform, A, the first B and the second B make 4.
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Registered) == 4; }, 5000));
    ASSERT_TRUE(a.Send(Event("A", "B", "Two")));
    ASSERT_TRUE(m_inbox["second"].WaitCount(1));
    // ... and keeps it when the first goes away.
    first->Close();
    // The name stays known when the first connection closes, so only the Disconnected record tells
    // that the router has noticed. Sending "Three" earlier would not test what happens after the
    // loss.
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Disconnected) == 1; }, 5000));
    ASSERT_TRUE(a.Send(Event("A", "B", "Three")));
    ASSERT_TRUE(m_inbox["second"].WaitCount(2));
    EXPECT_EQ(m_inbox["first"].Count(), 1u);
    EXPECT_EQ(MessageAction(m_inbox["second"].At(1)), "Three");

    // Once the last connection of a name is gone, the name is unknown.
    second->Close();
    ASSERT_TRUE(WaitUntil([&] { return !Known("B"); }, 5000));
    ASSERT_TRUE(a.Send(Event("A", "B", "Four")));
    // Earlier packages all found a receiver, so the single Unrouted record belongs to "Four".
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Unrouted) == 1; }, 5000));
}

// The frame is somewhat longer than the 1,048,576 bytes of the blob, as the other members and the
// header come on top. Comparing the whole blob catches lost or repeated pieces that a check of its
// length alone could miss.
TEST_F(BusRouterTest, OneMegabyteFrameArrivesWhole) {
    BusPeer& a = AddPeer("A");
    AddPeer("B");
    Parameter body;
    body.Set("Action", "Big");
    body.Set("Blob", std::string(1024 * 1024, 'q'));
    ASSERT_TRUE(a.Send(BusPeer::MakeRequest("A", "B", "Event", body, false)));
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
        ASSERT_TRUE(a.Send(flood));
    }
    // Sent by A on the connection that carried the flood, so the router comes to it only after all
    // 40 large packages (40 x 256 KiB = 10 MiB). A router that waited for Sleeper to read would
    // never get this far.
    ASSERT_TRUE(a.Send(Event("A", "B", "Meanwhile")));
    EXPECT_TRUE(m_inbox["B"].WaitCount(1, 5000));
}

TEST_F(BusRouterTest, InjectedBytesReachTheNamedConnectionUnchanged) {
    AddPeer("A");
    FileDescriptor raw = Raw();
    std::string registration = BusPeer::MakeRegistration("Target").ToPacket();
    ASSERT_TRUE(SendAll(raw.Get(), registration.data(), registration.size()));
    ASSERT_TRUE(WaitUntil([&] { return Known("Target"); }, 5000));
    // A name without a connection is reported by the return value.
    EXPECT_FALSE(m_router.InjectRaw("Nobody", "x"));
    // Deliberately not a frame: a router that added a header, or checked the content first, would
    // change or refuse these bytes.
    const std::string bytes = "\n12345678 not a frame\x01";
    ASSERT_TRUE(m_router.InjectRaw("Target", bytes));
    std::string got;
    // Waits for at least the expected length and then compares for equality, so extra bytes that
    // came along make the test fail too.
    ASSERT_TRUE(ReceiveUntil(raw, got, [&] { return got.size() >= bytes.size(); }));
    EXPECT_EQ(got, bytes);
}

TEST_F(BusRouterTest, RestartsOnTheSameAddressAndServesNewConnections) {
    AddPeer("A");
    // Read before Stop(), because it holds the port chosen at the first start. Starting again with
    // it asks for that very port, where the fixture's own address would ask for a free one.
    std::string address = m_router.Address();
    m_router.Stop();
    EXPECT_FALSE(m_router.IsRunning());
    EXPECT_TRUE(m_router.Peers().empty());
    // Removes the peers of the first run, "Platform" among them. It is not added again: a
    // connection gets its name from the sender of its registration, whether or not the receiver is
    // there.
    m_peers.clear();
    std::string error;
    ASSERT_TRUE(m_router.Start(address, error)) << error;
    EXPECT_EQ(m_router.Address(), address);
    BusPeer& a = AddPeer("A");
    AddPeer("B");
    ASSERT_TRUE(a.Send(Event("A", "B", "Again")));
    EXPECT_TRUE(m_inbox["B"].WaitCount(1));
}

// A plain TEST, since no running router is needed. The four addresses fail for different reasons:
// another scheme, a host name in place of a numeric address, a port above 65535, and no port at
// all. Each must also leave a message in `error`.
TEST(BusRouterStart, RefusesAddressesThatAreNotTcp) {
    BusRouter router;
    std::string error;
    for (const char* address :
         {"sock:///tmp/x", "tcp://localhost:5000", "tcp://127.0.0.1:70000", "tcp://127.0.0.1"}) {
        EXPECT_FALSE(router.Start(address, error)) << address;
        EXPECT_FALSE(error.empty());
    }
}

// ---------------------------------------------------------------- hostile peers

TEST_F(BusRouterTest, NameTakenOverGoesBackToTheOlderConnectionWhenTheNewerOneLeaves) {
    LogLines lines(Log4::LEVEL_INFO);
    BusPeer& a = AddPeer("A");
    AddPeer("Business_ProjectorApp");
    FileDescriptor intruder = Raw();
    std::string registration = BusPeer::MakeRegistration("Business_ProjectorApp").ToPacket();
    ASSERT_TRUE(SendAll(intruder.Get(), registration.data(), registration.size()));
    // Registered records count up to 4: Platform, A, the real peer and the intruder. Connections
    // are numbered in the same order, which is why the log lines below speak of connections 3 and
    // 4. Another connection made earlier in this test would shift those numbers.
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Registered) == 4; }, 5000));
    // The newest connection has the name while it lives, and the log names both connections.
    EXPECT_EQ(lines.CountContaining("bus-router: Business_ProjectorApp registered on connection 4, replacing "
                                    "connection 3"),
              1u);
    ASSERT_TRUE(a.Send(Event("A", "Business_ProjectorApp", "ToTheIntruder")));
    std::string got;
    // Searches the raw bytes for the action text, so no frame has to be parsed. Its arrival also
    // shows that the package has been routed, which gives the zero count on the next line its
    // meaning.
    ASSERT_TRUE(ReceiveUntil(intruder, got, [&] { return got.find("ToTheIntruder") != std::string::npos; }));
    EXPECT_EQ(m_inbox["Business_ProjectorApp"].Count(), 0u);

    intruder.Close();
    // The name must be handed back before the next package is sent, otherwise that package could
    // still be meant for the intruder's connection.
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Disconnected) == 1; }, 5000));
    EXPECT_TRUE(
        lines.Contains("bus-router: Business_ProjectorApp back on connection 3, as connection 4 ends"));
    ASSERT_TRUE(a.Send(Event("A", "Business_ProjectorApp", "BackToTheReal")));
    ASSERT_TRUE(m_inbox["Business_ProjectorApp"].WaitCount(1));
    EXPECT_EQ(MessageAction(m_inbox["Business_ProjectorApp"].At(0)), "BackToTheReal");
}

TEST_F(BusRouterTest, AllIsNoNameAConnectionMayTake) {
    LogLines lines(Log4::LEVEL_WARN);
    BusPeer& a = AddPeer("A");
    FileDescriptor raw = Raw();
    std::string registration = BusPeer::MakeRegistration("All").ToPacket();
    ASSERT_TRUE(SendAll(raw.Get(), registration.data(), registration.size()));
    // The refused registration is recorded as Malformed, the same kind as a package that cannot be
    // read.
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Malformed) == 1; }, 5000));
    EXPECT_FALSE(Known("All"));
    EXPECT_TRUE(lines.Contains("\"All\" means every plug-in and is no name a connection may take"));
    // A broadcast still reaches every named peer, and a package for "All" none that called itself so.
    AddPeer("B");
    ASSERT_TRUE(a.Send(Event("A", "All", "Everyone")));
    ASSERT_TRUE(m_inbox["B"].WaitCount(1));
    // Platform, A and B. A fourth would mean that the raw connection had been given a name after
    // all.
    EXPECT_EQ(CountRecords(BusRecord::Kind::Registered), 3u);
}

// One forged sender and what must come of it. Forwarding and flagging are separate results:
// without strict mode a flagged package still goes through, and with it the package is dropped but
// still counted.
struct SenderCase {
    const char* name;
    const char* sender;  // the "Sender" a connection registered as Evil gives
    bool bStrict;        // --strict-sender
    bool bForwarded;
    bool bFlagged;  // counted and logged once
};

void PrintTo(const SenderCase& c, std::ostream* os) {
    *os << c.name;
}

class BusRouterSender : public BusRouterTest, public ::testing::WithParamInterface<SenderCase> {
protected:
    // SetUp calls this before the router starts, and the parameter is already available at that
    // point.
    void Configure(BusRouter& router) override { router.SetStrictSender(GetParam().bStrict); }
};

TEST_P(BusRouterSender, AnotherLiveConnectionsNameIsFlaggedOnceAndCounted) {
    LogLines lines(Log4::LEVEL_WARN);
    AddPeer("B");
    FileDescriptor evil = Raw();
    std::string bytes = BusPeer::MakeRegistration("Evil").ToPacket();
    // Two forged packages, so that a count per package (2) can be told from a log line per
    // connection (1).
    for (int i = 0; i < 2; ++i) {
        Package forged = Event(GetParam().sender, "B", "Activate");
        bytes += forged.ToPacket();
    }
    bytes += Event("Evil", "B", "Marker").ToPacket();  // once in, the two before have been routed
    ASSERT_TRUE(SendAll(evil.Get(), bytes.data(), bytes.size()));
    ASSERT_TRUE(WaitUntil(
        [&] {
            size_t n = m_inbox["B"].Count();
            return n > 0 && MessageAction(m_inbox["B"].At(n - 1)) == "Marker";
        },
        5000));
    // Three is both forged packages and the marker; one is the marker alone.
    EXPECT_EQ(m_inbox["B"].Count(), GetParam().bForwarded ? 3u : 1u);
    EXPECT_EQ(m_router.GetCounters().nForgedSenders, GetParam().bFlagged ? 2u : 0u);
    // The 3 in "Evil(3)" is the connection's number: Platform came first and B second.
    EXPECT_EQ(lines.CountContaining("bus-router: package from Evil(3) gives \"Sender\" "),
              GetParam().bFlagged ? 1u : 0u);
    // The count, once the connection ends.
    evil.Close();
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Disconnected) == 1; }, 5000));
    EXPECT_EQ(lines.CountContaining(
                  "connection 3 (Evil) gave another connection's name as \"Sender\" in 2 packages"),
              GetParam().bFlagged ? 1u : 0u);
}

// Strict mode is on in the last three cases and still drops nothing, because none of them counts
// as forged. "B" is the notable one: a live connection does hold that name, but the package goes
// to B itself, and the row expects it to pass without a flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusRouterSender,
    ::testing::Values(SenderCase{"AnotherConnectionsName", "Platform", false, true, true},
                      SenderCase{"AnotherConnectionsNameStrict", "Platform", true, false, true},
                      SenderCase{"AllIsNoOnesName", "All", true, true, false},
                      SenderCase{"TheReceiversOwnName", "B", true, true, false},
                      SenderCase{"ANameNobodyHolds", "Ghost", true, true, false}),
    [](const ::testing::TestParamInfo<SenderCase>& info) { return std::string(info.param.name); });

// A connection whose reads bring nothing but garbage is read less, until it sends a package again.
TEST_F(BusRouterTest, GarbageOnlyIsReadLessUntilAPackageComes) {
    AddPeer("B");
    FileDescriptor raw = Raw();
    // Holds no newline, so no frame header can begin anywhere in these 262,144 bytes.
    const std::string garbage(256 * 1024, 'g');
    ASSERT_TRUE(SendAll(raw.Get(), garbage.data(), garbage.size()));
    // Read in pieces, with pauses between them, until every byte was found stray.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Adds up sizes instead of counting records, since the number of reads the bytes are
            // spread over is not fixed.
            std::lock_guard<std::mutex> lock(m_recordMutex);
            size_t stray = 0;
            for (const BusRecord& r : m_records) {
                stray += r.kind == BusRecord::Kind::Stray ? r.nBytes : 0;
            }
            return stray == garbage.size();
        },
        5000));
    EXPECT_GE(m_router.GetCounters().nGarbagePauses, 2u);
    // A few stray bytes beside packages hold nothing back.
    const uint64_t pauses = m_router.GetCounters().nGarbagePauses;
    // The connection has had no name until now; "Late" is its first package. The four stray bytes
    // stand between two good frames, so a read that contains them also brings packages, which is
    // what should keep the pause counter where it was.
    std::string packages =
        BusPeer::MakeRegistration("Late").ToPacket() + "oops" + Event("Late", "B", "Fine").ToPacket();
    ASSERT_TRUE(SendAll(raw.Get(), packages.data(), packages.size()));
    ASSERT_TRUE(m_inbox["B"].WaitCount(1));
    EXPECT_EQ(MessageAction(m_inbox["B"].At(0)), "Fine");
    EXPECT_EQ(m_router.GetCounters().nGarbagePauses, pauses);
}

// Sends 20 pieces of 8 bytes, 160 in all. The connection never registers, so the log calls it "?",
// and it is number 2 because Platform connected first.
TEST_F(BusRouterTest, StraySummaryCountsEveryByteInAFewLines) {
    LogLines lines(Log4::LEVEL_WARN);
    FileDescriptor raw = Raw();
    const std::string piece = "garbage!";
    const size_t pieces = 20;
    for (size_t i = 0; i < pieces; ++i) {
        // One piece at a time: each is read, and found stray, on its own.
        ASSERT_TRUE(SendAll(raw.Get(), piece.data(), piece.size()));
        // Without this wait several pieces could arrive in one read and be recorded together, and
        // the first log line would no longer say 8 bytes.
        ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Stray) == i + 1; }, 5000));
    }
    raw.Close();
    ASSERT_TRUE(WaitUntil([&] { return CountRecords(BusRecord::Kind::Disconnected) == 1; }, 5000));
    // The first piece at once, the rest as counts (one a second at most, the last when it ends).
    const size_t logged = lines.CountContaining("stray bytes from ?(2) dropped");
    // The first piece has a line to itself, and the other 152 bytes share between one and three
    // more. The upper limit leaves room for a slow run, in which the once-a-second summary comes
    // more often.
    EXPECT_GE(logged, 2u);
    EXPECT_LE(logged, 4u);
    EXPECT_EQ(lines.CountContaining("bus-router: 8 stray bytes from ?(2) dropped"), 1u);
}

// Declared ahead because the two types need each other: the case's function takes the fixture by
// reference, and the fixture takes the case as its parameter. A reference in a function signature
// does not need the complete type.
class BusRouterBound;
struct BoundCase {
    const char* name;
    // Loads the router beyond its bound; the raw connections it made stay open until the test ends.
    std::function<void(BusRouterBound& test, BusPeer& sender, std::vector<FileDescriptor>& raws)> load;
};

void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

// 8,388,608 bytes, small enough for both loads to pass it quickly. A change here has to be weighed
// against the loads below: 40 frame starts of 1 MiB, and 12 broadcasts of 1 MiB to each of 16
// peers.
constexpr size_t TEST_BUFFER_BOUND = 8u * 1024u * 1024u;

// The load functions are free functions and cannot reach protected members, so the two helpers
// they call are made public here.
class BusRouterBound : public BusRouterTest, public ::testing::WithParamInterface<BoundCase> {
public:
    using BusRouterTest::Known;
    using BusRouterTest::Raw;

protected:
    void Configure(BusRouter& router) override { router.SetBufferBound(TEST_BUFFER_BOUND); }
};

TEST_P(BusRouterBound, DropsTheConnectionHoldingTheMostAndServesTheRest) {
    LogLines lines(Log4::LEVEL_WARN);
    BusPeer& a = AddPeer("A");
    AddPeer("B");
    // Owns the load's connections for the whole test. If they were closed when the load function
    // returns, the router would release what it holds for them.
    std::vector<FileDescriptor> raws;
    GetParam().load(*this, a, raws);
    ASSERT_TRUE(WaitUntil([&] { return m_router.GetCounters().nBoundDrops >= 1; }, 10000))
        << m_router.GetCounters().nBuffered << " buffered, peak " << m_router.GetCounters().nBufferedPeak;
    // The well-behaved pair goes on.
    ASSERT_TRUE(a.Send(Event("A", "B", "StillThere")));
    // Broadcasts addressed to "All" reach B too, so B's inbox may already hold some. The test
    // therefore looks at the newest package and not at the count.
    ASSERT_TRUE(WaitUntil(
        [&] {
            size_t n = m_inbox["B"].Count();
            return n > 0 && MessageAction(m_inbox["B"].At(n - 1)) == "StillThere";
        },
        10000));
    // Above the bound by one read's worth at most (a connection's bytes of one pass are read first).
    EXPECT_LE(m_router.GetCounters().nBufferedPeak, TEST_BUFFER_BOUND + 1024u * 1024u + 64u * 1024u);
    EXPECT_TRUE(lines.Contains("bytes the router buffers, above its bound of"));
    // Both names still being known shows that the connections dropped to get below the bound were
    // others.
    EXPECT_TRUE(Known("A"));
    EXPECT_TRUE(Known("B"));
}

// 40 connections each holding the start of a frame of 9.9 MB, of which 1 MB came.
void IncompleteFrames(BusRouterBound& test, BusPeer&, std::vector<FileDescriptor>& raws) {
    // The header announces 9,900,000 bytes but little more than 1 MiB follows, so the router has
    // to keep the piece and wait. Eight such pieces already come to slightly more than the 8 MiB
    // bound. The sender's text is never closed, so these connections stay without a name.
    const std::string start = "\n9900000\n{\"Sender\":\"" + std::string(1024 * 1024, 'x');
    for (int i = 0; i < 40; ++i) {
        raws.push_back(test.Raw());
        SendAll(raws.back().Get(), start.data(), start.size());  // fails once the router dropped it
    }
}

// 16 peers that never read, each sent 1 MB broadcasts.
void NeverReadingPeers(BusRouterBound& test, BusPeer& sender, std::vector<FileDescriptor>& raws) {
    for (int i = 0; i < 16; ++i) {
        raws.push_back(test.Raw());
        // A small window, so that the broadcasts wait in the router rather than in the system.
        SetReceiveWindow(raws.back().Get(), 64 * 1024);
        std::string registration = BusPeer::MakeRegistration("Sleeper" + std::to_string(i)).ToPacket();
        // Inside a helper, ASSERT_TRUE returns from the helper only. The failure is recorded, but
        // the test that called it carries on.
        ASSERT_TRUE(SendAll(raws.back().Get(), registration.data(), registration.size()));
    }
    ASSERT_TRUE(WaitUntil([&] { return test.Known("Sleeper15"); }, 5000));
    Parameter body;
    body.Set("Action", "Broadcast");
    body.Set("Blob", std::string(1024 * 1024, 'z'));
    Package broadcast = BusPeer::MakeRequest("A", "All", "Event", body, false);
    // For one sleeper this is more than 12 MiB, and for all 16 more than 192 MiB, so the bound is
    // passed even if the system's socket buffers take a part of it.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(sender.Send(broadcast));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BusRouterBound,
                         ::testing::Values(BoundCase{"IncompleteFrames", IncompleteFrames},
                                           BoundCase{"NeverReadingPeers", NeverReadingPeers}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

// The console's side of the router: a name no connection may take, packages sent under it, and the tap
// its thread reads the records from (the router parses nothing for it).
class BusRouterTap : public BusRouterTest {
protected:
    // Both settings are made before Start(), through the hook that SetUp calls. The bound is read
    // from a member so that a derived fixture can change it first.
    void Configure(BusRouter& router) override {
        router.ReserveName("Console");
        router.SetTap(m_nTapBound);
    }
    // Without the observer m_records stays empty, so tests on this fixture must use TakeUntil and
    // Count in place of CountRecords.
    bool Observed() const override { return false; }

    // What the tap gathered until `enough` holds of it (at most 5 s).
    bool TakeUntil(const std::function<bool(const std::vector<BusRecord>&)>& enough) {
        return WaitUntil(
            [&] {
                // Starts at zero on each poll and is then added to m_nMissed, which so holds the
                // total over all polls.
                uint64_t missed = 0;
                m_router.TakeTapped(m_tapped, missed);
                m_nMissed += missed;
                return enough(m_tapped);
            },
            5000);
    }
    // Static and given its list, so that conditions passed to TakeUntil can call it without
    // capturing the fixture.
    static size_t Count(const std::vector<BusRecord>& records, BusRecord::Kind kind) {
        return static_cast<size_t>(std::count_if(records.begin(), records.end(),
                                                 [&](const BusRecord& r) { return r.kind == kind; }));
    }

    size_t m_nTapBound = 1 << 20;
    std::vector<BusRecord> m_tapped;
    uint64_t m_nMissed = 0;
};

TEST_F(BusRouterTap, ReservedNameIsNoConnectionsAndItsAnswersComeToTheTap) {
    BusPeer& a = AddPeer("A");
    FileDescriptor raw = Raw();
    const std::string registration = BusPeer::MakeRegistration("Console").ToPacket();
    ASSERT_TRUE(SendAll(raw.Get(), registration.data(), registration.size()));
    // The refusal has to be seen before the name is checked; otherwise Known() could be false
    // merely because the registration had not been read yet.
    ASSERT_TRUE(
        TakeUntil([](const std::vector<BusRecord>& r) { return Count(r, BusRecord::Kind::Malformed) == 1; }));
    EXPECT_FALSE(Known("Console"));

    // Sent under the reserved name, delivered as it was given.
    const std::string sent = Event("Console", "A", "FromTheConsole").ToString();
    // SendAs is given the bare payload, while SendRaw further down is given bytes that are already
    // framed.
    ASSERT_TRUE(m_router.SendAs(sent));
    ASSERT_TRUE(m_inbox["A"].WaitCount(1));
    EXPECT_EQ(m_inbox["A"].At(0).GetSender(), "Console");

    // An answer to it is no dropped package: the tap has it, byte for byte, as delivered to that name.
    const std::string answer = Event("A", "Console", "ToTheConsole").ToString();
    ASSERT_TRUE(a.SendRaw(Package::Frame(answer)));
    ASSERT_TRUE(TakeUntil([&](const std::vector<BusRecord>& records) {
        return std::any_of(records.begin(), records.end(), [&](const BusRecord& r) {
            return r.kind == BusRecord::Kind::Routed && r.strPayload == answer;
        });
    }));
    // Uses the same condition as the wait above, which has just succeeded on this same list, so
    // there is a match to dereference.
    const auto routed = std::find_if(m_tapped.begin(), m_tapped.end(), [&](const BusRecord& r) {
        return r.kind == BusRecord::Kind::Routed && r.strPayload == answer;
    });
    EXPECT_EQ(routed->strFrom, "A");
    // The reserved name is listed as a receiver although no connection holds it, which is what
    // sets this apart from a package for an unknown name.
    EXPECT_EQ(routed->delivered, std::vector<std::string>{"Console"});
    EXPECT_EQ(Count(m_tapped, BusRecord::Kind::Unrouted), 0u);
    // Nothing was missed, so the zero count of Unrouted records above speaks for the whole run and
    // not just for what happened to fit.
    EXPECT_EQ(m_nMissed, 0u);
}

class BusRouterFullTap : public BusRouterTap {
protected:
    void Configure(BusRouter& router) override {
        // Has to come before the base's Configure, which passes the member's current value to the
        // router.
        m_nTapBound = 1;  // one record fits, until it is taken
        BusRouterTap::Configure(router);
    }
};

TEST_F(BusRouterFullTap, CountsWhatDidNotFitAndTakesMoreOnceRead) {
    BusPeer& a = AddPeer("A");
    AddPeer("B");
    uint64_t missed = 0;
    // Empties the tap so that the registrations do not take up the only place before the test
    // begins.
    m_router.TakeTapped(m_tapped, missed);  // the peers' own records (one may still come)
    m_tapped.clear();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(a.Send(Event("A", "B", "E" + std::to_string(i))));
    }
    ASSERT_TRUE(m_inbox["B"].WaitCount(5));  // forwarded whatever the tap holds
    m_router.TakeTapped(m_tapped, missed);
    // Five packages compete for one place: one record is kept and at least 4 are counted as
    // missed. The count may be higher if a late registration record came in between.
    EXPECT_EQ(m_tapped.size(), 1u);
    EXPECT_GE(missed, 4u);
    m_tapped.clear();
    ASSERT_TRUE(a.Send(Event("A", "B", "After")));
    // Taking the record above made room again. Polling is needed because the send returns before
    // the router has necessarily handled the package.
    ASSERT_TRUE(TakeUntil([](const std::vector<BusRecord>& r) { return !r.empty(); }));
    ASSERT_EQ(m_tapped.size(), 1u);
    EXPECT_NE(m_tapped[0].strPayload.find("After"), std::string::npos);
}
