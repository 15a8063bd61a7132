#include "projector/FakeBus.h"

using namespace ProjectorTest;

TEST(ProjectorDispatch, RegistersFirstAndActivatesOnTheGuidePage) {
    FakeBus bus;
    EXPECT_EQ(bus.Registration().GetReqType(), "RegTrace");
    std::vector<Package> sent = bus.Activate();
    EXPECT_EQ(Summaries(sent),
              (std::vector<std::string>{"Query Business_Platform", "Event Business_Platform StateChanged",
                                        "Ability All"}));
    EXPECT_EQ(bus.State().toolStack, std::vector<int>{1});
}
