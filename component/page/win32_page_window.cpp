/*
 * Turns dialog messages into calls on the page logic and carries out the logic's dialog operations
 * through Win32 and utf8api calls. Each message gets its own Win32Dialog, which holds nothing but
 * the window handle. Writing an edit box makes Windows send WM_COMMAND at once, so
 * page_dialog_proc can be entered again while an outer call is still running; the two calls share
 * no object here.
 */
#include "component/page/win32_page_window.h"

#include <commctrl.h>

#include "component/registration.h"
#include "component/page/page_logic.h"
#include "component/page/page_window.h"
#include "component/page/resource_ids.h"
#include "component/page/utf8api.h"

namespace tessivane {

namespace {

// The page's dialog operations on one Win32 dialog.
class Win32Dialog final : public DialogOps {
public:
    explicit Win32Dialog(HWND dialog) : dialog_(dialog) {}

    void set_item_number(int id, std::uint32_t value) override { SetDlgItemInt(dialog_, id, value, FALSE); }
    // With no success flag requested, text that is not a number cannot be told from a real 0.
    std::uint32_t item_number(int id) override { return GetDlgItemInt(dialog_, id, nullptr, FALSE); }
    void set_item_text(int id, const char* text) override { uSetDlgItemText(dialog_, id, text); }
    void enable_item(int id, bool enabled) override { EnableWindow(GetDlgItem(dialog_, id), enabled ? TRUE : FALSE); }
    void set_slider_range(int id, std::int32_t low, std::int32_t high) override
    {
        // MAKELONG puts `low` in the low word and `high` in the high word, so both ends must fit
        // in 16 bits.
        uSendMessage(GetDlgItem(dialog_, id), TBM_SETRANGE, FALSE, MAKELONG(low, high));
    }
    void set_slider_position(int id, std::int32_t position) override
    {
        uSendMessage(GetDlgItem(dialog_, id), TBM_SETPOS, TRUE, static_cast<LPARAM>(position));
    }
    std::int32_t slider_position(int id) override
    {
        return static_cast<std::int32_t>(uSendDlgItemMessage(dialog_, id, TBM_GETPOS, 0, 0));
    }
    void set_check(int id, std::int32_t state) override
    {
        SendDlgItemMessageA(dialog_, id, BM_SETCHECK, static_cast<WPARAM>(state), 0);
    }
    std::int32_t check_state(ControlWindow control) override
    {
        return static_cast<std::int32_t>(SendMessageA(static_cast<HWND>(control), BM_GETCHECK, 0, 0));
    }

private:
    HWND dialog_;
};

}  // namespace

INT_PTR CALLBACK page_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    Win32Dialog ops(dialog);
    switch (message) {
    case WM_INITDIALOG:
        initialise_page(ops);
        break;
    case WM_COMMAND:
        // The notification code in the high word is dropped; `lparam` is the sending control's
        // window.
        handle_command(ops, LOWORD(wparam), reinterpret_cast<ControlWindow>(lparam));
        break;
    case WM_VSCROLL:
        handle_vertical_scroll(ops);
        break;
    default:
        break;
    }
    return 0;
}

void* create_page_window(void* parent_window)
{
    // The dialog template is looked up in this module, so get_component_entry must have recorded
    // the instance handle beforehand.
    return uCreateDialog(static_cast<HINSTANCE>(module_handle()), PAGE_DIALOG, static_cast<HWND>(parent_window),
                         page_dialog_proc, 0);
}

}  // namespace tessivane
