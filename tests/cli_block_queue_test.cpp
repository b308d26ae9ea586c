// The queue between a job's reader, crossover and writer threads: every block arrives once,
// whole and in order whatever the capacity, and an abort frees a side that waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cli/pipeline/block_queue.h"

namespace tessivane {
namespace {

// The producer thread and the test's own thread share one queue. Block i holds 1 + i % 7 copies of
// i, so a lost, repeated, swapped or cut block shows in its value or its size: block 9 is 3 values
// of 9.0.
TEST(BlockQueue, EveryBlockArrivesOnceInOrderAtEveryCapacity)
{
    constexpr std::size_t blocks = 2000;
    for (std::size_t capacity : {1, 2, 3, 8}) {
        SCOPED_TRACE(capacity);
        BlockQueue queue(capacity);
        std::thread producer([&] {
            for (std::size_t i = 0; i < blocks; ++i) {
                BlockQueue::Block block = queue.spare();
                // assign sets the size and every value, so nothing of a recycled block's former
                // contents remains.
                block.assign(1 + i % 7, static_cast<double>(i));
                ASSERT_TRUE(queue.push(std::move(block)));
            }
            // The pop loop below ends only when pop returns false; without the close it would go
            // on waiting after the last block.
            queue.close();
        });
        std::size_t received = 0;
        BlockQueue::Block block;
        while (queue.pop(block)) {
            ASSERT_EQ(block.size(), 1 + received % 7);
            ASSERT_EQ(block.front(), static_cast<double>(received));
            ++received;
            queue.recycle(std::move(block));
        }
        producer.join();
        EXPECT_EQ(received, blocks);
    }
}

TEST(BlockQueue, AnAbortFreesAWaitingProducerAndAWaitingConsumer)
{
    BlockQueue full(2);
    ASSERT_TRUE(full.push(BlockQueue::Block(4)));
    ASSERT_TRUE(full.push(BlockQueue::Block(4)));
    // Starts true, so only push's own result can make it false. The join before the check makes
    // the plain bool fit to read.
    bool pushed = true;
    std::thread producer([&] { pushed = full.push(BlockQueue::Block(4)); });
    // The producer may not have reached its push yet; the result must be false whichever comes
    // first.
    full.abort();
    producer.join();
    EXPECT_FALSE(pushed);

    BlockQueue empty(4);
    bool popped = true;
    std::thread consumer([&] {
        BlockQueue::Block block;
        popped = empty.pop(block);
    });
    empty.abort();
    consumer.join();
    EXPECT_FALSE(popped);
}

TEST(BlockQueue, AConsumerWaitingForHalfTheQueueGetsTheLastBlocksAtClose)
{
    BlockQueue queue(8);
    // One block is less than half of the 8 places, yet pop must hand it over before it reports the
    // end.
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let the consumer wait first
        ASSERT_TRUE(queue.push(BlockQueue::Block(1, 1.0)));
        queue.close();
    });
    BlockQueue::Block block;
    ASSERT_TRUE(queue.pop(block));
    EXPECT_EQ(block.front(), 1.0);
    EXPECT_FALSE(queue.pop(block));
    producer.join();
}

std::atomic<bool> stop_requested{false};
bool stop_test() { return stop_requested.load(); }

TEST(BlockQueue, AStopFreesEveryWaitingSideAndFailsWhatFollows)
{
    // A full queue's producer, an empty queue's consumer, each waiting when the stop comes.
    stop_requested = false;
    BlockQueue full(2, stop_test);
    ASSERT_TRUE(full.push(BlockQueue::Block(4)));
    ASSERT_TRUE(full.push(BlockQueue::Block(4)));
    BlockQueue empty(4, stop_test);
    std::atomic<int> freed{0};
    bool pushed = true;
    bool popped = true;
    std::thread producer([&] {
        pushed = full.push(BlockQueue::Block(4));
        ++freed;
    });
    std::thread consumer([&] {
        BlockQueue::Block block;
        popped = empty.pop(block);
        ++freed;
    });
    // Three poll periods give both sides time to look at the flag and find it unset.
    std::this_thread::sleep_for(BlockQueue::stop_poll * 3);
    EXPECT_EQ(freed.load(), 0) << "both wait while no stop is asked";
    stop_requested = true;  // as a signal handler would: no notification
    producer.join();
    consumer.join();
    EXPECT_FALSE(pushed);
    EXPECT_FALSE(popped);
    BlockQueue::Block block;
    // The queue still holds its two blocks here, and pop fails all the same.
    EXPECT_FALSE(full.pop(block)) << "the stop counts as an abort";
    stop_requested = false;
}

}  // namespace
}  // namespace tessivane
