#pragma once

// The bus router in this process, with named peers and raw connections: the fixture of its tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "logging/Log4.h"
#include "tests/TestFrame.h"
#include "tests/WaitUntil.h"
#include "tools/bus/BusPeer.h"
#include "tools/bus/BusRouter.h"
#include "tools/bus/FrameReader.h"
#include "tools/bus/TcpSocket.h"

namespace RouterTest {

using namespace BrisvelBoard;
using namespace BrisvelBoard::Tools;

// Everything one named peer received, waited for with a bound.
class Inbox {
public:
    void Add(const Package& package) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packages.push_back(package);
        m_cond.notify_all();
    }
    bool WaitCount(size_t count, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_packages.size() >= count; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packages.size();
    }
    Package At(size_t i) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packages.at(i);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Package> m_packages;
};

class BusRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousLevel = Log4::Instance()->GetLevel();
        Log4::Instance()->SetLevel(Log4::LEVEL_ERROR);
        if (Observed()) {
            m_router.SetObserver([this](const BusRecord& record) {
                std::lock_guard<std::mutex> lock(m_recordMutex);
                m_records.push_back(record);
            });
        }
        Configure(m_router);
        std::string error;
        ASSERT_TRUE(m_router.Start("tcp://127.0.0.1:0", error)) << error;
        AddPeer("Platform");  // where every registration goes
    }
    // Settings of the router before it starts.
    virtual void Configure(BusRouter&) {}
    // Without an observer the router never parses a package in full: its decisions are the scanner's
    // alone, as in the bus-router program.
    virtual bool Observed() const { return true; }

    void TearDown() override {
        m_peers.clear();
        m_router.Stop();
        Log4::Instance()->SetLevel(m_previousLevel);
    }

    // A connected peer whose registration the router has taken; registrations addressed to "Platform"
    // are not counted in the inboxes.
    BusPeer& AddPeer(const std::string& name) {
        Inbox* inbox = &m_inbox[name];  // made here: the peers' reading threads only use it
        auto peer = std::make_unique<BusPeer>(name, [inbox](BusPeer&, const Package& package) {
            if (package.GetReqType() != "RegTrace") {
                inbox->Add(package);
            }
        });
        std::string error;
        EXPECT_TRUE(peer->Connect(m_router.Address(), error)) << error;
        EXPECT_TRUE(WaitUntil([&] { return Known(name); }, 5000)) << name;
        m_peers.push_back(std::move(peer));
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
                size_t n = 0;
                SetNonBlocking(raw.Get());  // nothing there yet must not block the wait
                if (ReceiveSome(raw.Get(), buffer, sizeof(buffer), n)) {
                    got.append(buffer, n);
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

    size_t CountRecords(BusRecord::Kind kind) {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        return static_cast<size_t>(std::count_if(m_records.begin(), m_records.end(),
                                                 [&](const BusRecord& r) { return r.kind == kind; }));
    }

    Log4::Level m_previousLevel = Log4::LEVEL_INFO;
    BusRouter m_router;
    std::map<std::string, Inbox> m_inbox;
    std::vector<std::unique_ptr<BusPeer>> m_peers;
    std::mutex m_recordMutex;
    std::vector<BusRecord> m_records;
};

}  // namespace RouterTest
