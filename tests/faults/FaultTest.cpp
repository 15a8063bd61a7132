// Faults against real processes on 127.0.0.1: bus-router and projector-host carrying the plug-in, and
// the test as the other applications (blocking bus clients). Every wait is bounded; the counts come
// from the environment so that CI runs them short and ./run faults and ./run soak run them long:
//
//   FAULT_RESTARTS        router kills and restarts under traffic (default 20)
//   FAULT_HOSTILE_ROUNDS  rounds of hostile peers (default 10)
//   FAULT_SOAK_REQUESTS   requests of the soak (default 100000)
//   FAULT_BACKLOG_ROUNDS  router restarts while a backlog waits behind a waiting handler (default 1)
//   FAULT_BACKLOG_REQUESTS requests of each backlog (default 2500)

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/BusClient.h"
#include "bench/ProcessStats.h"
#include "runtime/Package.h"
#include "runtime/Processor.h"
#include "tests/faults/FaultSupport.h"
#include "tools/bus/BusPeer.h"
#include "tools/bus/ChildProcess.h"
#include "tools/bus/HostProcess.h"
#include "tools/bus/Progress.h"
#include "tools/bus/TcpSocket.h"

namespace {

using namespace FaultSupport;

using BrisvelBench::BusClient;
using BrisvelBoard::Package;
using BrisvelBoard::Parameter;
namespace Tools = BrisvelBoard::Tools;
using Clock = std::chrono::steady_clock;

constexpr const char* IGNORED_ACTION = "FaultUnknownAction";
// The plug-in reconnects about a second after a loss; its registration comes well within this.
constexpr int REGISTRATION_WAIT_MS = 5000;
constexpr int ANSWER_WAIT_MS = 10000;
// A probe of whether the plug-in has registered yet: the router drops requests for it until then.
constexpr int PROBE_WAIT_MS = 300;

int LeftMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The bus around the plug-in: a bus-router process (restartable on its port) and a host.
class FaultBus : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FaultSupport::SetUpFaultSuite(); }

    void TearDown() override {
        std::string status;
        m_host.Stop(10000, status);
        if (HasFailure() && !m_host.LogPath().empty()) {
            // The host's log tells what the plug-in saw: kept beside the test's other files.
            const std::string kept = ::testing::TempDir() + "/fault-host-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
            std::ifstream from(m_host.LogPath(), std::ios::binary);
            std::ofstream to(kept, std::ios::binary);
            to << from.rdbuf();
            Report("the host's log is kept in %s\n", kept.c_str());
        }
        m_host.Remove();
        m_router.Stop();
    }

    // Starts the router; on its first start it picks a port, afterwards it listens on that one again.
    void StartRouter() {
        std::string listen = m_strAddress.empty() ? "tcp://127.0.0.1:0" : m_strAddress;
        std::string error;
        std::string printed;
        // The port may still be held for a moment by the killed router's sockets.
        bool bStarted = WaitUntil(
            [&] {
                m_router.Stop();
                return m_router.StartReading({std::string(FAULT_BIN_DIR) + "/bus-router", "--listen", listen},
                                             error) &&
                       m_router.ReadLine(printed, 2000);
            },
            5000);
        ASSERT_TRUE(bStarted) << "bus-router did not start on " << listen << ": " << error;
        m_strAddress = printed;
    }

    void StartHost(const std::string& confDir = std::string()) {
        FaultSupport::StartPluginHost(m_host, m_strAddress, m_nHostPid, confDir);
    }

    // The router and the host up, and `client` connected as `name` once the plug-in answers it (its
    // registration went to nobody; its first answer shows it is connected).
    void StartAndConnect(BusClient& client, const std::string& name, std::map<size_t, int>& answers) {
        StartRouter();
        StartHost();
        Connect(client, name);
        std::string why;
        ASSERT_TRUE(
            WaitUntil([&] { return Exchange(client, name, 1, 1, answers, why, PROBE_WAIT_MS); }, 10000))
            << why;
    }

    // Connects `client` as `name`, retrying while the router comes up.
    void Connect(BusClient& client, const std::string& name) {
        std::string error;
        ASSERT_TRUE(WaitUntil([&] { return client.Connect(m_strAddress, name, error); }, 5000))
            << name << ": " << error;
    }

    // Every request of `answers` answered exactly once.
    static ::testing::AssertionResult AnsweredOnceEach(const std::map<size_t, int>& answers) {
        for (const auto& answer : answers) {
            if (answer.second != 1) {
                return ::testing::AssertionFailure()
                       << "request SEQF" << answer.first << " answered " << answer.second << " times";
            }
        }
        return ::testing::AssertionSuccess();
    }

    // The next frame from the plug-in (other frames are skipped), or false after `timeoutMs`.
    static bool NextFromPlugin(BusClient& client, Package& package, int timeoutMs) {
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string json;
        while (LeftMs(deadline) > 0) {
            client.SetReceiveTimeout(std::max(1, LeftMs(deadline)));
            if (!client.Receive(json)) {
                return false;
            }
            package = Package();
            package.Parse(json);
            if (package.GetSender() == PLUGIN) {
                return true;
            }
        }
        return false;
    }

    static Package Request(const std::string& sender, size_t sequence) {
        Parameter body;
        body.Set("Action", IGNORED_ACTION);
        Package request = Tools::BusPeer::MakeRequest(sender, PLUGIN, "Event", body, true);
        request.Set("Sequence", "SEQF" + std::to_string(sequence));
        return request;
    }

    // Sends `count` requests from `sender` with at most `inFlight` outstanding and waits for every
    // answer; `answers` counts the answers per sequence number (responses to earlier requests that
    // come late are counted too). False when an answer is missing after the wait. Every answer counts
    // on `progress` (when given).
    bool Exchange(BusClient& client, const std::string& sender, size_t count, size_t inFlight,
                  std::map<size_t, int>& answers, std::string& why, int waitMs = ANSWER_WAIT_MS,
                  Tools::Progress* progress = nullptr) {
        std::map<size_t, bool> open;
        size_t sent = 0;
        auto sendOne = [&] {
            size_t sequence = m_nNextSequence++;
            open[sequence] = true;
            ++sent;
            return client.Send(Request(sender, sequence).ToString());
        };
        while (sent < count && open.size() < inFlight) {
            if (!sendOne()) {
                why = "send failed";
                return false;
            }
        }
        while (!open.empty()) {
            Package answer;
            if (!NextFromPlugin(client, answer, waitMs)) {
                why = std::to_string(open.size()) + " requests unanswered";
                return false;
            }
            std::string sequence = answer.GetSequence();
            if (answer.GetMsgType() != "Response" || sequence.compare(0, 4, "SEQF") != 0) {
                continue;
            }
            size_t number = std::strtoull(sequence.c_str() + 4, nullptr, 10);
            ++answers[number];
            open.erase(number);
            if (progress != nullptr) {
                progress->Add();
            }
            if (sent < count && !sendOne()) {
                why = "send failed";
                return false;
            }
        }
        return true;
    }

    Tools::ChildProcess m_router;
    Tools::HostProcess m_host;
    pid_t m_nHostPid = -1;
    std::string m_strAddress;
    size_t m_nNextSequence = 1;
};

