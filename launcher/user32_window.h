// USER32 for the launcher's own windows, reached by name through the seam so that the image
// imports KERNEL32 and SHELL32 alone: the typed lookup, a class of this image, a message loop.
#ifndef VELDRA_LAUNCHER_USER32_WINDOW_H
#define VELDRA_LAUNCHER_USER32_WINDOW_H

#include <windows.h>

#include "os/win_calls.h"

// The named USER32 function as the type of its declaration; null where the system has none.
template <typename call>
call user32_call(const char* name)
{
    return reinterpret_cast<call>(reinterpret_cast<void (*)()>(os.user32_function(name)));
}

// Registers a window class of this image under name, its messages going to procedure. False
// when USER32 or the call is missing; a class already registered counts as registered.
bool register_window_class(const wchar_t* name, WNDPROC procedure);

// Gives every message of this thread to its window until WM_QUIT or a failing GetMessageW;
// returns at once where USER32 lacks the calls.
void run_message_loop();

#endif
