// A bounded queue of sample blocks between two threads of one job (the reader, the
// crossover, the writer), with the blocks' memory passed back for reuse, so that a job holds
// at most `capacity` blocks in flight however long its file is.
//
// Threading: one producer and one consumer; any thread may abort.
#ifndef TESSIVANE_TOOLS_BLOCK_QUEUE_H
#define TESSIVANE_TOOLS_BLOCK_QUEUE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace tessivane {

class BlockQueue {
public:
    using Block = std::vector<double>;

    explicit BlockQueue(std::size_t capacity) : capacity_(capacity) {}

    // Waits for room; false (and the block dropped) once the queue was aborted.
    bool push(Block&& block)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return aborted_ || blocks_.size() < capacity_; });
        if (aborted_)
            return false;
        blocks_.push_back(std::move(block));
        filled_.notify_one();
        return true;
    }

    // Waits for a block; false once the queue is empty and closed, or aborted.
    bool pop(Block& block)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        filled_.wait(lock, [this] { return aborted_ || closed_ || !blocks_.empty(); });
        if (aborted_ || blocks_.empty())
            return false;
        block = std::move(blocks_.front());
        blocks_.pop_front();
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
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable filled_;
    std::deque<Block> blocks_;
    std::vector<Block> spare_;
    bool closed_ = false;
    bool aborted_ = false;
};

}  // namespace tessivane

#endif
