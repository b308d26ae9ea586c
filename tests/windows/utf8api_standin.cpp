// A stand-in for the host's utf8api.dll, so that the component's page can be created and
// driven under Wine without the host: each function turns its UTF-8 text into UTF-16 and
// calls the wide Win32 function.
#include "component/page/utf8api.h"

#include <vector>

namespace {

// The UTF-16 form of a NUL-terminated UTF-8 text; null reads as the empty text.
std::vector<wchar_t> to_wide(const char* text)
{
    if (text == nullptr)
        text = "";
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::vector<wchar_t> wide(length > 0 ? static_cast<std::size_t>(length) : 1, L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    return wide;
}

}  // namespace

extern "C" {

HWND __cdecl uCreateDialog(HINSTANCE instance, UINT id, HWND parent, DLGPROC procedure, LPARAM parameter)
{
    return CreateDialogParamW(instance, MAKEINTRESOURCEW(id), parent, procedure, parameter);
}

BOOL __cdecl uSetDlgItemText(HWND dialog, int id, const char* text)
{
    return SetDlgItemTextW(dialog, id, to_wide(text).data());
}

LRESULT __cdecl uSendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return SendMessageW(window, message, wparam, lparam);
}

LRESULT __cdecl uSendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam)
{
    return SendDlgItemMessageW(dialog, id, message, wparam, lparam);
}

}
