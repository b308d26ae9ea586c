/*
 * Opens the preferences page inside a plain top-level window, checks what it shows at first, takes
 * a screenshot, then edits it and compares controls, labels and saved settings. Keys enter the
 * system input queue and reach the page only when the message pump runs, so each key press pumps
 * before anything is read back. The default state is checked before any edit, and every editing
 * check counts on its own controls still holding their defaults. Each stored value is read from an
 * image saved after the edit, which shows that the page writes changes at once.
 */
#include "tests/windows/page_checks.h"

#include <windows.h>
#include <commctrl.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "tests/windows/component_access.h"
#include "tests/windows/png_writer.h"
#include "tests/windows/raw_tables.h"

namespace tessivane::test_host {

namespace {

// The dialog template holds this many controls.
constexpr int page_control_count = 44;
// The checks address the dialog's controls by these numbers, so a renumbered control must be
// changed here and in the literal lists of check_default_state.
constexpr int adjust_check = 1021;
constexpr int cross_low_box = 1002;
constexpr int cross_high_box = 1020;
constexpr int ntap_low_box = 1001;
constexpr int delay_low_box = 1008;
constexpr int delay_low_label = 1011;
constexpr int level_low_slider = 1003;
constexpr int level_mid_slider = 1012;
constexpr int level_low_label = 1005;
constexpr int level_mid_label = 1013;
// Each step is half a decibel down, so position 6 goes with the -3.0dB that the labels show.
constexpr int default_level_position = 6;
// Time for queued input to reach the controls and for their notifications to run.
constexpr DWORD settle_milliseconds = 40;

const char host_window_class[] = "TessivaneTestHostWindow";

// Dispatches everything queued, for at least `milliseconds`, until the queue stays empty.
void pump(DWORD milliseconds = settle_milliseconds)
{
    // The subtraction below is unsigned, so the wait stays right when the tick count wraps: from
    // 0xFFFFFFF0 to 0x10 is 32 milliseconds.
    const DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        bool any = false;
        // The null window takes messages for every window of this thread, so the host, the page
        // and its controls are all served.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            any = true;
            // Turns key-down messages into the character messages that edit boxes insert; without
            // it typed digits would not appear.
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        // Both conditions are needed: input may arrive late, and a handled message may post
        // another one.
        if (!any && GetTickCount() - start >= milliseconds)
            return;
        Sleep(1);
    }
}

// A key pressed and let go on the keyboard, delivered to the window with the focus.
void press(BYTE key)
{
    // The event names no window. The host must be in the foreground and the wanted control must
    // have the focus before this call.
    keybd_event(key, 0, 0, 0);
    keybd_event(key, 0, KEYEVENTF_KEYUP, 0);
    pump();
}

// Types digits and lower-case letters.
void type(const char* text)
{
    // Virtual-key codes of digits and letters equal the ASCII digits and capitals. 'x' (0x78) is
    // sent as 0x58, the X key, which types a small x without Shift; 0x78 itself would be F9.
    for (const char* c = text; *c != '\0'; ++c)
        press(static_cast<BYTE>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c));
}

std::string item_text(HWND page, int id)
{
    // Zeroed first, so a failed read gives an empty text; longer texts are cut at 255 characters.
    char text[256] = {};
    GetDlgItemTextA(page, id, text, sizeof text);
    return text;
}

int slider_position(HWND page, int id) { return static_cast<int>(SendDlgItemMessageA(page, id, TBM_GETPOS, 0, 0)); }

// Counts direct children only: it walks the siblings from the first child and does not go down
// into them.
int child_count(HWND window)
{
    int count = 0;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        ++count;
    return count;
}

// The amplitude factor for a slider position: half a decibel down per step, divided by 20 for the
// exponent. Position 6 is -3 dB or 10^-0.15, about 0.708; position 40 is -20 dB or 0.1.
double level_gain(int position) { return std::pow(10.0, position * -0.5 * 0.05); }

// The tolerance is relative, to allow for rounding in the last digits: around 0.1 it is 1e-15. A
// missing value never matches.
bool close_to(std::optional<double> value, double expected)
{
    return value.has_value() && std::fabs(*value - expected) <= 1e-14 * std::fabs(expected);
}

