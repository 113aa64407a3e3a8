/* The windowed example: a window that shows its arguments and the files beside its main module.
   "--close-after N" closes it after N seconds, as does the end of the session; "--exit N" picks the status (decimal or 0x hex),
   "--report FILE" also writes what it received to FILE in UTF-8, one item a line:
   "arg <text>", "env <NAME=value>", "file <relative path>". "--show-after N" waits N seconds
   before the window comes up, as a program that loads a lot first would. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

enum { text_capacity = 65536 };
static wchar_t shown[text_capacity];
static size_t shown_length;
static FILE* report;

static void show(const wchar_t* text)
{
    while (*text != L'\0' && shown_length + 1 < text_capacity) {
        shown[shown_length++] = *text++;
    }
    shown[shown_length] = L'\0';
}

static void write_report(const char* kind, const wchar_t* text)
{
    if (report == NULL) {
        return;
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* bytes = malloc(size > 0 ? (size_t)size : 1);
    if (bytes != NULL && size > 0 && WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, NULL, NULL) > 0) {
        fprintf(report, "%s %s\n", kind, bytes);
    }
    free(bytes);
}

/* Every file below `folder`, by its name relative to the first `root_length` units. */
static void list_files(const wchar_t* folder, size_t root_length)
{
    wchar_t pattern[4096];
    swprintf(pattern, 4096, L"%ls\\*", folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) {
            continue;
        }
        wchar_t path[4096];
        swprintf(path, 4096, L"%ls\\%ls", folder, found.cFileName);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            list_files(path, root_length);
        } else {
            show(L"    ");
            show(path + root_length + 1);
            show(L"\r\n");
            write_report("file", path + root_length + 1);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

static void report_environment(void)
{
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry != NULL && *entry != L'\0'; entry += wcslen(entry) + 1) {
        write_report("env", entry);
    }
    FreeEnvironmentStringsW(block);
}

static const wchar_t* option_value(int argc, wchar_t** argv, const wchar_t* name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (wcscmp(argv[i], name) == 0) {
            return argv[i + 1];
        }
    }
    return NULL;
}

static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_TIMER:
        DestroyWindow(window);
        return 0;
    case WM_ENDSESSION:
        /* The session ends: close as if the user had, with the status asked for. */
        if (w) {
            DestroyWindow(window);
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC context = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        InflateRect(&area, -12, -12);
        SelectObject(context, GetStockObject(DEFAULT_GUI_FONT));
        DrawTextW(context, shown, -1, &area, DT_LEFT | DT_TOP | DT_NOPREFIX);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, w, l);
    }
}

static void describe(int argc, wchar_t** argv, const wchar_t* main_module_path)
{
    show(L"Arguments:\r\n");
    for (int i = 0; i < argc; ++i) {
        show(L"    [");
        show(argv[i]);
        show(L"]\r\n");
        write_report("arg", argv[i]);
    }
    wchar_t folder[4096];
    wcsncpy(folder, main_module_path, 4095);
    folder[4095] = L'\0';
    wchar_t* last = wcsrchr(folder, L'\\');
    if (last != NULL) {
        *last = L'\0';
    }
    show(L"\r\nFiles beside the main module in\r\n    ");
    show(folder);
    show(L"\r\n");
    list_files(folder, wcslen(folder));
    report_environment();
}

int WINAPI run_code(int argc, wchar_t** argv, const wchar_t* main_module_path)
{
    const wchar_t* report_name = option_value(argc, argv, L"--report");
    report = report_name != NULL ? _wfopen(report_name, L"wb") : NULL;
    describe(argc, argv, main_module_path);
    if (report != NULL) {
        fclose(report);
    }

    const wchar_t* show_after = option_value(argc, argv, L"--show-after");
    if (show_after != NULL) {
        Sleep((DWORD)(wcstoul(show_after, NULL, 10) * 1000));
    }

    HINSTANCE instance = GetModuleHandleW(NULL);
    WNDCLASSW window_class = {0};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    window_class.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    window_class.lpszClassName = L"WindowedExample";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, L"WindowedExample", L"Windowed example", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  40, 40, 560, 420, NULL, NULL, instance, NULL);
    const wchar_t* close_after = option_value(argc, argv, L"--close-after");
    if (window != NULL && close_after != NULL) {
        SetTimer(window, 1, (UINT)(wcstoul(close_after, NULL, 10) * 1000), NULL);
    }
    MSG message;
    while (window != NULL && GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    const wchar_t* status = option_value(argc, argv, L"--exit");
    return status != NULL ? (int)wcstoul(status, NULL, 0) : 0;
}