// Killed with SIGKILL under traffic and started again on its port, the router gets the plug-in back:
// the first frame the plug-in sends on every new connection is its registration, every request sent
// on a live connection is answered exactly once, and no descriptor, thread or memory is left behind.
TEST_F(FaultBus, RouterKilledAndRestartedUnderTraffic) {
    const size_t restarts = FromEnvironment("FAULT_RESTARTS", 20);
    StartRouter();
    // The test plays the platform, which the registration is addressed to; it connects first each time.
    BusClient platform;
    Connect(platform, "Platform");
    StartHost();

    std::map<size_t, int> answers;
    Package first;
    ASSERT_TRUE(NextFromPlugin(platform, first, REGISTRATION_WAIT_MS)) << "no registration";
    ASSERT_EQ(first.GetReqType(), "RegTrace");
    std::string why;
    ASSERT_TRUE(Exchange(platform, "Platform", 32, 8, answers, why)) << why;
    const size_t baseFds = BrisvelBench::DescriptorCount(m_nHostPid);
    const size_t baseThreads = BrisvelBench::ThreadCount(m_nHostPid);
    const uint64_t baseRss = BrisvelBench::ResidentKb(m_nHostPid);

    Clock::time_point start = Clock::now();
    Tools::Progress progress(Label("router restarts"), restarts, "restarts");
    for (size_t round = 1; round <= restarts; ++round) {
        // Under traffic: requests on the wire when the router dies.
        for (int i = 0; i < 4; ++i) {
            platform.Send(Request("Platform", m_nNextSequence++).ToString());
        }
        m_router.Kill();
        platform.Close();
        StartRouter();
        Connect(platform, "Platform");

        Package registration;
        ASSERT_TRUE(NextFromPlugin(platform, registration, REGISTRATION_WAIT_MS))
            << "restart " << round << ": the plug-in did not come back";
        ASSERT_EQ(registration.GetMsgType(), "Request")
            << "restart " << round << ": " << registration.ToString();
        ASSERT_EQ(registration.GetReqType(), "RegTrace")
            << "restart " << round << ": " << registration.ToString();
        ASSERT_EQ(registration.GetReceiver(), "Platform");
        ASSERT_TRUE(Exchange(platform, "Platform", 16, 8, answers, why))
            << "restart " << round << ": " << why;
        progress.Add();
        if (round % 100 == 0) {
            Report("%zu restarts in %.0f s; host %zu descriptors, %zu threads, %llu kB\n", round,
                   std::chrono::duration<double>(Clock::now() - start).count(),
                   BrisvelBench::DescriptorCount(m_nHostPid), BrisvelBench::ThreadCount(m_nHostPid),
                   static_cast<unsigned long long>(BrisvelBench::ResidentKb(m_nHostPid)));
        }
    }
    progress.Finish();
    ASSERT_TRUE(AnsweredOnceEach(answers));
    EXPECT_TRUE(WaitUntil([&] { return BrisvelBench::DescriptorCount(m_nHostPid) == baseFds; }, 3000))
        << "descriptors " << baseFds << " before, " << BrisvelBench::DescriptorCount(m_nHostPid) << " after";
    EXPECT_TRUE(WaitUntil([&] { return BrisvelBench::ThreadCount(m_nHostPid) == baseThreads; }, 3000))
        << "threads " << baseThreads << " before, " << BrisvelBench::ThreadCount(m_nHostPid) << " after";
    uint64_t rss = BrisvelBench::ResidentKb(m_nHostPid);
    EXPECT_LT(rss, baseRss + 16 * 1024)
        << "resident memory " << baseRss << " kB before, " << rss << " kB after";
    Report(
        "%zu restarts in %.0f s, %zu requests answered once each; host %zu descriptors, %zu threads, "
        "%llu kB (before: %zu, %zu, %llu kB)\n",
        restarts, std::chrono::duration<double>(Clock::now() - start).count(), answers.size(),
        BrisvelBench::DescriptorCount(m_nHostPid), BrisvelBench::ThreadCount(m_nHostPid),
        static_cast<unsigned long long>(rss), baseFds, baseThreads, static_cast<unsigned long long>(baseRss));
}

