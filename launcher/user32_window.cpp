// The window plumbing the splash and the windowed form's session watch share.
#include "launcher/user32_window.h"

bool register_window_class(const wchar_t* name, WNDPROC procedure)
{
    auto register_class = user32_call<decltype(&::RegisterClassW)>("RegisterClassW");
    if (register_class == nullptr) {
        return false;
    }
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = reinterpret_cast<HINSTANCE>(os.GetModuleHandleA(nullptr));
    window_class.lpszClassName = name;
    // A failure here shows as CreateWindowExW's: a second registration of the same class fails
    // and leaves the first one usable.
    register_class(&window_class);
    return true;
}

void run_message_loop()
{
    auto get_message = user32_call<decltype(&::GetMessageW)>("GetMessageW");
    auto dispatch_message = user32_call<decltype(&::DispatchMessageW)>("DispatchMessageW");
    if (get_message == nullptr || dispatch_message == nullptr) {
        return;
    }
    MSG message;
    while (get_message(&message, nullptr, 0, 0) > 0) {
        dispatch_message(&message);
    }
}
