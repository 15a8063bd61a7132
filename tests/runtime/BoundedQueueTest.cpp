/*
 * Checks how a queue counts items and bytes against two limits while a consumer holds a batch it
 * has taken. The table part pushes some sizes, may take everything queued, pushes more and then
 * compares the held totals, which are the queued items plus the batch. The other tests follow one
 * queue through releasing a batch, popping single items, the waiting flag and a change of limits.
 */
#include "runtime/BoundedQueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace BrisvelBoard {
namespace {

// The sizes of the items pushed before the consumer takes its batch, and after it.
struct FullCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    size_t maxItems;
    size_t maxBytes;
    std::vector<size_t> before;
    bool bTake;  // the consumer takes everything queued after `before`
    std::vector<size_t> after;
    bool bFull;
    // Queued items plus those of the batch last taken: three taken and one pushed later give 4.
    size_t heldItems;
    size_t heldBytes;
};

// GoogleTest finds this overload by the argument's namespace and prints the name instead of the
// struct's raw bytes.
void PrintTo(const FullCase& c, std::ostream* os) {
    *os << c.name;
}

class BoundedQueueFull : public ::testing::TestWithParam<FullCase> {};

TEST_P(BoundedQueueFull, CountsTheQueueAndTheBatchAgainstBothBounds) {
    const FullCase& c = GetParam();
    BoundedQueue<int> queue(c.maxItems, c.maxBytes);
    int next = 0;
    for (size_t bytes : c.before) {
        queue.Push(next++, bytes);
    }
    std::deque<int> batch;
    if (c.bTake) {
        queue.TakeAll(batch);
    }
    for (size_t bytes : c.after) {
        queue.Push(next++, bytes);
    }
    // Reaching either bound is enough: 9 bytes of 10 leave the queue open, 4 + 6 = 10 make it
    // full.
    EXPECT_EQ(queue.Full(), c.bFull);
    EXPECT_EQ(queue.HeldItems(), c.heldItems);
    EXPECT_EQ(queue.HeldBytes(), c.heldBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, BoundedQueueFull,
    ::testing::Values(FullCase{"Empty", 4, 100, {}, false, {}, false, 0, 0},
                      FullCase{"OneItemBelowTheItemBound", 4, 100, {1, 1, 1}, false, {}, false, 3, 3},
                      FullCase{"AtTheItemBound", 4, 100, {1, 1, 1, 1}, false, {}, true, 4, 4},
                      FullCase{"OneByteBelowTheByteBound", 100, 10, {4, 5}, false, {}, false, 2, 9},
                      FullCase{"AtTheByteBound", 100, 10, {4, 6}, false, {}, true, 2, 10},
                      // The largest item gets in when there is room at all, and then fills the queue.
                      FullCase{"OneItemLargerThanTheByteBound", 100, 10, {25}, false, {}, true, 1, 25},
                      FullCase{"TheBatchTakenStillCounts", 4, 100, {1, 1, 1}, true, {1}, true, 4, 4},
                      FullCase{"TheBatchBytesStillCount", 100, 10, {9}, true, {1}, true, 2, 10},
                      FullCase{"AWholeBatchTakenKeepsItFull", 4, 100, {1, 1, 1, 1}, true, {}, true, 4, 4}),
    [](const ::testing::TestParamInfo<FullCase>& info) { return std::string(info.param.name); });

TEST(BoundedQueue, TheNextTakeFreesTheRoomOfTheBatchBefore) {
    BoundedQueue<int> queue(2, 100);
    queue.Push(1, 1);
    queue.Push(2, 1);
    std::deque<int> batch;
    ASSERT_TRUE(queue.TakeAll(batch));
    EXPECT_TRUE(queue.Full());
    batch.clear();
    EXPECT_FALSE(queue.TakeAll(batch));  // nothing queued: the batch before is released all the same
    EXPECT_FALSE(queue.Full());
    EXPECT_EQ(queue.HeldItems(), 0u);
    queue.Push(3, 1);
    // The earlier batch was released by the second TakeAll, so nothing is given back here; item 3
    // is still queued and keeps the count at 1.
    queue.ReleaseBatch();
    EXPECT_EQ(queue.HeldItems(), 1u);
}

TEST(BoundedQueue, TakesEverythingInOrderAndPopsOneWithItsSize) {
    BoundedQueue<std::string> queue(10, 100);
    // The sizes are what the caller states, not the text lengths: 1 + 20 + 3 = 24 bytes are
    // queued, and popping "a" leaves 23.
    queue.Push("a", 1);
    queue.Push("bb", 20);
    queue.Push("ccc", 3);
    std::string first;
    ASSERT_TRUE(queue.PopFront(first));
    EXPECT_EQ(first, "a");
    EXPECT_EQ(queue.Bytes(), 23u);  // the popped item's own count is taken off
    std::deque<std::string> batch;
    ASSERT_TRUE(queue.TakeAll(batch));
    EXPECT_EQ(batch, (std::deque<std::string>{"bb", "ccc"}));
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Bytes(), 0u);
    EXPECT_EQ(queue.HeldBytes(), 23u);  // the batch's
    // Items handed over in a batch are out of reach for PopFront, even while their bytes are still
    // held.
    EXPECT_FALSE(queue.PopFront(first));
}

TEST(BoundedQueue, APushWakesOnlyAWaitingConsumerAndOnlyOnce) {
    BoundedQueue<int> queue(10, 100);
    EXPECT_FALSE(queue.Push(1, 1));
    queue.SetConsumerWaiting(true);
    // The result tells the caller whether to wake the consumer; this push also clears the flag, so
    // later pushes stay quiet.
    EXPECT_TRUE(queue.Push(2, 1));
    EXPECT_FALSE(queue.ConsumerWaiting());
    EXPECT_FALSE(queue.Push(3, 1));  // woken already
    queue.SetConsumerWaiting(true);
    // Reads the flag and clears it in one call, so the second call gets false.
    EXPECT_TRUE(queue.TakeConsumerWaiting());
    EXPECT_FALSE(queue.TakeConsumerWaiting());
}

TEST(BoundedQueue, NewBoundsApplyToWhatIsHeld) {
    BoundedQueue<int> queue(10, 100);
    queue.Push(1, 1);
    queue.Push(2, 1);
    EXPECT_FALSE(queue.Full());
    // Two items of one byte each are held: 2 of 2 items is full, then 2 of 2 bytes is full, while
    // a bound of 3 bytes leaves room again.
    queue.SetBounds(2, 100);
    EXPECT_TRUE(queue.Full());
    queue.SetBounds(10, 2);
    EXPECT_TRUE(queue.Full());
    queue.SetBounds(10, 3);
    EXPECT_FALSE(queue.Full());
}

}  // namespace
}  // namespace BrisvelBoard