// A handler waits for an answer that never comes (the platform does not answer the query of the
// Activate event) while thousands of requests queue behind it, and the router is killed and started
// again. The plug-in sees the loss at once, though it takes nothing off its socket then: it registers
// on the new router while the handler still waits, and every response made after the loss goes out
// on the new connection, once and in order: the waiting handler's first, then those of the queue.
// The backlog is what the plug-in's queues and its system's receive buffer hold: a router that dies
// with more on its way leaves its close behind those bytes in its own system, where no reader can see
// it before it has read up to it.
TEST_F(FaultBus, ABacklogBehindAWaitingHandlerIsAnsweredOnTheNextConnection) {
    const size_t rounds = FromEnvironment("FAULT_BACKLOG_ROUNDS", 1);
    const size_t backlog = FromEnvironment("FAULT_BACKLOG_REQUESTS", 2500);
    const std::string app = "FaultBacklog";
    StartRouter();
    BusClient platform;  // the registration's receiver
    Connect(platform, "Platform");
    BusClient asked;  // the receiver of the Activate handler's query, which it never answers
    Connect(asked, "Business_Platform");
    StartHost();
    Package registration;
    ASSERT_TRUE(NextFromPlugin(platform, registration, REGISTRATION_WAIT_MS)) << "no registration";
    ASSERT_EQ(registration.GetReqType(), "RegTrace");
    BusClient client;
    Connect(client, app);
    std::map<size_t, int> answers;
    std::string why;
    ASSERT_TRUE(Exchange(client, app, 8, 4, answers, why)) << why;

    Tools::Progress progress(Label("restarts behind a waiting handler"), rounds, "restarts");
    size_t answeredAfterLoss = 0;
    for (size_t round = 1; round <= rounds; ++round) {
        Parameter activate;
        activate.Set("Action", "Activate");
        Package waiting = Tools::BusPeer::MakeRequest(app, PLUGIN, "Event", activate, true);
        const std::string waitingSequence = "SEQW" + std::to_string(round);
        waiting.Set("Sequence", waitingSequence);
        ASSERT_TRUE(client.Send(waiting.ToString()));
        Package query;  // the handler asks, and waits; what it tells on the way needs no answer
        do {
            ASSERT_TRUE(NextFromPlugin(asked, query, ANSWER_WAIT_MS)) << "round " << round << ": no query";
            ASSERT_EQ(query.GetMsgType(), "Request") << query.ToString();
        } while (!query.GetNeedResponse());
        ASSERT_EQ(query.GetReqType(), "Query") << query.ToString();

        const size_t firstQueued = m_nNextSequence;
        for (size_t i = 0; i < backlog; ++i) {
            ASSERT_TRUE(client.Send(Request(app, m_nNextSequence++).ToString()));
        }
        // A request to itself comes back once the router has read every request before it.
        Package marker = Tools::BusPeer::MakeRequest(app, app, "Event", Parameter(), false);
        marker.Set("Sequence", "MARK" + std::to_string(round));
        ASSERT_TRUE(client.Send(marker.ToString()));
        std::string json;
        bool bMarked = false;
        client.SetReceiveTimeout(ANSWER_WAIT_MS);
        while (!bMarked && client.Receive(json)) {
            Package package;
            package.Parse(json);
            bMarked = package.GetSequence() == "MARK" + std::to_string(round);
        }
        ASSERT_TRUE(bMarked) << "round " << round << ": the router did not pass the backlog";

        m_router.Kill();
        const Clock::time_point lost = Clock::now();
        platform.Close();
        asked.Close();
        client.Close();
        StartRouter();
        Connect(platform, "Platform");
        Connect(asked, "Business_Platform");
        Connect(client, app);
        Package again;
        ASSERT_TRUE(NextFromPlugin(platform, again, REGISTRATION_WAIT_MS))
            << "round " << round << ": the plug-in did not come back while its handler waited";
        ASSERT_EQ(again.GetReqType(), "RegTrace") << again.ToString();
        const double registeredS = std::chrono::duration<double>(Clock::now() - lost).count();

        // Everything answered now was answered after the loss: the waiting handler first, then the
        // queued requests in order, each once, up to the last the plug-in received (those the router
        // still held when it was killed are gone with it). A request sent now is answered after them.
        const size_t closing = m_nNextSequence++;
        ASSERT_TRUE(client.Send(Request(app, closing).ToString()));
        Package answer;
        do {  // the handler's own broadcasts come as requests
            ASSERT_TRUE(NextFromPlugin(client, answer, ANSWER_WAIT_MS))
                << "round " << round << ": the waiting handler's response did not come on the new connection";
        } while (answer.GetMsgType() != "Response");
        ASSERT_EQ(answer.GetSequence(), waitingSequence) << answer.ToString();
        size_t next = firstQueued;
        for (;;) {
            ASSERT_TRUE(NextFromPlugin(client, answer, ANSWER_WAIT_MS))
                << "round " << round << ": answers ended after SEQF" << next - 1;
            if (answer.GetMsgType() != "Response") {
                continue;
            }
            const std::string sequence = answer.GetSequence();
            ASSERT_EQ(sequence.compare(0, 4, "SEQF"), 0) << answer.ToString();
            const size_t number = std::strtoull(sequence.c_str() + 4, nullptr, 10);
            ++answers[number];
            if (number == closing) {
                break;
            }
            ASSERT_EQ(number, next) << "round " << round << ": out of order or repeated";
            ++next;
        }
        const size_t answered = next - firstQueued;
        answeredAfterLoss += answered;
        // At the least what the plug-in itself held: its request queue and its channel's bound.
        EXPECT_GE(answered, std::min(backlog, BrisvelBoard::Processor::REQUEST_QUEUE_MAX_ITEMS))
            << "round " << round << ": responses made after the loss were lost";
        Report(
            "round %zu: registered %.2f s after the router's loss; %zu of %zu queued requests answered "
            "on the new connection, in order\n",
            round, registeredS, answered, backlog);
        progress.Add();
    }
    progress.Finish();
    EXPECT_TRUE(AnsweredOnceEach(answers));
    Report("%zu restarts behind a waiting handler: %zu responses made after the loss, each once, in order\n",
           rounds, answeredAfterLoss);
}

