// A block of bytes as files, the component's settings image and its host hold them.
#ifndef TESSIVANE_CLI_COMMON_BYTES_H
#define TESSIVANE_CLI_COMMON_BYTES_H

#include <vector>

namespace tessivane {

using Bytes = std::vector<unsigned char>;

}  // namespace tessivane

#endif
