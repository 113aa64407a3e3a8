// Role decision: every failing step means "parent"; nothing here prints or stops the run.
#include "launcher/role.h"

#include "launcher/run_state.h"
#include "os/runtime.h"
#include "os/win_calls.h"
#include "paths/bounded.h"
#include "paths/environment.h"
#include "paths/private_folder.h"
#include "paths/run_identity.h"
#include "paths/self_path.h"

#include <cwchar>

enum { parent_image_capacity = 2048, pid_text_capacity = 128 };

// Kept for the rest of the run, as every environment copy is.
static wchar_t* parent_variable;
static wchar_t parent_image[parent_image_capacity];

static bool parse_parent_id(const wchar_t* text, long* id)
{
    return parse_decimal_wide(text, id);
}

// The parent's main module name, resolved like our own and compared as text. False with *read
// left false when the name cannot be read at all.
static bool module_name_matches_self(DWORD parent_id, bool* read)
{
    *read = false;
    HANDLE process = os.OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, parent_id);
    if (process == nullptr) {
        return false;
    }
    *read = os.K32GetModuleFileNameExW(process, nullptr, parent_image, parent_image_capacity) != 0;
    os.CloseHandle(process);
    if (!*read) {
        return false;
    }
    resolve_final_path(parent_image, parent_image_capacity);
    shorten_directory_part(parent_image, parent_image_capacity);
    return wcscmp(parent_image, get_self_path(true)) == 0;
}

static bool file_identity(const wchar_t* path, BY_HANDLE_FILE_INFORMATION* identity)
{
    HANDLE file = os.CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = os.GetFileInformationByHandle(file, identity) != 0;
    os.CloseHandle(file);
    return known;
}

static bool same_file(const wchar_t* one, const wchar_t* other)
{
    BY_HANDLE_FILE_INFORMATION a = {};
    BY_HANDLE_FILE_INFORMATION b = {};
    return file_identity(one, &a) && file_identity(other, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Reading another process's module list needs the right to read its memory, which a sandbox,
// a protected process or an emulator may refuse. A genuine child that took that for "no parent"
// would unpack and start a child of its own, and so on without end. The image name needs only
// the limited query right, and a file's identity does not depend on how its path is spelt.
static bool image_file_matches_self(DWORD parent_id)
{
    HANDLE process = os.OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_id);
    if (process == nullptr) {
        return false;
    }
    // The image name outlives the process; only a running parent can be ours.
    DWORD exit_code = 0;
    const bool alive = os.GetExitCodeProcess(process, &exit_code) && exit_code == STILL_ACTIVE;
    DWORD length = parent_image_capacity;
    const bool named = alive && os.QueryFullProcessImageNameW(process, 0, parent_image, &length) != 0;
    os.CloseHandle(process);
    return named && same_file(parent_image, get_self_path(false));
}

static bool runs_this_executable(DWORD process_id)
{
    bool read = false;
    const bool same = module_name_matches_self(process_id, &read);
    return read ? same : image_file_matches_self(process_id);
}

// The system's answer to ProcessBasicInformation, laid out as documented: the headers of one
// compiler name the creator's field and those of another call it reserved.
struct process_basic_facts {
    NTSTATUS exit_status;
    void* process_environment_block;
    ULONG_PTR affinity_mask;
    LONG base_priority;
    ULONG_PTR process_id;
    ULONG_PTR creator_id;
};
static_assert(sizeof(process_basic_facts) == sizeof(PROCESS_BASIC_INFORMATION), "the system's layout");

// The process that created `process`, as the system recorded it at the creation; 0 when it
// cannot be read. One question to the system, where a list of every process cost the child a
// round trip per process under Wine.
static DWORD creator_of(HANDLE process)
{
    process_basic_facts basic = {};
    if (os.NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) < 0) {
        return 0;
    }
    return static_cast<DWORD>(basic.creator_id);
}

static DWORD creator_of_process(DWORD process_id)
{
    HANDLE process = os.OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (process == nullptr) {
        return 0;
    }
    const DWORD creator = creator_of(process);
    os.CloseHandle(process);
    return creator;
}

// The parent started this process itself, or started the application that did: a child that
// starts its own executable again gets a child of the same parent, in the same folder. A
// process that merely inherited or was handed the variables is made by someone else.
static bool made_by_parent(DWORD parent_id)
{
    const DWORD creator = creator_of(GetCurrentProcess());
    if (creator == 0) {
        return false;
    }
    if (creator == parent_id) {
        return true;
    }
    return creator_of_process(creator) == parent_id && runs_this_executable(creator);
}

// An elevated process takes its environment from where the same user's unelevated programs
// write it: it is a child only of a parent whose token is elevated too.
static bool elevation_allows_child(DWORD parent_id)
{
    if (!own_token_elevated()) {
        return true;
    }
    HANDLE process = os.OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent_id);
    if (process == nullptr) {
        return false;
    }
    bool elevated = false;
    const bool read = read_token_elevation(process, &elevated);
    os.CloseHandle(process);
    return read && elevated;
}

void decide_role()
{
    parent_variable = getenv_ascii("VELDRA_ONEFILE_PARENT");
    long parent_id = 0;
    // The values a parent writes, exactly so: the child builds the path it loads from out of them.
    if (parent_variable == nullptr || !run_identity_has_shape() || !parse_parent_id(parent_variable, &parent_id)) {
        return;
    }
    const DWORD id = static_cast<DWORD>(parent_id);
    is_child = made_by_parent(id) && elevation_allows_child(id) && runs_this_executable(id);
}

void prepare_parent_environment()
{
    setenv_ascii("VELDRA_ONEFILE_START", nullptr);
    setenv_ascii("VELDRA_ONEFILE_TIME_US", nullptr);
    setenv_ascii("VELDRA_ONEFILE_RANDOM", nullptr);
    char narrow_id[pid_text_capacity];
    format_decimal(narrow_id, sizeof narrow_id, static_cast<long>(os.GetCurrentProcessId()), 1);
    wchar_t wide_id[pid_text_capacity] = L"";
    append_ascii(wide_id, narrow_id, pid_text_capacity);
    setenv_ascii("VELDRA_ONEFILE_PARENT", wide_id);
}
