// The splash window. USER32 and GDI are reached by name through the seam, as for the windowed
// form, so the image's imports stay KERNEL32 and SHELL32; every step that fails ends the splash
// thread quietly, never the run.
#include "launcher/splash.h"

#include "build/splash_resource.h"
#include "launcher/user32_window.h"
#include "os/win_calls.h"

// The DIB as the resource holds it, read in place: resources stay mapped for the image's life.
static const BITMAPINFO* splash_bitmap;
static const void* splash_pixels;
static LONG splash_width;
static LONG splash_height;
static ULONGLONG splash_deadline;
static HANDLE volatile splash_child;
static DWORD volatile splash_child_id;
static LONG volatile splash_running;

enum { splash_tick_ms = 100 };

template <typename call>
static call gdi32_call(const char* name)
{
    return reinterpret_cast<call>(reinterpret_cast<void (*)()>(os.gdi32_function(name)));
}

static const unsigned char* resource_bytes(WORD type, WORD id, DWORD* size)
{
    HRSRC found = os.FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
    if (found == nullptr) {
        return nullptr;
    }
    HGLOBAL loaded = os.LoadResource(nullptr, found);
    *size = os.SizeofResource(nullptr, found);
    return loaded != nullptr ? static_cast<const unsigned char*>(os.LockResource(loaded)) : nullptr;
}

// The packer checked the bitmap, but the resource section is as open to change as the rest of
// the file: every size is checked again before GDI reads a byte of it.
static bool find_splash_bitmap()
{
    DWORD size = 0;
    const unsigned char* bytes = resource_bytes(splash_bitmap_type, splash_bitmap_id, &size);
    if (bytes == nullptr || size < sizeof(BITMAPINFOHEADER)) {
        return false;
    }
    // The packer writes the colour count out; a count of 0 would make GDI read a whole table of
    // 256 from past the header, so it is refused like any other shape the packer never writes.
    const BITMAPINFOHEADER* header = reinterpret_cast<const BITMAPINFOHEADER*>(bytes);
    const LONG width = header->biWidth;
    // Widened first: the most negative height has no positive LONG.
    const LONGLONG height = header->biHeight;
    const LONGLONG rows = height < 0 ? -height : height;
    const WORD bits = header->biBitCount;
    const DWORD colors = header->biClrUsed;
    if (header->biSize != sizeof(BITMAPINFOHEADER) || header->biPlanes != 1 || header->biCompression != BI_RGB ||
        !(bits == 8 || bits == 24 || bits == 32) || width <= 0 || width > splash_max_side || rows <= 0 ||
        rows > splash_max_side || colors > (bits == 8 ? 256u : 0u) || (bits == 8 && colors == 0)) {
        return false;
    }
    const ULONGLONG row_size = (ULONGLONG(width) * bits + 31) / 32 * 4;
    const ULONGLONG table_end = sizeof(BITMAPINFOHEADER) + 4ull * colors;
    if (table_end + row_size * ULONGLONG(rows) > size) {
        return false;
    }
    splash_bitmap = reinterpret_cast<const BITMAPINFO*>(bytes);
    splash_pixels = bytes + table_end;
    splash_width = width;
    splash_height = static_cast<LONG>(rows);
    return true;
}

static DWORD splash_timeout_ms()
{
    DWORD size = 0;
    const unsigned char* bytes = resource_bytes(splash_timeout_type, splash_timeout_id, &size);
    DWORD seconds = splash_default_timeout_seconds;
    if (bytes != nullptr && size == 4) {
        seconds = DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
    }
    if (seconds == 0 || seconds > splash_max_timeout_seconds) {
        seconds = splash_default_timeout_seconds;
    }
    return seconds * 1000;
}

static BOOL CALLBACK find_visible_child_window(HWND window, LPARAM found)
{
    auto thread_process = user32_call<decltype(&::GetWindowThreadProcessId)>("GetWindowThreadProcessId");
    auto is_visible = user32_call<decltype(&::IsWindowVisible)>("IsWindowVisible");
    DWORD owner = 0;
    thread_process(window, &owner);
    if (owner == splash_child_id && is_visible(window)) {
        *reinterpret_cast<bool*>(found) = true;
        return FALSE;
    }
    return TRUE;
}

// The application has taken over the screen, or will never: it has ended, or shows a window.
static bool application_is_up()
{
    HANDLE child = splash_child;
    if (child == nullptr) {
        return false;
    }
    if (os.WaitForSingleObject(child, 0) == WAIT_OBJECT_0) {
        return true;
    }
    auto input_idle = user32_call<decltype(&::WaitForInputIdle)>("WaitForInputIdle");
    auto enum_windows = user32_call<decltype(&::EnumWindows)>("EnumWindows");
    if (input_idle == nullptr || enum_windows == nullptr || input_idle(child, 0) == WAIT_TIMEOUT) {
        return false;
    }
    bool found = false;
    enum_windows(find_visible_child_window, reinterpret_cast<LPARAM>(&found));
    return found;
}

