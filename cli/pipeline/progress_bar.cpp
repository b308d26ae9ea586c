/*
 * Callers add finished audio to one atomic microsecond counter, and a drawing thread wakes every
 * 200 ms to turn it and the elapsed time into one line on standard error. The mutex guards the
 * stop flag, which the destructor sets before joining the thread and wiping the line. When quiet
 * or without a terminal no thread starts, and add() still counts.
 */
#include "cli/pipeline/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tessivane {

namespace {

constexpr auto redraw_interval = std::chrono::milliseconds(200);
constexpr int bar_width = 30;
// The time left is estimated from the speed so far once this much is done: before, it swings.
constexpr double least_fraction_for_estimate = 0.01;

// Seconds as m:ss, or h:mm:ss from an hour on.
std::string clock_text(double seconds)
{
    // Rounds to the nearest second: 59.6 becomes 60, shown as 1:00.
    const auto whole = static_cast<long long>(std::max(0.0, seconds) + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

}  // namespace

ProgressBar::ProgressBar(double total_seconds, bool quiet)
    : total_seconds_(total_seconds), start_(std::chrono::steady_clock::now())
{
    if (quiet || ::isatty(STDERR_FILENO) == 0)
        return;
    drawer_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        // The flag is tested before each wait, so a run shorter than one interval draws nothing.
        while (!wake_.wait_for(lock, redraw_interval, [this] { return stopping_; }))
            draw();
    });
}

ProgressBar::~ProgressBar()
{
    if (!drawer_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    drawer_.join();
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void ProgressBar::add(std::uint64_t frames, std::uint32_t rate)
{
    // Multiplying first keeps the fraction of a second: 1024 frames at 48000 Hz add 21333
    // microseconds.
    if (rate != 0)
        done_microseconds_.fetch_add(frames * 1000000 / rate);
}

void ProgressBar::draw()
{
    const double done = done_microseconds_.load() / 1e6;
    const double fraction = total_seconds_ > 0.0 ? std::min(1.0, done / total_seconds_) : 1.0;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Truncated, so the last mark appears only at the full total: 0.42 fills 12 of 30.
    const int filled = static_cast<int>(fraction * bar_width);
    char bar[bar_width + 1];
    for (int i = 0; i < bar_width; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[bar_width] = '\0';
    const double speed = elapsed > 0.0 ? done / elapsed : 0.0;
    std::string times = ", " + clock_text(elapsed) + " elapsed";
    if (total_seconds_ > 0.0 && fraction >= least_fraction_for_estimate && fraction < 1.0 && speed > 0.0)
        times += ", " + clock_text((total_seconds_ - done) / speed) + " left";
    // The closing escape erases what a longer previous line left behind.
    std::fprintf(stderr, "\r[%s] %3.0f%%  %.1fx real time%s\033[K", bar, 100.0 * fraction, speed, times.c_str());
    std::fflush(stderr);
}

}  // namespace tessivane
