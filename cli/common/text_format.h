// printf into a std::string, and the small text rules the command-line host's readers share.
#ifndef TESSIVANE_CLI_COMMON_TEXT_FORMAT_H
#define TESSIVANE_CLI_COMMON_TEXT_FORMAT_H

#include <cctype>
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

// `text` in lower case (ASCII).
inline std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// `text` without the blanks (spaces, tabs) it starts and ends with.
inline std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// "a / b / c": `value(band)` of each band, as the listings give a value per band.
template <class Value>
std::string per_band(int bands, Value value)
{
    std::string text;
    for (int b = 0; b < bands; ++b)
        text += (b == 0 ? "" : " / ") + std::to_string(value(b));
    return text;
}

}  // namespace tessivane

#endif
