// Running another program (PipeWire's pw-dump, pw-cli, systemctl) as an argument vector:
// posix_spawnp finds it on PATH and hands it the words as they are, with no shell between, so
// no card name, file name or value can become a command of its own.
//
// Threading: call from the main thread (it waits for the child).
#ifndef TESSIVANE_CLI_COMMON_CHILD_PROCESS_H
#define TESSIVANE_CLI_COMMON_CHILD_PROCESS_H

#include <string>
#include <vector>

namespace tessivane {

struct ProgramResult {
    int status = -1;         // the exit status; -1 when it could not start, timed out or died by a signal
    std::string output;      // what it wrote on standard output
    std::string errors;      // what it wrote on standard error
    bool started = false;    // false: no such program on PATH, or it could not be started
    bool timed_out = false;
};

// Runs arguments[0] with those arguments, standard input from /dev/null, and waits for it,
// at most `seconds`, after which it is killed.
ProgramResult run_program(const std::vector<std::string>& arguments, double seconds = 10.0);

}  // namespace tessivane

#endif
