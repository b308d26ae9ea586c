#include "component/page/page_window.h"

namespace tessivane {

// No window system to put the page in.
void* create_page_window(void*) { return nullptr; }

}  // namespace tessivane
