// The command line's one kind of failure: a message for the user and the exit code it means.
//
// Messages name the file (or the option) first and the cause after it, on one line, without
// the program's name, which main() puts in front. Exit code 2 is a usage error (the command
// line cannot be carried out as written), 1 a failure while carrying it out, 128 + n the end
// by signal n (after unfinished outputs were removed).
#ifndef TESSIVANE_CLI_COMMON_TOOL_ERROR_H
#define TESSIVANE_CLI_COMMON_TOOL_ERROR_H

#include <stdexcept>
#include <string>

namespace tessivane {

constexpr int exit_failure_code = 1;
constexpr int exit_usage_code = 2;

class ToolError : public std::runtime_error {
public:
    ToolError(int exit_code, const std::string& message) : std::runtime_error(message), exit_code_(exit_code) {}
    int exit_code() const { return exit_code_; }

private:
    int exit_code_;
};

inline ToolError usage_error(const std::string& message) { return ToolError(exit_usage_code, message); }
inline ToolError failure(const std::string& message) { return ToolError(exit_failure_code, message); }

// The text of errno `code` ("No space left on device").
std::string system_cause(int code);

// True once SIGINT, SIGTERM, SIGHUP or SIGPIPE has arrived; long loops stop and clean up
// when it is.
bool interrupted();
// The signal that interrupted the run, 0 while none has.
int interruption_signal();
// Makes those four signals set the flag that interrupted() reads instead of ending the
// process. A write to a closed pipe then fails with EPIPE and the run stops as for the others.
// The handlers do not restart system calls: a read or write blocked on a stalled pipe returns
// EINTR, and each loop that retries one checks the flag first.
void catch_interruptions();
// Throws the interruption's ToolError once interrupted() is true.
void stop_if_interrupted();
// Ends the process as the interrupting signal would have, with the default action restored,
// so that the shell sees 128 + its number. Returns only when no signal arrived.
void end_by_interruption();

}  // namespace tessivane

#endif