// The script the plug-in hands the hosted-network event to, made to loop at its load, to loop in its
// function, or to want 1 GB there. Each ends as a failing script does: the host registers, answers
// the event "Success" and what comes after it, keeps its memory, and stops when it is told to.
TEST_F(FaultBus, RunawayScriptLeavesTheHostServing) {
    const char* const runaway = R"lua(
function OnHostedNetworkSwChangedNotify(param)
  if param.Switch == 'Loop' then while true do end end
  if param.Switch == 'Eat' then local s = string.rep('x', 1 << 30) end
  return false, ''
end
)lua";
    struct Case {
        const char* name;
        const char* script;
        const char* sw;      // the event's "Switch"; nullptr: no event
        const char* logged;  // what the host's log says of the script
    } cases[] = {
        {"loop at load", "while true do end\n", nullptr, "LoadScript() failed: "},
        {"loop in the call", runaway, "Loop", "script ran longer than 1000 ms"},
        {"1 GB in the call", runaway, "Eat", "not enough memory"},
    };
    StartRouter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        namespace fs = std::filesystem;
        const fs::path conf = fs::path(::testing::TempDir()) / ("fault-conf-" + std::to_string(getpid()));
        fs::remove_all(conf);
        fs::copy(std::string(FAULT_BIN_DIR) + "/conf", conf, fs::copy_options::recursive);
        std::ofstream(conf / "Script_ProjectorApp.lua", std::ios::binary | std::ios::trunc) << c.script;

        BusClient platform;
        Connect(platform, "Platform");
        StartHost(conf.string());
        fs::remove_all(conf);
        Package registration;
        ASSERT_TRUE(NextFromPlugin(platform, registration, REGISTRATION_WAIT_MS)) << "no registration";
        EXPECT_EQ(registration.GetReqType(), "RegTrace");

        const std::string app = "FaultScript";
        BusClient client;
        Connect(client, app);
        if (c.sw != nullptr) {
            Parameter body;
            Parameter inner;
            inner.Set("Switch", c.sw);
            body.Set("Action", "HostedNetworkSwChangedNotify");
            body.Set("Parameter", inner);
            Package event = Tools::BusPeer::MakeRequest(app, PLUGIN, "Event", body, true);
            event.Set("Sequence", "SEQS");
            ASSERT_TRUE(client.Send(event.ToString()));
            Package answer;
            do {
                ASSERT_TRUE(NextFromPlugin(client, answer, ANSWER_WAIT_MS)) << "the script's event is not answered";
            } while (answer.GetMsgType() != "Response");
            EXPECT_EQ(answer.GetSequence(), "SEQS") << answer.ToString();
            EXPECT_EQ(answer.GetResult(), "Success") << answer.ToString();
        }
        std::map<size_t, int> answers;
        std::string why;
        EXPECT_TRUE(Exchange(client, app, 20, 4, answers, why)) << why;
        const uint64_t peakKb = BrisvelBench::PeakResidentKb(m_nHostPid);
        EXPECT_LT(peakKb, 256u * 1024u) << "the host's memory peaked at " << peakKb << " kB";
        std::string status;
        EXPECT_TRUE(m_host.Stop(10000, status)) << status << "\n" << m_host.Tail(m_host.LogPath(), 20);
        std::ifstream logFile(m_host.LogPath(), std::ios::binary);
        const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find(c.logged), std::string::npos) << m_host.Tail(m_host.LogPath(), 20);
        m_host.Remove();
        Report("%s: registered, answered, peak %llu kB, stopped (%s)\n", c.name,
               static_cast<unsigned long long>(peakKb), status.c_str());
    }
}

