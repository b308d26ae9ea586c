#include "cli/common/tool_error.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace tessivane {

namespace {

// Read by every thread of a run; a lock-free atomic may be written by a signal handler.
std::atomic<int> interruption_seen{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler's flag must be lock-free");

extern "C" void note_interruption(int signal_number)
{
    int none = 0;
    interruption_seen.compare_exchange_strong(none, signal_number);
}

constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

}  // namespace

std::string system_cause(int code)
{
    char buffer[256];
    // The GNU form: returns the text, which may or may not be in the buffer.
    return strerror_r(code, buffer, sizeof buffer);
}

bool interrupted() { return interruption_seen.load() != 0; }

int interruption_signal() { return interruption_seen.load(); }

void catch_interruptions()
{
    struct sigaction action {};
    action.sa_handler = note_interruption;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART: a read or write blocked on a stalled pipe returns EINTR, and the
    // loop around it sees the flag.
    action.sa_flags = 0;
    for (int signal_number : caught_signals)
        sigaction(signal_number, &action, nullptr);
    // Past a file size limit a write then fails with EFBIG and is reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
}

void stop_if_interrupted()
{
    if (interrupted())
        throw ToolError(128 + interruption_signal(), "interrupted; unfinished outputs were removed");
}

void end_by_interruption()
{
    const int signal_number = interruption_signal();
    if (signal_number == 0)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    std::raise(signal_number);
    ::_exit(128 + signal_number);  // the signal's default action is to end the process; in case it did not
}

}  // namespace tessivane
