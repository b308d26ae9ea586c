// printf into a std::string, for the command-line host's messages and listings.
#ifndef TESSIVANE_CLI_COMMON_TEXT_FORMAT_H
#define TESSIVANE_CLI_COMMON_TEXT_FORMAT_H

#include <cstdarg>
#include <cstdio>
#include <string>

namespace tessivane {

// The text `pattern` makes of the arguments, cut at 511 bytes (every use is far shorter).
inline std::string format_text(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

inline std::string format_text(const char* pattern, ...)
{
    char buffer[512];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
    va_end(arguments);
    return buffer;
}

}  // namespace tessivane

#endif