std::string show(std::optional<std::int32_t> value) { return value ? std::to_string(*value) : "missing"; }

std::string show(std::optional<double> value)
{
    if (!value)
        return "missing";
    char text[40];
    // Seventeen significant digits tell any two different doubles apart, so a failed comparison
    // shows its difference.
    std::snprintf(text, sizeof text, "%.17g", *value);
    return text;
}

// The client area of `window` as 8-bit RGB rows, top row first.
bool capture_client(HWND window, std::uint32_t& width, std::uint32_t& height, std::vector<unsigned char>& rgb)
{
    RECT client;
    GetClientRect(window, &client);
    width = static_cast<std::uint32_t>(client.right - client.left);
    height = static_cast<std::uint32_t>(client.bottom - client.top);
    // No bitmap can be made for an empty area. Nothing has been acquired yet, so there is nothing
    // to release.
    if (width == 0 || height == 0)
        return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top-down
    info.bmiHeader.biPlanes = 1;
    // With four bytes per pixel the rows need no padding, so pixel i starts at byte 4 * i; 24-bit
    // rows would be padded to a multiple of four bytes.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC window_dc = GetDC(window);
    HDC memory_dc = CreateCompatibleDC(window_dc);
    HBITMAP bitmap = CreateDIBSection(window_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool copied = false;
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory_dc, bitmap);
        copied = BitBlt(memory_dc, 0, 0, static_cast<int>(width), static_cast<int>(height), window_dc, 0, 0, SRCCOPY) != 0;
        // GDI may queue the copy; the flush makes sure it is finished before the bitmap's memory
        // is read directly.
        GdiFlush();
        if (copied) {
            const auto* pixels = static_cast<const unsigned char*>(bits);  // blue, green, red, unused
            rgb.resize(std::size_t(width) * height * 3);
            // Reverses the colour order and drops the fourth byte: pixel 1 has blue, green and red
            // at bytes 4, 5 and 6, which go to rgb[5], rgb[4] and rgb[3].
            for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
                rgb[3 * i] = pixels[4 * i + 2];
                rgb[3 * i + 1] = pixels[4 * i + 1];
                rgb[3 * i + 2] = pixels[4 * i];
            }
        }
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(memory_dc, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory_dc);
    ReleaseDC(window, window_dc);
    return copied;
}

HWND create_host_window()
{
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // A system colour serves as a class brush when given as its index plus one.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = host_window_class;
    RegisterClassA(&window_class);
    return CreateWindowA(host_window_class, "tessivaneF3 preferences", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 560,
                         nullptr, nullptr, window_class.hInstance, nullptr);
}

