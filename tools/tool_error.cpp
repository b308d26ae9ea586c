#include "tools/tool_error.h"

#include <csignal>
#include <cstring>

namespace tessivane {

namespace {

volatile std::sig_atomic_t interruption_seen = 0;

extern "C" void note_interruption(int) { interruption_seen = 1; }

}  // namespace

std::string system_cause(int code)
{
    char buffer[256];
    // The GNU form: returns the text, which may or may not be in the buffer.
    return strerror_r(code, buffer, sizeof buffer);
}

bool interrupted() { return interruption_seen != 0; }

void catch_interruptions()
{
    struct sigaction action {};
    action.sa_handler = note_interruption;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void stop_if_interrupted()
{
    if (interrupted())
        throw failure("interrupted; unfinished outputs were removed");
}

}  // namespace tessivane
