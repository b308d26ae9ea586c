// The four functions of the host's utf8api.dll that the page uses: UTF-8 forms of Win32 dialog
// calls. C names, cdecl, undecorated in the DLL's export table; the import library is made
// from ui/utf8api.def. Texts are UTF-8. Called on the thread that owns the dialog.
#ifndef TESSIVANE_PAGE_UTF8API_H
#define TESSIVANE_PAGE_UTF8API_H

#include <windows.h>

// The stand-in library that the tests build defines these functions itself.
#if defined(TESSIVANE_UTF8API_STANDIN)
#define TESSIVANE_UTF8API_ENTRY
#else
#define TESSIVANE_UTF8API_ENTRY __declspec(dllimport)
#endif

extern "C" {

// A modeless dialog from resource `id` of `instance`, child of `parent`; null on failure.
TESSIVANE_UTF8API_ENTRY HWND __cdecl uCreateDialog(HINSTANCE instance, UINT id, HWND parent, DLGPROC procedure,
                                                   LPARAM parameter);
// Replaces the text of control `id` of `dialog`.
TESSIVANE_UTF8API_ENTRY BOOL __cdecl uSetDlgItemText(HWND dialog, int id, const char* text);
TESSIVANE_UTF8API_ENTRY LRESULT __cdecl uSendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
TESSIVANE_UTF8API_ENTRY LRESULT __cdecl uSendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wparam,
                                                            LPARAM lparam);

}

#endif