// Makes the host window's client area exactly as large as the page.
void fit_host_to_page(HWND host, HWND page)
{
    RECT page_rect;
    GetWindowRect(page, &page_rect);
    // Starts from the wanted client size. AdjustWindowRect moves the left and top edges below
    // zero, so the outer size must be taken as a difference of edges.
    RECT frame = {0, 0, page_rect.right - page_rect.left, page_rect.bottom - page_rect.top};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    SetWindowPos(host, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
    // A child's position is relative to its parent's client area, so 0, 0 puts the page in the
    // corner and the capture holds nothing else.
    SetWindowPos(page, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void check_default_state(HWND page, CheckLog& log)
{
    struct Box {
        int id;
        UINT value;
    };
    const Box boxes[] = {{1001, 901}, {1016, 701}, {1017, 301}, {1002, 300}, {1018, 300},
                         {1019, 2000}, {1020, 2000}, {1008, 0}, {1015, 0}, {1009, 0}};
    for (const Box& box : boxes) {
        const UINT shown = GetDlgItemInt(page, box.id, nullptr, FALSE);
        log.check(shown == box.value, "box " + std::to_string(box.id) + " shows " + std::to_string(box.value) +
                                          (shown == box.value ? "" : " (shows " + std::to_string(shown) + ")"));
    }
    for (int id : {1003, 1012, 1004})
        log.check(slider_position(page, id) == default_level_position,
                  "slider " + std::to_string(id) + " at position 6 (at " + std::to_string(slider_position(page, id)) + ")");
    log.check(IsDlgButtonChecked(page, adjust_check) == BST_CHECKED, "check box 1021 ticked");
    // These two boxes are greyed because 1021 is ticked; check_adjust_box shows that they follow
    // it both ways.
    log.check(!IsWindowEnabled(GetDlgItem(page, cross_low_box)), "box 1002 greyed");
    log.check(!IsWindowEnabled(GetDlgItem(page, cross_high_box)), "box 1020 greyed");
    for (int id : {1005, 1013, 1006})
        log.check_text(item_text(page, id), "-3.0dB", "label " + std::to_string(id) + " reads -3.0dB");
    for (int id : {1011, 1014, 1010})
        log.check_text(item_text(page, id), "0.0mm", "label " + std::to_string(id) + " reads 0.0mm");
}

void check_typing(void* entry, HWND page, CheckLog& log)
{
    SetFocus(GetDlgItem(page, delay_low_box));
    // End puts the caret behind the default 0 and Backspace removes it, so the digits typed next
    // form the whole number.
    press(VK_END);
    press(VK_BACK);
    type("1");
    log.check(image_int(save_image(entry), "DelayLow") == 1, "typing 1 into box 1008 stores DelayLow 1 at once");
    type("0");
    log.check(GetDlgItemInt(page, delay_low_box, nullptr, FALSE) == 10, "box 1008 shows the typed 10");
    // That is 7.79 mm for each sample of delay.
    log.check_text(item_text(page, delay_low_label), "77.9mm", "label 1011 reads 77.9mm for 10 samples");
    const auto delay = image_int(save_image(entry), "DelayLow");
    log.check(delay == 10, "saved image holds DelayLow 10 (" + show(delay) + ")");

    SetFocus(GetDlgItem(page, ntap_low_box));
    press(VK_END);
    type("x");
    log.check_text(item_text(page, ntap_low_box), "901", "box 1001 refuses a letter");
    // The refused letter left 901 with the caret at its end, so three Backspaces go through 90 and
    // 9 to an empty box.
    press(VK_BACK);
    press(VK_BACK);
    press(VK_BACK);
    log.check(image_int(save_image(entry), "NtapLow") == 0, "emptying box 1001 stores NtapLow 0");
    type("901");
    log.check(image_int(save_image(entry), "NtapLow") == 901, "typing 901 into box 1001 stores NtapLow 901");
}

void check_adjust_box(void* entry, HWND page, CheckLog& log)
{
    // BM_CLICK makes the button act as if clicked by the mouse and notify its parent; the space
    // bar below tests the keyboard's way to the same change.
    SendDlgItemMessageA(page, adjust_check, BM_CLICK, 0, 0);
    pump();
    log.check(IsDlgButtonChecked(page, adjust_check) == BST_UNCHECKED, "a click unticks check box 1021");
    log.check(IsWindowEnabled(GetDlgItem(page, cross_low_box)) && IsWindowEnabled(GetDlgItem(page, cross_high_box)),
              "boxes 1002 and 1020 enabled after the untick");
    const auto adjust = image_int(save_image(entry), "AdjustC");
    log.check(adjust == 0, "saved image holds AdjustC 0 (" + show(adjust) + ")");

    SetFocus(GetDlgItem(page, adjust_check));
    press(VK_SPACE);
    log.check(IsDlgButtonChecked(page, adjust_check) == BST_CHECKED, "the space bar ticks check box 1021 again");
    log.check(!IsWindowEnabled(GetDlgItem(page, cross_low_box)) && !IsWindowEnabled(GetDlgItem(page, cross_high_box)),
              "boxes 1002 and 1020 greyed again");
    log.check(image_int(save_image(entry), "AdjustC") == 1, "saved image holds AdjustC 1 again");
}

void check_sliders(void* entry, HWND page, CheckLog& log)
{
    SetFocus(GetDlgItem(page, level_mid_slider));
    press(VK_END);
    log.check(slider_position(page, level_mid_slider) == 40, "End moves the Mid slider to the bottom, position 40");
    // One image serves all the comparisons that follow, so they describe the same moment.
    std::vector<unsigned char> image = save_image(entry);
    log.check(image_int(image, "LevelMid") == 40, "saved image holds LevelMid 40 (" + show(image_int(image, "LevelMid")) + ")");
    log.check(close_to(image_real(image, "vLevelMid"), 0.1), "saved image holds vLevelMid 0.1 (" + show(image_real(image, "vLevelMid")) + ")");
    log.check_text(item_text(page, level_mid_label), "-20.0dB", "label 1013 reads -20.0dB");
    // The Low position was not touched, yet its gain now holds the computed value: moving one
    // slider recalculates the gains of all three.
    log.check(image_int(image, "LevelLow") == 6 && close_to(image_real(image, "vLevelLow"), level_gain(6)) &&
                  close_to(image_real(image, "vLevelHigh"), level_gain(6)),
              "the same event rewrites vLevelLow and vLevelHigh as 10^-0.15 (" + show(image_real(image, "vLevelLow")) + ")");

    // One step down from 6 gives 7: -3.5 dB, a gain of 10^-0.175 or about 0.668.
    SetFocus(GetDlgItem(page, level_low_slider));
    press(VK_DOWN);
    image = save_image(entry);
    log.check(slider_position(page, level_low_slider) == 7 && image_int(image, "LevelLow") == 7,
              "Down moves the Low slider one step, LevelLow 7");
    log.check(close_to(image_real(image, "vLevelLow"), level_gain(7)), "vLevelLow becomes 10^-0.175 (" + show(image_real(image, "vLevelLow")) + ")");
    log.check_text(item_text(page, level_low_label), "-3.5dB", "label 1005 reads -3.5dB");
    log.check(image_int(image, "LevelMid") == 40, "the Mid level stays at 40");
}

}  // namespace

void check_page(void* entry, void* page_object, const std::string& png_path, CheckLog& log)
{
    // The trackbar class must exist before the page is created, as a dialog cannot create controls
    // of an unknown class.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    log.check(InitCommonControlsEx(&controls) != 0, "trackbar class registered");
    HWND host = create_host_window();
    if (!log.check(host != nullptr, "host window created"))
        return;
    pump();

    HWND page = slot<CreatePageWindowFn>(page_object, page_create_window)(page_object, host);
    if (!log.check(page != nullptr, "create_page_window returns the page's window")) {
        DestroyWindow(host);
        return;
    }
    // GetParent also returns the owner of a popup window, so the style bit is needed to prove a
    // real child.
    log.check(GetParent(page) == host && (GetWindowLongA(page, GWL_STYLE) & WS_CHILD) != 0,
              "the page is a child of the host's window");
    // A window counts as visible only if its parents are too. The host is already shown, so this
    // tells about the page itself.
    log.check(!IsWindowVisible(page), "the page stays hidden until the host shows it");
    log.check(child_count(page) == page_control_count, "the page holds 44 controls (" + std::to_string(child_count(page)) + ")");
    log.check(GetFocus() == nullptr || !IsChild(page, GetFocus()), "opening the page does not take the keyboard focus");
    check_default_state(page, log);

    fit_host_to_page(host, page);
    ShowWindow(page, SW_SHOW);
    // Simulated keys go to the foreground window, so the typing checks depend on this.
    SetForegroundWindow(host);
    UpdateWindow(host);
    // The capture copies what is on the screen, so the controls get extra time to paint.
    pump(300);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<unsigned char> rgb;
    const bool captured = capture_client(host, width, height, rgb);
    // The order matters: after a failed capture the pixel buffer is empty and must not reach the
    // encoder.
    log.check(captured && write_file(png_path, encode_png(width, height, rgb)),
              "screenshot of the default page written (" + std::to_string(width) + "×" + std::to_string(height) + ")");

    check_typing(entry, page, log);
    check_adjust_box(entry, page, log);
    check_sliders(entry, page, log);

    // Destroying the host destroys the page with it. The settings keep the edits: DelayLow 10,
    // LevelMid 40 and LevelLow 7, while NtapLow and AdjustC are back at 901 and 1.
    DestroyWindow(host);
    pump();
}

}  // namespace tessivane::test_host
