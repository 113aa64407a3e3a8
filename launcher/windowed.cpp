// The windowed form's own ways. USER32 is reached by name through the seam, so the image imports
// KERNEL32 and SHELL32 alone in both forms and a console launcher never maps USER32.
#include "launcher/windowed.h"

#include "build/constants.h"
#include "launcher/teardown.h"
#include "launcher/user32_window.h"
#include "os/runtime.h"
#include "os/win_calls.h"

// Read at each use, a few loads from the mapped headers, so that a test can give a form.
bool windowed_form()
{
    const unsigned char* base = reinterpret_cast<const unsigned char*>(os.GetModuleHandleA(nullptr));
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* image = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return image->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

enum { box_text_capacity = 2048, box_title_capacity = 1024 };
static wchar_t box_text[box_text_capacity];
static wchar_t box_title[box_title_capacity];

// Cut, never stopped: the box shows a fatal line, so nothing on its way may end the run again.
static void set_box_title(const wchar_t* text)
{
    size_t i = 0;
    for (; text[i] != L'\0' && i + 1 < box_title_capacity; ++i) {
        box_title[i] = text[i];
    }
    box_title[i] = L'\0';
}

// The product name, else the last part of the executable's own path.
static void make_box_title()
{
    if (build_product[0] != L'\0') {
        set_box_title(build_product);
        return;
    }
    // The system's own limit on a path, so that no name is too long to take its last part from.
    enum { own_path_capacity = 32768 };
    static wchar_t own_path[own_path_capacity];
    DWORD length = os.GetModuleFileNameW(nullptr, own_path, own_path_capacity);
    if (length == 0 || length >= own_path_capacity) {
        set_box_title(L"Error");
        return;
    }
    const wchar_t* name = own_path;
    for (const wchar_t* at = own_path; *at != L'\0'; ++at) {
        if (*at == L'\\' || *at == L'/') {
            name = at + 1;
        }
    }
    set_box_title(name);
}

void show_line_in_box()
{
    line_copy_wide(box_text, box_text_capacity);
    make_box_title();
    os.MessageBoxW(nullptr, box_text, box_title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

// The window's class, known to anyone who looks for the launcher's window among a process's.
static const wchar_t session_window_class[] = L"VeldraSessionWatch";

typedef decltype(&::DefWindowProcW) default_procedure_call;

static LRESULT WINAPI session_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_QUERYENDSESSION) {
        return TRUE;
    }
    // wParam FALSE: the session goes on after all.
    if (message == WM_ENDSESSION && w != FALSE) {
        stop_run_and_exit();
        return 0;
    }
    auto fallback = user32_call<default_procedure_call>("DefWindowProcW");
    return fallback == nullptr ? 0 : fallback(window, message, w, l);
}

static HWND create_session_window()
{
    auto create_window = user32_call<decltype(&::CreateWindowExW)>("CreateWindowExW");
    if (create_window == nullptr || !register_window_class(session_window_class, session_window_procedure)) {
        return nullptr;
    }
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(os.GetModuleHandleA(nullptr));
    // Top level and never shown: a message-only window would not hear of the session's end.
    return create_window(0, session_window_class, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance,
                         nullptr);
}

static DWORD WINAPI session_window_thread(void*)
{
    if (create_session_window() != nullptr) {
        run_message_loop();
    }
    return 0;
}

bool watch_end_of_session()
{
    HANDLE thread = os.CreateThread(nullptr, 0, session_window_thread, nullptr, 0, nullptr);
    if (thread == nullptr) {
        return false;
    }
    os.CloseHandle(thread);
    return true;
}