// Peers that connect and vanish, half frames followed by a close, malformed packages for the plug-in
// and a peer that never reads while it is sent megabytes: the router and the plug-in go on serving a
// well-behaved application, and the plug-in keeps its descriptors.
TEST_F(FaultBus, HostilePeersDoNotStopTheService) {
    const size_t rounds = FromEnvironment("FAULT_HOSTILE_ROUNDS", 10);
    BusClient good;
    std::map<size_t, int> answers;
    StartAndConnect(good, "Business_GoodApp", answers);
    ASSERT_FALSE(HasFatalFailure());
    std::string why;
    const size_t baseFds = BrisvelBench::DescriptorCount(m_nHostPid);

    Tools::TcpAddress address;
    ASSERT_TRUE(Tools::ParseTcpAddress(m_strAddress, address, why));
    BusClient sink;
    Connect(sink, "Business_SinkApp");  // registers, then never reads
    const std::string bulk(4096, 'x');

    Tools::Progress progress(Label("hostile rounds"), rounds, "rounds");
    for (size_t round = 0; round < rounds; ++round) {
        {  // connects and vanishes without a byte
            Tools::FileDescriptor vanishing = Tools::ConnectTcp(address, why);
            EXPECT_TRUE(vanishing.IsValid()) << why;
        }
        {  // registers, sends half a frame and closes
            BusClient half;
            Connect(half, "Business_HalfApp" + std::to_string(round));
            half.SendRaw("\n200\n{\"MsgType\":\"Request\",\"Receiver\":\"Business_ProjectorApp\"");
        }
        {  // half a header, then gone
            BusClient cut;
            Connect(cut, "Business_CutApp" + std::to_string(round));
            cut.SendRaw("\n12");
        }
        {  // packages of the wrong shape for the plug-in, and a requester that leaves before the answer
            BusClient rude;
            Connect(rude, "Business_RudeApp");
            for (
                const char* body :
                {R"({"MsgType":"Request","ReqType":"Event","Receiver":"Business_ProjectorApp","NeedResponse":true,"Parameter":[1,2]})",
                 R"({"MsgType":7,"ReqType":["Event"],"Receiver":"Business_ProjectorApp","Sequence":{},"Parameter":"x"})",
                 R"({"MsgType":"Request","ReqType":"Ability","Receiver":"Business_ProjectorApp","NeedResponse":true,"Parameter":{"Actions":"none"}})",
                 R"({"MsgType":"Response","Receiver":"Business_ProjectorApp","Sequence":"SEQ000000","Result":"Success"})"}) {
                rude.Send(body);
            }
            rude.Send(Request("Business_RudeApp", 0).ToString());
        }
        // The sink's backlog grows in the router.
        for (int i = 0; i < 256; ++i) {
            Parameter body;
            body.Set("Bulk", bulk);
            good.Send(
                Tools::BusPeer::MakeRequest("Business_GoodApp", "Business_SinkApp", "Event", body, false)
                    .ToString());
        }
        ASSERT_TRUE(Exchange(good, "Business_GoodApp", 32, 8, answers, why))
            << "round " << round << ": " << why;
        ASSERT_TRUE(m_host.IsRunning()) << "the host ended in round " << round;
        progress.Add();
    }
    progress.Finish();
    ASSERT_TRUE(AnsweredOnceEach(answers));
    EXPECT_TRUE(WaitUntil([&] { return BrisvelBench::DescriptorCount(m_nHostPid) == baseFds; }, 3000));
    Report("%zu hostile rounds, %zu requests answered once each\n", rounds, answers.size());
}

