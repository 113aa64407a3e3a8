// Windows-side helpers of the console-control and windowed scripts: a runner that gives the
// launcher a temp folder of its own and records its 32-bit status, a process that holds a file
// open, and the window messages of a session's end.
#include "tests/support/launcher_runs.h"

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

// Not inherited, unlike SetConsoleCtrlHandler(NULL, TRUE), which the launcher would inherit.
BOOL WINAPI ignore_control_event(DWORD)
{
    return TRUE;
}

void write_text(const wchar_t* path, const std::string& text)
{
    FILE* file = _wfopen(path, L"wb");
    if (file != nullptr) {
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
    }
}

}  // namespace

// run_in_temp STATUS_FILE TEMP EXE [ARGS...]: runs EXE with TMP and TEMP set to TEMP, copies its
// output to ours and writes its exit status as 0x%08lx to STATUS_FILE.
VELDRA_PROBE(run_in_temp)
{
    SetConsoleCtrlHandler(ignore_control_event, TRUE);
    started_process started = start_launcher(argv[2], command_line_of(argc - 2, argv + 2), argv[1]);
    process_result result = finish_process(started);
    fwrite(result.out.data(), 1, result.out.size(), stdout);
    fwrite(result.err.data(), 1, result.err.size(), stderr);
    char status[32];
    snprintf(status, sizeof status, "0x%08lx\n", result.exit_code);
    write_text(argv[0], status);
    return 0;
}

// hold_file PATH MARKER MILLISECONDS: opens PATH without delete sharing, writes MARKER, keeps
// the file open for the time given.
VELDRA_PROBE(hold_file)
{
    SetConsoleCtrlHandler(ignore_control_event, TRUE);
    HANDLE file = CreateFileW(argv[0], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    write_text(argv[1], "held\n");
    Sleep(wcstoul(argv[2], nullptr, 10));
    CloseHandle(file);
    return 0;
}

// try_to_move PATH...: renames each path aside and back, as someone replacing it would, and
// prints "<path> moved" or "<path> refused <code>" for each.
VELDRA_PROBE(try_to_move)
{
    for (int i = 0; i < argc; ++i) {
        const std::wstring aside = std::wstring(argv[i]) + L".moved";
        if (MoveFileExW(argv[i], aside.c_str(), 0)) {
            MoveFileExW(aside.c_str(), argv[i], 0);
            printf("%ls moved\n", argv[i]);
        } else {
            printf("%ls refused %lu\n", argv[i], GetLastError());
        }
    }
    return 0;
}

namespace {

// The class of the launcher's hidden window in its windowed form.
const wchar_t session_window_class[] = L"VeldraSessionWatch";

struct session_targets {
    const wchar_t* exe_name;
    std::vector<HWND> launcher;
    std::vector<HWND> application;
};

bool process_runs(DWORD process_id, const wchar_t* exe_name)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (process == nullptr) {
        return false;
    }
    wchar_t image[4096];
    DWORD size = 4096;
    bool same = QueryFullProcessImageNameW(process, 0, image, &size) != 0;
    CloseHandle(process);
    const wchar_t* name = wcsrchr(image, L'\\');
    return same && _wcsicmp(name != nullptr ? name + 1 : image, exe_name) == 0;
}

BOOL CALLBACK collect_window(HWND window, LPARAM context)
{
    session_targets* targets = reinterpret_cast<session_targets*>(context);
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (!process_runs(process_id, targets->exe_name)) {
        return TRUE;
    }
    wchar_t class_name[64] = L"";
    GetClassNameW(window, class_name, 64);
    (wcscmp(class_name, session_window_class) == 0 ? targets->launcher : targets->application).push_back(window);
    return TRUE;
}

void end_session_of(const std::vector<HWND>& windows)
{
    for (HWND window : windows) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer);
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer);
    }
}

}  // namespace

// end_session EXE_NAME launcher|all: what a logoff sends (WM_QUERYENDSESSION, then WM_ENDSESSION)
// to the top-level windows of the processes that run EXE_NAME: to the launcher's hidden window
// alone, or to the application's windows first and then the launcher's. Prints how many windows
// of each it found; status 1 when the launcher's window is not among them.
VELDRA_PROBE(end_session)
{
    if (argc != 2) {
        return 2;
    }
    session_targets targets{argv[0], {}, {}};
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&targets));
    printf("launcher windows %u, application windows %u\n", static_cast<unsigned>(targets.launcher.size()),
           static_cast<unsigned>(targets.application.size()));
    fflush(stdout);
    if (wcscmp(argv[1], L"all") == 0) {
        end_session_of(targets.application);
    }
    end_session_of(targets.launcher);
    return targets.launcher.empty() ? 1 : 0;
}
