// One printed line per check, and a tally of the failures for the exit status.
#ifndef TESSIVANE_TESTS_WINDOWS_CHECK_LOG_H
#define TESSIVANE_TESTS_WINDOWS_CHECK_LOG_H

#include <cstdio>
#include <string>

namespace tessivane::test_host {

// A number as printf's %g shows it, for check descriptions.
inline std::string number_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A text the component returned, or a marker for a null pointer.
inline std::string returned_text(const char* text) { return text != nullptr ? text : "(null)"; }

class CheckLog {
public:
    // Prints "ok" or "FAILED" with the description; returns `passed`.
    bool check(bool passed, const std::string& description)
    {
        std::printf("%s  %s\n", passed ? "ok    " : "FAILED", description.c_str());
        std::fflush(stdout);
        if (!passed)
            ++failures_;
        return passed;
    }

    // A text that must match exactly; a mismatch shows what came instead.
    bool check_text(const std::string& actual, const std::string& expected, const std::string& description)
    {
        if (actual == expected)
            return check(true, description);
        return check(false, description + " (got \"" + actual + "\")");
    }

    int failures() const { return failures_; }

private:
    int failures_ = 0;
};

}  // namespace tessivane::test_host

#endif
