// A bounded queue of sample blocks between two threads of one job (the reader, the
// crossover, the writer), with the blocks' memory passed back for reuse, so that a job holds
// at most `capacity` blocks in flight however long its file is.
//
// A side that has to wait is woken only once the queue is half empty (the producer) or half
// full (the consumer), so the threads trade blocks in bursts rather than waking each other for
// every block.
//
// A wait also ends when the optional stop test says so (a signal arrived, for the command): a
// signal handler cannot wake a condition variable, so a waiting side looks at the test every
// stop_poll, and from then on the queue counts as aborted. No wait lasts longer than that past
// a stop, whatever the blocks' size or the queue's state.
//
// Threading: one producer and one consumer; any thread may abort.
#ifndef TESSIVANE_CLI_PIPELINE_BLOCK_QUEUE_H
#define TESSIVANE_CLI_PIPELINE_BLOCK_QUEUE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace tessivane {

class BlockQueue {
public:
    using Block = std::vector<double>;

    // How often a waiting side looks at the stop test.
    static constexpr std::chrono::milliseconds stop_poll{20};

    // `stop`, when given, may be called from any thread at any time.
    explicit BlockQueue(std::size_t capacity, bool (*stop)() = nullptr)
        : capacity_(capacity < 1 ? 1 : capacity), half_(capacity_ < 2 ? 1 : capacity_ / 2), stop_(stop)
    {
    }

    // Waits for room; false (and the block dropped) once the queue was aborted.
    bool push(Block&& block)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!aborted_ && blocks_.size() >= capacity_) {
            producer_waits_ = true;
            wait(room_, lock, [this] { return blocks_.size() + half_ <= capacity_; });
            producer_waits_ = false;
        }
        if (aborted_)
            return false;
        blocks_.push_back(std::move(block));
        if (consumer_waits_ && blocks_.size() >= half_)
            filled_.notify_one();
        return true;
    }

    // Waits for a block; false once the queue is empty and closed, or aborted.
    bool pop(Block& block)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!aborted_ && !closed_ && blocks_.empty()) {
            consumer_waits_ = true;
            wait(filled_, lock, [this] { return closed_ || blocks_.size() >= half_; });
            consumer_waits_ = false;
        }
        if (aborted_ || blocks_.empty())
            return false;
        block = std::move(blocks_.front());
        blocks_.pop_front();
        if (producer_waits_ && blocks_.size() + half_ <= capacity_)
            room_.notify_one();
        return true;
    }

    // The producer has no more blocks.
    void close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        filled_.notify_all();
    }

    // Both sides stop: pushes and pops fail from now on.
    void abort()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
        filled_.notify_all();
        room_.notify_all();
    }

    // A block whose memory a consumer is done with, for the producer's next one.
    void recycle(Block&& block)
    {
        if (block.capacity() == 0)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.size() < capacity_ + 2)
            spare_.push_back(std::move(block));
    }
    Block spare()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty())
            return {};
        Block block = std::move(spare_.back());
        spare_.pop_back();
        return block;
    }

private:
    // Waits until `ready` or an abort; a stop counts as an abort.
    template <class Ready>
    void wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, Ready ready)
    {
        const auto done = [&] {
            if (!aborted_ && stop_ != nullptr && stop_())
                aborted_ = true;
            return aborted_ || ready();
        };
        if (stop_ == nullptr) {
            condition.wait(lock, done);
            return;
        }
        while (!done())
            condition.wait_for(lock, stop_poll);
    }

    const std::size_t capacity_;
    const std::size_t half_;  // the level at which a waiting side is woken
    bool (*const stop_)();
    std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable filled_;
    std::deque<Block> blocks_;
    std::vector<Block> spare_;
    bool closed_ = false;
    bool aborted_ = false;
    bool producer_waits_ = false;
    bool consumer_waits_ = false;
};

}  // namespace tessivane

#endif
