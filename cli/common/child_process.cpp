/*
 * Runs one program and collects its standard output and standard error through two pipes. The
 * steps depend on their order: make the pipes, spawn, close the parent's write ends, drain both
 * pipes in one poll loop until both end or the deadline passes, then reap the child for its exit
 * status.
 */
#include "cli/common/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessivane {

namespace {

struct Pipe {
    int ends[2] = {-1, -1};
    ~Pipe()
    {
        for (int end : ends)
            if (end >= 0)
                ::close(end);
    }
    // Setting the end to -1 keeps the destructor from closing the same number again, which by then
    // may belong to another descriptor.
    void close_end(int which)
    {
        if (ends[which] >= 0)
            ::close(ends[which]);
        ends[which] = -1;
    }
};

}  // namespace

ProgramResult run_program(const std::vector<std::string>& arguments, double seconds)
{
    ProgramResult result;
    if (arguments.empty())
        return result;
    Pipe out, err;
    // Close-on-exec keeps the pipes' own descriptors out of the program; the copies that dup2
    // makes as 1 and 2 stay open in it.
    if (::pipe2(out.ends, O_CLOEXEC) != 0 || ::pipe2(err.ends, O_CLOEXEC) != 0)
        return result;
    std::vector<char*> argv;
    for (const std::string& word : arguments)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.ends[1], 2);
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, read never returns 0 and the loop would run to the
    // deadline.
    out.close_end(1);
    err.close_end(1);
    if (spawned != 0)
        return result;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    pollfd fds[2] = {{out.ends[0], POLLIN, 0}, {err.ends[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    int open_ends = 2;
    while (open_ends > 0) {
        // Worked out anew each round, so an EINTR or a burst of output does not extend the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(child, SIGKILL);
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll ignores a negative descriptor, so the other pipe is drained alone.
                fds[i].fd = -1;
                --open_ends;
            }
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.started = true;
    if (!result.timed_out && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    // A program that exec could not find exits 127 from the spawned child.
    if (result.status == 127 && result.output.empty())
        result.started = false;
    return result;
}

}  // namespace tessivane