// Requests through bus-router into the plug-in, 64 in flight: every one answered, exactly once.
TEST_F(FaultBus, SoakLosesNothing) {
    const size_t total = FromEnvironment("FAULT_SOAK_REQUESTS", 100000);
    BusClient client;
    std::map<size_t, int> answers;
    StartAndConnect(client, "Business_SoakApp", answers);
    ASSERT_FALSE(HasFatalFailure());
    std::string why;
    uint64_t rssStart = BrisvelBench::ResidentKb(m_nHostPid);
    Clock::time_point start = Clock::now();
    const size_t chunk = 100000;
    Tools::Progress progress(Label("soak"), total, "requests");
    for (size_t done = 0; done < total; done += chunk) {
        std::map<size_t, int> round;
        size_t count = std::min(chunk, total - done);
        ASSERT_TRUE(Exchange(client, "Business_SoakApp", count, 64, round, why, ANSWER_WAIT_MS, &progress))
            << "after " << done << ": " << why;
        ASSERT_EQ(round.size(), count);
        ASSERT_TRUE(AnsweredOnceEach(round));
    }
    progress.Finish();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    uint64_t rss = BrisvelBench::ResidentKb(m_nHostPid);
    EXPECT_LT(rss, rssStart + 16 * 1024)
        << "resident memory " << rssStart << " kB at the start, " << rss << " kB after";
    Report("%zu requests in %.1f s (%.0f/s), every one answered once; host %llu kB -> %llu kB\n", total,
           seconds, static_cast<double>(total) / seconds, static_cast<unsigned long long>(rssStart),
           static_cast<unsigned long long>(rss));
}

}  // namespace
