// Paths as the command line names them.
#ifndef TESSIVANE_CLI_COMMON_PATHS_H
#define TESSIVANE_CLI_COMMON_PATHS_H

#include <string>

namespace tessivane {

// `name` in `folder`, with one slash between them however the folder was written ("out",
// "out/", "out//"; "/" is the root).
inline std::string path_in(const std::string& folder, const std::string& name)
{
    std::size_t end = folder.size();
    while (end > 1 && folder[end - 1] == '/')
        --end;
    const std::string base = folder.substr(0, end);
    return base == "/" ? base + name : base + "/" + name;
}

}  // namespace tessivane

#endif
