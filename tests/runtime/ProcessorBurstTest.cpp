// Requests that arrive while the processing thread is busy are taken one after the other without a
// pause: no wake-up to an empty queue ("No request information in the request queue", then a 3 ms
// pause) after a burst.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "TestClocks.h"
#include "runtime/Processor.h"
#include "tests/LogLines.h"
#include "transport/MemoryChannel.h"

using namespace BrisvelBoard;

namespace {

constexpr const char* kBurstName = "Business_ProjectorApp";
constexpr int kBurst = 20;

// A handler slow enough for the burst to queue up behind the first request.
class SlowProcessor : public Processor {
public:
    SlowProcessor() { m_strName = kBurstName; }
    ~SlowProcessor() override { StopProcessor(); }
    void OnEvent(const Package&, const Parameter&, Parameter* result) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (result) {
            result->Set("handled", "True");
        }
    }
};

std::string BurstRequest(int n) {
    return "{\"MsgType\":\"Request\",\"ReqType\":\"Event\",\"Receiver\":\"" + std::string(kBurstName) +
           "\",\"Sender\":\"Business_Peer\",\"Sequence\":\"SEQ" + std::to_string(100000 + n) +
           "\",\"NeedResponse\":true,\"Timeout\":5,\"Parameter\":{\"Action\":\"Burst\"}}";
}

TEST(ProcessorBurst, QueuedRequestsAreTakenWithoutAWakeUpToAnEmptyQueue) {
    LogLines log(Log4::LEVEL_WARN);
    WatchedClock clock;  // outlives the processor's threads
    auto peer = std::make_shared<MemoryPeer>();
    auto channel = std::make_shared<TransChannel>(std::make_unique<MemoryChannel>(peer));
    auto processor = std::make_unique<SlowProcessor>();
    processor->StartProcessor(channel);

    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kBurst; ++i) {
            peer->Deliver(BurstRequest(round * kBurst + i));
        }
        for (int i = 0; i < kBurst; ++i) {
            Package response;
            ASSERT_TRUE(peer->TakeSent(response, 5000)) << "response " << i << " of round " << round;
            EXPECT_EQ(response.GetSequence(), "SEQ" + std::to_string(100000 + round * kBurst + i));
        }
        // A wake-up to an empty queue, if any, follows the last response at once, before the
        // processing thread is back in its idle wait.
        ASSERT_TRUE(clock.AwaitWaiters(1000, 1)) << "the processing thread does not wait for work";
    }
    EXPECT_EQ(log.CountContaining("No request information in the request queue"), 0u);

    peer->Close();
    processor.reset();
}

}  // namespace
