#include "tools/bus/console/ViewerQueue.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using BrisvelBoard::Tools::ViewerQueue;

// Everything queued, as a viewer that reads it all would get it.
std::string Drain(ViewerQueue& queue) {
    std::string out;
    while (!queue.Empty()) {
        out += queue.Front();
        queue.Consume(queue.Front().size());
    }
    return out;
}

TEST(ViewerQueueTest, KeepsToItsBoundAndCountsWhatItMissed) {
    ViewerQueue queue(100);
    const std::string event(40, 'a');
    EXPECT_TRUE(queue.Push(event));
    EXPECT_TRUE(queue.Push(event));
    EXPECT_FALSE(queue.Push(event));
    EXPECT_FALSE(queue.Push("b"));  // does not jump the ones missed before it
    EXPECT_EQ(queue.Bytes(), 80u);
    EXPECT_EQ(queue.Missed(), 2u);
    EXPECT_EQ(Drain(queue), event + event);
    EXPECT_EQ(queue.Bytes(), 0u);

    // Room again: the count goes first, then the event.
    EXPECT_TRUE(queue.Push("c"));
    EXPECT_EQ(Drain(queue), ViewerQueue::MissedEvent(2) + "c");
    EXPECT_EQ(queue.Missed(), 0u);
    EXPECT_EQ(queue.MissedInAll(), 2u);
}

TEST(ViewerQueueTest, CountIsToldOnlyWithAnEventThatFitsBesideIt) {
    const std::string told = ViewerQueue::MissedEvent(1);
    ViewerQueue queue(told.size() + 10);
    EXPECT_TRUE(queue.Push(std::string(told.size() + 10, 'x')));
    EXPECT_FALSE(queue.Push("y"));
    Drain(queue);
    EXPECT_FALSE(queue.Push(std::string(11, 'z')));  // the count and this one would pass the bound
    EXPECT_EQ(queue.Missed(), 2u);
    EXPECT_TRUE(queue.Push("w"));
    EXPECT_EQ(Drain(queue), ViewerQueue::MissedEvent(2) + "w");
}

TEST(ViewerQueueTest, PartWrittenEventGoesOnWhereItStopped) {
    ViewerQueue queue(1000);
    queue.Push("event one\n\n");
    queue.Push("two\n\n");
    std::string out = queue.Front().substr(0, 4);
    queue.Consume(4);
    EXPECT_EQ(queue.Front(), "t one\n\n");
    EXPECT_EQ(queue.Bytes(), 12u);
    out += Drain(queue);
    EXPECT_EQ(out, "event one\n\ntwo\n\n");
}

}  // namespace
