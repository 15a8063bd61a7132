// The plug-in base on the socket transport: the runtime's start-up reaches a real router.

#include <gtest/gtest.h>

#include "runtime/Package.h"
#include "runtime/Plugin.h"
#include "tests/transport/TransportTestSupport.h"

using namespace BrisvelBoard;
using namespace TransportTest;

namespace {

TEST(PluginOverSocket, RegistersWithTheRouterAndAgainAfterALostConnection) {
    LogLines log;
    TestRouter router;
    ASSERT_TRUE(router.Listen());
    {
        // The inner scope destroys the plug-in before the router and the log capture, so both
        // outlive it and the final fault check runs with the plug-in gone.
        Plugin plugin;
        plugin.Initialize("Business_Test", router.Address().c_str());
        ASSERT_TRUE(plugin.Context().GetDefaultChannel());
        plugin.Start();
        // A fatal assertion, because Frames(0)[0] below would index an empty list if nothing had
        // arrived.
        ASSERT_TRUE(router.WaitFrames(0, 1, 3000));
        Package first;
        ASSERT_TRUE(first.Parse(router.Frames(0)[0]).first);
        EXPECT_EQ(first.GetReqType(), "RegTrace");
        EXPECT_EQ(first.GetSender(), "Business_Test");
        EXPECT_TRUE(log.AwaitContaining("Channel Business_Test_Router(", 1, 3000));

        router.CloseConnection(0);
        // Index 1 is the connection that replaces 0. Start is not called a second time, so this
        // frame has to come from the plug-in's own reconnect.
        ASSERT_TRUE(router.WaitFrames(1, 1, 3000));
        Package again;
        ASSERT_TRUE(again.Parse(router.Frames(1)[0]).first);
        EXPECT_EQ(again.GetReqType(), "RegTrace");
        EXPECT_NE(again.GetSequence(), first.GetSequence());  // made afresh for the new connection
        plugin.Stop();
    }
    EXPECT_FALSE(router.Fault(0));
}

}  // namespace
