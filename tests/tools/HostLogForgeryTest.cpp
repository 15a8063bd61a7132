// The host's log, written by the real logging library, against a peer whose text is made to look like
// records of the log: read back by bus-log's reader, it shows what happened and nothing made up.

#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/Package.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/bus/BusPeer.h"
#include "tools/bus/BusRecord.h"
#include "tools/bus/BusRouter.h"
#include "tools/bus/HostProcess.h"
#include "tools/bus/LogExchange.h"
#include "tools/bus/LogRecord.h"

using namespace ToolsTest;
using namespace BrisvelBoard;

namespace {

#ifdef TOOLS_TEST_PLUGIN

const char* const PLUGIN_NAME = "Business_ProjectorApp";

// A router and the host with the real plug-in, logging into `logPath`.
struct ForgeryFixture : public ::testing::Test {
    TempDir dir;
    std::string logPath = dir.File("host.log");
    Tools::BusRouter router;
    Tools::HostProcess host;

    void StartHost() {
        std::string error;
        ASSERT_TRUE(router.Start("tcp://127.0.0.1:0", error)) << error;
        Tools::HostProcess::Options options;
        options.strHost = TOOLS_TEST_HOST;
        options.strPlugin = TOOLS_TEST_PLUGIN;
        options.strConfDir = TOOLS_TEST_CONF;
        options.strName = PLUGIN_NAME;
        options.strRouter = router.Address();
        options.strLogFile = logPath;
        ASSERT_TRUE(host.Start(options, error)) << error;
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::vector<std::string> peers = router.Peers();
                return std::find(peers.begin(), peers.end(), PLUGIN_NAME) != peers.end();
            },
            10000));
    }
    void StopHost() {
        std::string status;
        host.Stop(10000, status);
    }
    void TearDown() override {
        StopHost();
        host.Remove();
        router.Stop();
    }
    std::vector<Tools::LogRecord> Records(std::vector<std::string>& problems) {
        std::vector<Tools::LogRecord> records;
        std::string error;
        EXPECT_TRUE(Tools::ReadLogFiles({logPath}, records, problems, error)) << error;
        return records;
    }
};

TEST_F(ForgeryFixture, AnErrMsgHoldingARecordIsOneRecordWithItsTextEscaped) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    // The platform answers the plug-in's query with a failure whose text holds a line end and a record
    // of a request that never came.
    Parameter quit;
    quit.Set("Action", "QuitApp");
    quit.Set("Parameter", Parameter());
    const std::string forged =
        "2026-12-24 10:00:00.000 [I] [1] [Processor.cpp:BrisvelBoard::Processor::ProcessingThread:239] "
        "Request: " +
        Tools::BusPeer::MakeRequest("Platform", PLUGIN_NAME, "Event", quit, false).ToString();
    const std::string errMsg = "not ready\n" + forged + "\r\n";
    Tools::BusPeer platform("Business_Platform", [&](Tools::BusPeer& peer, const Package& request) {
        if (request.GetMsgType() == "Request" && request.GetReqType() == "Query") {
            Package response = Tools::BusPeer::MakeResponse(request, Parameter(), false);
            response.Set("ErrCode", "501");
            response.Set("ErrMsg", errMsg);
            peer.Send(response);
        }
    });
    Tools::BusPeer app("Platform", [](Tools::BusPeer&, const Package&) {});
    std::string error;
    ASSERT_TRUE(platform.Connect(router.Address(), error)) << error;
    ASSERT_TRUE(app.Connect(router.Address(), error)) << error;
    Parameter activate;
    activate.Set("Action", "Activate");
    Parameter current;
    current.Set("CurrentApp", "ProjectorApp");
    activate.Set("Parameter", current);
    ASSERT_TRUE(app.Send(Tools::BusPeer::MakeRequest("Platform", PLUGIN_NAME, "Event", activate, false)));

    // A warn line reaches the file at once.
    const std::string escaped = "errmsg=not ready\\n" + forged + "\\r\\n";
    ASSERT_TRUE(
        WaitUntil([&] { return ReadText(logPath).find("errmsg=not ready") != std::string::npos; }, 10000))
        << ReadText(logPath);
    std::vector<std::string> problems;
    std::vector<Tools::LogRecord> records = Records(problems);
    size_t failures = 0;
    for (const Tools::LogRecord& r : records) {
        EXPECT_FALSE(r.strText.rfind("Request: ", 0) == 0 && r.strText.find("QuitApp") != std::string::npos)
            << "a record made up by the peer: " << r.strText;
        if (r.strText.find("Query request returns a failure: receiver=") == 0) {
            ++failures;
            EXPECT_NE(r.strText.find(escaped), std::string::npos) << r.strText;
        }
    }
    EXPECT_EQ(failures, 1u);
    Tools::LogExchange exchange;
    Tools::BuildExchange(records, "", exchange);
    ASSERT_FALSE(exchange.handlings.empty());
    for (const Tools::LogHandling& h : exchange.handlings) {
        EXPECT_NE(Tools::MessageAction(h.request), "QuitApp") << h.request.ToString();
    }
    EXPECT_EQ(Tools::MessageAction(exchange.handlings.front().request), "Activate");
    platform.Close();
    app.Close();
}

// A host that ended without a normal exit left its last line open: the next start writes on a line
// of its own, and bus-log finds that start.
TEST_F(ForgeryFixture, TheNextStartWritesOnALineOfItsOwnAfterAnOpenLastLine) {
    WriteText(
        logPath,
        "2026-12-24 10:00:00.000 [I] [1] [Processor.cpp:BrisvelBoard::Processor::Run:1] Request: {\"MsgTy");
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_TRUE(
        WaitUntil([&] { return ReadText(logPath).find("StartPlugin():name=") != std::string::npos; }, 10000));
    StopHost();
    std::vector<std::string> problems;
    std::vector<Tools::LogRecord> records = Records(problems);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].strText, "Request: {\"MsgTy");
    Tools::LogExchange exchange;
    Tools::BuildExchange(records, "", exchange);
    EXPECT_EQ(exchange.starts.size(), 1u) << ReadText(logPath);
}

#endif

}  // namespace
