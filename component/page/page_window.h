// Making the preferences page's window. On Windows it is dialog resource 102 as a modeless
// child of the host's window; elsewhere there is no window system and the answer is null.
#ifndef TESSIVANE_PAGE_PAGE_WINDOW_H
#define TESSIVANE_PAGE_PAGE_WINDOW_H

namespace tessivane {

// The dialog's window handle, or null when it could not be created.
void* create_page_window(void* parent_window);

}  // namespace tessivane

#endif