static void paint_splash(HWND window)
{
    auto begin_paint = user32_call<decltype(&::BeginPaint)>("BeginPaint");
    auto end_paint = user32_call<decltype(&::EndPaint)>("EndPaint");
    auto draw = gdi32_call<decltype(&::SetDIBitsToDevice)>("SetDIBitsToDevice");
    PAINTSTRUCT paint;
    HDC device = begin_paint(window, &paint);
    if (device != nullptr && draw != nullptr) {
        draw(device, 0, 0, DWORD(splash_width), DWORD(splash_height), 0, 0, 0, UINT(splash_height), splash_pixels,
             splash_bitmap, DIB_RGB_COLORS);
    }
    end_paint(window, &paint);
}

typedef decltype(&::DefWindowProcW) default_procedure_call;

static LRESULT WINAPI splash_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_PAINT) {
        paint_splash(window);
        return 0;
    }
    if (message == WM_TIMER) {
        if (os.GetTickCount64() >= splash_deadline || application_is_up()) {
            user32_call<decltype(&::DestroyWindow)>("DestroyWindow")(window);
        }
        return 0;
    }
    if (message == WM_DESTROY) {
        user32_call<decltype(&::PostQuitMessage)>("PostQuitMessage")(0);
        return 0;
    }
    return user32_call<default_procedure_call>("DefWindowProcW")(window, message, w, l);
}

static const wchar_t splash_window_class[] = L"VeldraSplash";

static HWND create_splash_window()
{
    auto create_window = user32_call<decltype(&::CreateWindowExW)>("CreateWindowExW");
    auto metric = user32_call<decltype(&::GetSystemMetrics)>("GetSystemMetrics");
    auto show = user32_call<decltype(&::ShowWindow)>("ShowWindow");
    auto update = user32_call<decltype(&::UpdateWindow)>("UpdateWindow");
    auto set_timer = user32_call<decltype(&::SetTimer)>("SetTimer");
    // Every call the window procedure makes is checked here once, so that it never calls null.
    const char* const used_later[] = {"DefWindowProcW", "DestroyWindow", "PostQuitMessage", "BeginPaint", "EndPaint",
                                      "GetWindowThreadProcessId", "IsWindowVisible"};
    for (const char* name : used_later) {
        if (os.user32_function(name) == nullptr) {
            return nullptr;
        }
    }
    if (create_window == nullptr || metric == nullptr || show == nullptr || update == nullptr || set_timer == nullptr ||
        !register_window_class(splash_window_class, splash_window_procedure)) {
        return nullptr;
    }
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(os.GetModuleHandleA(nullptr));
    const int x = (metric(SM_CXSCREEN) - splash_width) / 2;
    const int y = (metric(SM_CYSCREEN) - splash_height) / 2;
    HWND window = create_window(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, splash_window_class, L"", WS_POPUP, x, y,
                                splash_width, splash_height, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return nullptr;
    }
    if (set_timer(window, 1, splash_tick_ms, nullptr) == 0) {
        user32_call<decltype(&::DestroyWindow)>("DestroyWindow")(window);
        return nullptr;
    }
    // Not activated: the focus stays where the user left it until the application takes it.
    show(window, SW_SHOWNOACTIVATE);
    update(window);
    return window;
}

static DWORD WINAPI splash_thread(void*)
{
    if (create_splash_window() != nullptr) {
        run_message_loop();
    }
    InterlockedExchange(&splash_running, 0);
    HANDLE child = InterlockedExchangePointer(const_cast<HANDLE*>(&splash_child), nullptr);
    if (child != nullptr) {
        os.CloseHandle(child);
    }
    return 0;
}

void show_splash()
{
    if (!find_splash_bitmap()) {
        return;
    }
    splash_deadline = os.GetTickCount64() + splash_timeout_ms();
    InterlockedExchange(&splash_running, 1);
    HANDLE thread = os.CreateThread(nullptr, 0, splash_thread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        InterlockedExchange(&splash_running, 0);
        return;
    }
    os.CloseHandle(thread);
}

void splash_follow_child(HANDLE process, DWORD process_id)
{
    if (splash_running == 0) {
        return;
    }
    HANDLE duplicate = nullptr;
    if (!os.DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &duplicate, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        return;
    }
    splash_child_id = process_id;
    MemoryBarrier();
    // A splash that ended meanwhile no longer takes it: the handle goes back at once.
    HANDLE previous = InterlockedExchangePointer(const_cast<HANDLE*>(&splash_child), duplicate);
    if (previous != nullptr) {
        os.CloseHandle(previous);
    }
    if (splash_running == 0) {
        HANDLE left = InterlockedExchangePointer(const_cast<HANDLE*>(&splash_child), nullptr);
        if (left != nullptr) {
            os.CloseHandle(left);
        }
    }
}
