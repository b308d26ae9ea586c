// The preferences page's Win32 dialog procedure: a thin adapter from dialog messages to the
// page logic (ui/page_logic.h). Runs on the thread that owns the dialog.
#ifndef TESSIVANE_PAGE_WIN32_PAGE_WINDOW_H
#define TESSIVANE_PAGE_WIN32_PAGE_WINDOW_H

#include <windows.h>

namespace tessivane {

// Handles WM_INITDIALOG, WM_COMMAND and WM_VSCROLL; returns 0 for every message, so that the
// default dialog handling applies to everything and the focus stays where the host put it.
INT_PTR CALLBACK page_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace tessivane

#endif
