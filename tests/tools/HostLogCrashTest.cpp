// The host's log after a crash: what the plug-in handled is in the file although the process never
// got to end normally.

#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/Package.h"
#include "tests/tools/ToolsTestSupport.h"
#include "tools/bus/BusPeer.h"
#include "tools/bus/BusRouter.h"
#include "tools/bus/HostProcess.h"

using namespace ToolsTest;
using namespace BrisvelBoard;

namespace {

#ifdef TOOLS_TEST_PLUGIN

// The records of `log` that hold `text`, each a whole line.
size_t WholeLinesWith(const std::string& log, const std::string& text) {
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        if (log.find('\n', at) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

TEST(HostLogCrash, TheLastRequestHandledIsInTheFileAfterSigkill) {
    TempDir dir;
    std::string logPath = dir.File("host.log");
    Tools::BusRouter router;
    std::string error;
    ASSERT_TRUE(router.Start("tcp://127.0.0.1:0", error)) << error;
    Tools::BusPeer meeting("MeetingApp", [](Tools::BusPeer&, const Package&) {});
    ASSERT_TRUE(meeting.Connect(router.Address(), error)) << error;

    Tools::HostProcess host;
    Tools::HostProcess::Options options;
    options.strHost = TOOLS_TEST_HOST;
    options.strPlugin = TOOLS_TEST_PLUGIN;
    options.strConfDir = TOOLS_TEST_CONF;
    options.strName = "Business_ProjectorApp";
    options.strRouter = router.Address();
    options.strLogFile = logPath;
    ASSERT_TRUE(host.Start(options, error)) << error;
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::vector<std::string> peers = router.Peers();
            return std::find(peers.begin(), peers.end(), options.strName) != peers.end();
        },
        10000));

    // A few requests, the last one known by its sequence; each is answered once handled.
    Parameter query;
    query.Set("ProjectorHwnd", "");
    std::string last;
    for (int i = 0; i < 3; ++i) {
        Package request = Tools::BusPeer::MakeRequest("MeetingApp", options.strName, "Query", query, true);
        last = request.GetSequence();
        ASSERT_TRUE(meeting.Send(request));
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const Package& p : meeting.Received()) {
                if (p.GetMsgType() == "Response" && p.GetSequence() == last) {
                    return true;
                }
            }
            return false;
        },
        10000));

    // Info lines only: the log reaches the file by the periodic flush while the host runs.
    std::string requestText = "Request: {";
    std::string sequenceText = "\"Sequence\":\"" + last + "\"";
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::string log = ReadText(logPath);
            return log.find(sequenceText) != std::string::npos && WholeLinesWith(log, "] Response: {") == 3;
        },
        5000))
        << "log so far:\n"
        << ReadText(logPath);
    std::string status;
    host.Kill(status);
    EXPECT_EQ(status.rfind("signal 9 ", 0), 0u) << status;

    std::string log = ReadText(logPath);
    EXPECT_EQ(WholeLinesWith(log, requestText), 3u) << log;
    EXPECT_EQ(WholeLinesWith(log, sequenceText), 2u) << "the request and its response:\n" << log;
    EXPECT_EQ(log.find("] [W] "), std::string::npos) << "no warn line flushed it:\n" << log;
    EXPECT_EQ(log.find("stopping plug-in"), std::string::npos) << "it never stopped normally:\n" << log;
    host.Remove();
    meeting.Close();
    router.Stop();
}

#endif

}  // namespace
