// Floods against the plug-in in a real projector-host process, with the test standing in for the
// router on 127.0.0.1 (bus-router itself drops a peer whose backlog grows too large): the peer writes
// as fast as the socket takes it, and reads late or never. What the host holds stays bounded, nothing
// is lost, and the order holds. The sizes come from the environment, so that ./run test runs them
// short and ./run faults long:
//
//   FAULT_FLOOD_EVENTS    events per flood (default 200000)
//   FAULT_FLOOD_PAUSE_MS  how long the peer reads nothing before it reads everything (default 3000)

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProcessStats.h"
#include "runtime/Package.h"
#include "tests/faults/FaultSupport.h"
#include "tools/bus/BusPeer.h"
#include "tools/bus/FrameReader.h"
#include "tools/bus/HostProcess.h"
#include "tools/bus/Progress.h"
#include "tools/bus/TcpSocket.h"

namespace {

using namespace FaultSupport;

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;
namespace Tools = BrisvelBoard::Tools;
using Clock = std::chrono::steady_clock;

constexpr uint64_t RESIDENT_LIMIT_KB = 64 * 1024;
// The plug-in connects about a second after it starts.
constexpr int CONNECT_WAIT_MS = 10000;
// Longest silence of the plug-in while the peer reads what it is owed.
constexpr int ANSWER_WAIT_MS = 20000;
// The writer is stalled when it has written nothing for this long.
constexpr int STALL_MS = 2000;

std::string Frame(const std::string& payload) {
    return "\n" + std::to_string(payload.size()) + "\n" + payload;
}

// An event for the plug-in whose text has the marker "SEQF@" where its sequence number goes.
std::string EventTemplate(const std::string& action, const Parameter& fields, bool needResponse) {
    Parameter body;
    body.Set("Action", action);
    body.Set("Parameter", fields);
    Package request = Tools::BusPeer::MakeRequest("ProjectorApp", PLUGIN, "Event", body, needResponse);
    request.Set("Sequence", "SEQF@");
    return request.ToString();
}

std::string Numbered(const std::string& text, size_t number) {
    size_t at = text.find("SEQF@");
    return text.substr(0, at + 4) + std::to_string(number) + text.substr(at + 5);
}

// The sequence number of a response "SEQF<n>" (found without a full parse), or -1.
long long ResponseNumber(const std::string& json) {
    if (json.find("\"MsgType\":\"Response\"") == std::string::npos) {
        return -1;
    }
    size_t at = json.find("\"Sequence\":\"SEQF");
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtoll(json.c_str() + at + 16, nullptr, 10);
}

// The host with the test as its router: one accepted connection, read and written by the test.
class FaultFlood : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FaultSupport::SetUpFaultSuite(); }

    void SetUp() override {
        Tools::TcpAddress address;
        std::string error;
        ASSERT_TRUE(Tools::ParseTcpAddress("tcp://127.0.0.1:0", address, error)) << error;
        m_listener = Tools::ListenTcp(address, error);
        ASSERT_TRUE(m_listener.IsValid()) << error;

        FaultSupport::StartPluginHost(m_host, address.ToString(), m_nHostPid);
        if (HasFatalFailure()) {
            return;
        }
        pollfd p{m_listener.Get(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, CONNECT_WAIT_MS), 1) << "the plug-in did not connect";
        m_peer = Tools::FileDescriptor(accept(m_listener.Get(), nullptr, nullptr));
        ASSERT_TRUE(m_peer.IsValid());
        std::string registration;
        ASSERT_TRUE(Receive(registration, CONNECT_WAIT_MS));
        Package package;
        package.Parse(registration);
        ASSERT_EQ(package.GetReqType(), "RegTrace") << "the first frame is not the registration";
        m_sampler = std::thread([this] {
            while (!m_bSampling.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            while (m_bSampling.load()) {
                uint64_t kb = BrisvelBench::ResidentKb(m_nHostPid);
                if (kb > m_nPeakKb.load()) {
                    m_nPeakKb = kb;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }

    void TearDown() override {
        StopSampling();
        if (m_peer.IsValid()) {
            shutdown(m_peer.Get(), SHUT_RDWR);  // a writer blocked in a send returns
        }
        if (m_writer.joinable()) {
            m_writer.join();
        }
        m_writing.reset();
        m_peer.Close();
        std::string status;
        m_host.Stop(10000, status);
        m_host.Remove();
    }

    void StartSampling() {
        m_nStartKb = BrisvelBench::ResidentKb(m_nHostPid);
        m_nPeakKb = m_nStartKb;
        m_bSampling = true;
    }

    void StopSampling() {
        if (m_sampler.joinable()) {
            if (!m_bSampling.load()) {
                m_bSampling = true;  // let it start, to end at once
            }
            m_bSampling = false;
            m_sampler.join();
        }
    }

    // The next frame from the plug-in, waiting at most `timeoutMs` for bytes.
    bool Receive(std::string& payload, int timeoutMs) {
        while (!m_reader.Next(payload)) {
            pollfd p{m_peer.Get(), POLLIN, 0};
            if (poll(&p, 1, timeoutMs) != 1) {
                return false;
            }
            ssize_t n = recv(m_peer.Get(), m_buffer, sizeof(m_buffer), 0);
            if (n <= 0) {
                return false;
            }
            m_reader.Append(m_buffer, static_cast<size_t>(n));
        }
        return true;
    }

    bool Send(const std::string& json) {
        std::string frame = Frame(json);
        return Tools::SendAll(m_peer.Get(), frame.data(), frame.size());
    }

    // Writes `count` numbered copies of `text` (from `first` on) on a thread of its own, as fast as
    // the socket takes them, then `tail` (when not empty); its progress is shown as `what`.
    void StartWriter(const std::string& what, const std::string& text, size_t first, size_t count,
                     const std::string& tail = "") {
        m_writing = std::make_unique<Tools::Progress>(Label(what), count, "events");
        m_writer = std::thread([this, text, first, count, tail] {
            std::string batch;
            for (size_t i = first; i < first + count; ++i) {
                batch += Frame(Numbered(text, i));
                if (batch.size() >= 256 * 1024 || i + 1 == first + count) {
                    if (!Tools::SendAll(m_peer.Get(), batch.data(), batch.size())) {
                        return;
                    }
                    m_nWritten = i + 1 - first;
                    m_writing->Set(m_nWritten);
                    batch.clear();
                }
            }
            if (!tail.empty()) {
                std::string frame = Frame(tail);
                Tools::SendAll(m_peer.Get(), frame.data(), frame.size());
            }
            m_bWriterDone = true;
        });
    }

    // The next frame from the plug-in, where the wait for it counts only while the writer writes nothing:
    // a plug-in that ignores what it is sent says nothing for as long as the flood takes to write.
    bool ReceiveBehindWriter(std::string& payload, int silentMs) {
        size_t last = m_nWritten.load();
        Clock::time_point quietSince = Clock::now();
        while (!Receive(payload, 200)) {
            size_t written = m_nWritten.load();
            if (written != last) {
                last = written;
                quietSince = Clock::now();
            } else if (Clock::now() - quietSince >= std::chrono::milliseconds(silentMs)) {
                return false;
            }
        }
        return true;
    }

    // Waits until the writer has finished or written nothing for STALL_MS.
    void WaitWriterDoneOrStalled() {
        size_t last = m_nWritten.load();
        Clock::time_point since = Clock::now();
        while (!m_bWriterDone.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            size_t now = m_nWritten.load();
            if (now != last) {
                last = now;
                since = Clock::now();
            } else if (Clock::now() - since >= std::chrono::milliseconds(STALL_MS)) {
                return;
            }
        }
    }

    // Reads until the response numbered `number` comes, answering every query to the platform.
    bool AnswerQueriesUntil(const std::function<bool(const Package&)>& done) {
        std::string json;
        while (Receive(json, ANSWER_WAIT_MS)) {
            Package package;
            package.Parse(json);
            if (package.GetMsgType() == "Request" && package.GetReqType() == "Query") {
                Parameter status;
                status.Set("MeetingStatus", "UnUsed");
                status.Set("MeetingType", "None");
                status.Set("share", "False");
                if (!Send(Tools::BusPeer::MakeResponse(package, status, true).ToString())) {
                    return false;
                }
            }
            if (done(package)) {
                return true;
            }
        }
        return false;
    }

    size_t LogCount(const std::string& text) {
        std::ifstream in(m_host.LogPath());
        std::string line;
        size_t count = 0;
        while (std::getline(in, line)) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    void ExpectBounded(const char* what) {
        StopSampling();
        Report("%s: host resident memory %llu kB at the start, peak %llu kB (limit %llu kB)\n", what,
               static_cast<unsigned long long>(m_nStartKb), static_cast<unsigned long long>(m_nPeakKb.load()),
               static_cast<unsigned long long>(RESIDENT_LIMIT_KB));
        EXPECT_LT(m_nPeakKb.load(), RESIDENT_LIMIT_KB) << what;
    }

    Tools::FileDescriptor m_listener;
    Tools::FileDescriptor m_peer;
    Tools::FrameReader m_reader;
    char m_buffer[64 * 1024];
    Tools::HostProcess m_host;
    pid_t m_nHostPid = -1;
    std::thread m_writer;
    std::unique_ptr<Tools::Progress> m_writing;  // the writer's, until it is joined
    std::atomic<size_t> m_nWritten{0};
    std::atomic<bool> m_bWriterDone{false};
    std::thread m_sampler;
    std::atomic<bool> m_bSampling{false};
    std::atomic<uint64_t> m_nPeakKb{0};
    uint64_t m_nStartKb = 0;
};

// Events that want a response while the peer reads nothing, then everything: every event is answered,
// in order, and the host holds a bounded amount meanwhile (TCP holds the rest back in the peer).
TEST_F(FaultFlood, ResponsesToAPeerThatReadsLateAllComeInOrder) {
    const size_t events = FromEnvironment("FAULT_FLOOD_EVENTS", 200000);
    const size_t pauseMs = FromEnvironment("FAULT_FLOOD_PAUSE_MS", 3000);
    Parameter fields;
    fields.Set("Flood", "answer me");
    StartSampling();
    Clock::time_point start = Clock::now();
    StartWriter("flood, read late", EventTemplate("FaultUnknownAction", fields, true), 0, events);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));  // the peer's own pause
    size_t writtenBeforeReading = m_nWritten.load();
    m_writing->Finish();
    size_t next = 0;
    std::string json;
    Tools::Progress reading(Label("responses, in order"), events, "responses");
    while (next < events && Receive(json, ANSWER_WAIT_MS)) {
        long long number = ResponseNumber(json);
        if (number < 0) {
            continue;
        }
        ASSERT_EQ(static_cast<size_t>(number), next) << "response out of order";
        ++next;
        reading.Set(next);
    }
    reading.Finish();
    EXPECT_EQ(next, events) << "responses missing";
    ExpectBounded("responses, late reader");
    Report("  %zu events, %zu written before the peer read; all answered in %.1f s\n", events,
           writtenBeforeReading, std::chrono::duration<double>(Clock::now() - start).count());
    ASSERT_TRUE(m_host.IsRunning());
}

// Events the event table ignores, written as fast as the socket takes them: the host holds a bounded
// amount, and a request behind them is answered, so every one of them was handled before it.
TEST_F(FaultFlood, IgnoredEventsAreAllHandledInBoundedMemory) {
    const size_t events = FromEnvironment("FAULT_FLOOD_EVENTS", 200000);
    Parameter fields;
    fields.Set("Flood", "nobody listens");
    const std::string probe = Numbered(EventTemplate("FaultUnknownAction", fields, true), events);
    StartSampling();
    Clock::time_point start = Clock::now();
    StartWriter("flood, ignored", EventTemplate("FaultUnknownAction", fields, false), 0, events, probe);
    std::string json;
    long long answered = -1;
    while (answered < 0 && ReceiveBehindWriter(json, ANSWER_WAIT_MS)) {
        answered = ResponseNumber(json);
    }
    m_writing->Finish();
    EXPECT_EQ(answered, static_cast<long long>(events)) << "the request behind the flood was not answered";
    ExpectBounded("ignored events");
    Report("  %zu events handled in %.1f s\n", events,
           std::chrono::duration<double>(Clock::now() - start).count());
}

// Events whose handler sends to other applications, from a peer that never reads: the sends queued
// for the socket stay bounded (the processing thread waits for room, logged once), the host's memory
// stays bounded, and stopping the host during the stall still ends it quickly and cleanly.
TEST_F(FaultFlood, SendsToAPeerThatNeverReadsStayBoundedAndStopStillEnds) {
    const size_t events = FromEnvironment("FAULT_FLOOD_EVENTS", 200000);
    // A projection with its toolbar shown: from then on every "ProjectorActiveToolChanged" sends.
    Parameter start;
    start.Set("ProjectorType", 2);
    ASSERT_TRUE(Send(Numbered(EventTemplate("StartProjector", start, true), 0)));
    ASSERT_TRUE(AnswerQueriesUntil([](const Package& p) { return ResponseNumber(p.ToString()) == 0; }));
    Parameter found;
    found.Set("ProjectorType", 2);
    found.Set("ProjectorHwnd", 4660);
    ASSERT_TRUE(Send(Numbered(EventTemplate("FoundWnd", found, true), 1)));
    ASSERT_TRUE(AnswerQueriesUntil([](const Package& p) { return ResponseNumber(p.ToString()) == 1; }));

    Parameter show;
    show.Set("MeetingTool", "Show");
    StartSampling();
    StartWriter("flood, never read", EventTemplate("ProjectorActiveToolChanged", show, false), 2, events);
    WaitWriterDoneOrStalled();
    m_writing->Finish();
    const std::string stall = "Send queue of channel";
    EXPECT_TRUE(WaitUntil([&] { return LogCount(stall) > 0; }, 5000)) << "the stalled sender did not say so";
    ExpectBounded("sends to a peer that never reads");
    EXPECT_EQ(LogCount(stall), 1u) << "the stall is logged once per episode";
    Report("  %zu of %zu events written when the peer's socket stopped taking more\n", m_nWritten.load(),
           events);

    Clock::time_point stopping = Clock::now();
    std::string status;
    EXPECT_TRUE(m_host.Stop(10000, status)) << status;
    double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stopping).count();
    Report("  host stopped %.0f ms after SIGTERM during the stall\n", stopMs);
    EXPECT_LT(stopMs, 5000.0) << "stopping during a stall took too long";
}

}  // namespace
