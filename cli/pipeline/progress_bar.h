// A progress line on standard error while audio is processed: a bar, the percentage done, the
// speed as a multiple of real time, the time elapsed and, once a hundredth is done, the time
// left at the speed so far ("[###...]  42%  31.0x real time, 0:12 elapsed, 0:17 left"). It is drawn only when standard error is a terminal and
// the user did not ask for quiet, redrawn a few times a second by a thread of its own and
// wiped when the bar is destroyed, so that messages after it start on a clean line.
//
// Threading: add() may be called from any number of threads at once.
#ifndef TESSIVANE_CLI_PIPELINE_PROGRESS_BAR_H
#define TESSIVANE_CLI_PIPELINE_PROGRESS_BAR_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tessivane {

class ProgressBar {
public:
    // `total_seconds` of audio are to be processed; `quiet` suppresses the bar.
    ProgressBar(double total_seconds, bool quiet);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // `frames` more samples at `rate` Hz are done.
    void add(std::uint64_t frames, std::uint32_t rate);

    bool shown() const { return drawer_.joinable(); }

private:
    void draw();

    const double total_seconds_;
    const std::chrono::steady_clock::time_point start_;
    std::atomic<std::uint64_t> done_microseconds_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread drawer_;
};

}  // namespace tessivane

#endif
