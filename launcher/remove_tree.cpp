// A depth-first walk that deletes as it goes, through handles only: each folder is opened once,
// without following a link, checked on that handle and listed through it, and it stays open
// (without delete sharing, so that it cannot be renamed or replaced) while its entries are
// opened by name relative to it. Two threads may run it at once on the same tree: each only
// deletes, and whatever the other has taken first is simply gone.
#include "launcher/remove_tree.h"

#include "launcher/handle_facts.h"
#include "os/win_calls.h"

#include <cwchar>

enum { listing_buffer_size = 16384 };

// Windows 10 1809 and later; the headers name it only for newer targets.
static const FILE_INFO_BY_HANDLE_CLASS disposition_ex_class = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// The state of one walk, on the stack of the thread that runs it.
struct removal_walk {
    // The root's path, in the form it is opened by; entries below are opened relative to the
    // folder handle that lists them.
    wchar_t path[extended_path_capacity];
    // The entry as the system names an open handle (read_handle_name): the root's own, then
    // "\" and each listed name.
    wchar_t names[extended_path_capacity];
    size_t name_lengths[removal_depth_limit];
    HANDLE folders[removal_depth_limit];
    // Real folders that could not be removed, per level: a new listing passes over as many.
    int failed_folders[removal_depth_limit];
    // The name of the handle just opened.
    handle_name_buffer opened;
};

// Set once a volume has refused the extended disposition as a class it does not know, so that
// each later entry asks for the plain one at once instead of being refused first. Both walks
// may set it; it only ever goes from 0 to 1.
static volatile LONG disposition_ex_refused;

static size_t append_text(wchar_t* output, size_t length, size_t capacity, const wchar_t* text)
{
    size_t add = wcslen(text);
    if (length + add + 1 > capacity) {
        return 0;
    }
    wmemcpy(output + length, text, add + 1);
    return length + add;
}

size_t make_extended_path(wchar_t* output, size_t capacity, const wchar_t* path)
{
    if (capacity == 0) {
        return 0;
    }
    output[0] = L'\0';
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0) {
        return append_text(output, 0, capacity, path);
    }
    if (wcsncmp(path, L"\\\\", 2) == 0) {
        size_t length = append_text(output, 0, capacity, L"\\\\?\\UNC\\");
        return length ? append_text(output, length, capacity, path + 2) : 0;
    }
    size_t length = append_text(output, 0, capacity, L"\\\\?\\");
    return length ? append_text(output, length, capacity, path) : 0;
}

bool tree_root_still_there(const wchar_t* root)
{
    wchar_t path[extended_path_capacity];
    if (make_extended_path(path, extended_path_capacity, root) == 0) {
        return false;
    }
    DWORD attributes = os.GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The link itself, never what it points to: a link is an entry to delete, not a folder to walk.
static HANDLE open_entry(const wchar_t* path)
{
    return os.CreateFileW(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A listed entry, by its name relative to the open folder that listed it: no path to resolve
// again from the volume's root, and no folder above that a link could redirect. The listing's
// kind is asked for, so that an entry swapped for another kind since fails to open and stays;
// a link is opened as itself.
static HANDLE open_listed_entry(HANDLE folder, const FILE_ID_BOTH_DIR_INFO* entry)
{
    UNICODE_STRING name;
    name.Length = static_cast<USHORT>(entry->FileNameLength);
    name.MaximumLength = name.Length;
    name.Buffer = const_cast<PWSTR>(entry->FileName);
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &name, OBJ_CASE_INSENSITIVE, folder, nullptr);
    const DWORD attributes = entry->FileAttributes;
    const bool is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool is_folder = !is_link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    ULONG options = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;
    if (!is_link) {
        options |= is_folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE;
    }
    ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
    if (is_folder) {
        access |= FILE_LIST_DIRECTORY;
    }
    IO_STATUS_BLOCK io = {};
    HANDLE handle = nullptr;
    const NTSTATUS status = os.NtCreateFile(&handle, access, &object, &io, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            FILE_OPEN, options, nullptr, 0);
    return status >= 0 && handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

// Whether the system names the open handle `expected` (`length` units). The name comes from
// the handle, so it is that of the object actually opened: the target, where a link was
// followed.
static bool handle_is_named(removal_walk* walk, HANDLE handle, const wchar_t* expected, size_t length)
{
    size_t named_length = 0;
    const wchar_t* name = read_handle_name(handle, &walk->opened, &named_length);
    return name != nullptr && named_length == length && wmemcmp(name, expected, length) == 0;
}

static bool set_delete_disposition(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return os.SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

static bool set_attributes(HANDLE handle, DWORD attributes)
{
    const DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = (attributes & settable) != 0 ? (attributes & settable) : FILE_ATTRIBUTE_NORMAL;
    return os.SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// The extended disposition in one call: read-only entries go all the same, and with POSIX
// semantics the name leaves its folder when the handle closes, even while another process
// still holds the file open, so that the folder can go right after it. A volume that knows
// the class but not POSIX semantics (FAT) is asked once more without them.
static bool set_disposition_ex(HANDLE handle)
{
    if (disposition_ex_refused != 0) {
        return false;
    }
    const DWORD flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    FILE_DISPOSITION_INFO_EX disposition = {flags | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    if (os.SetFileInformationByHandle(handle, disposition_ex_class, &disposition, sizeof disposition)) {
        return true;
    }
    DWORD error = os.GetLastError();
    if (error == ERROR_NOT_SUPPORTED) {
        disposition.Flags = flags;
        if (os.SetFileInformationByHandle(handle, disposition_ex_class, &disposition, sizeof disposition)) {
            return true;
        }
        error = os.GetLastError();
    }
    // Refused as a class the system does not have, rather than for this entry (a folder that
    // is not empty, say).
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
        disposition_ex_refused = 1;
    }
    return false;
}

// Deletes the entry the handle holds when it is closed. Read-only entries are ours and go all
// the same, but the attribute belongs to the file, not to the name: a file with other names
// keeps it. Where the system cannot ignore the attribute it is cleared for the deletion and
// put back for the names that stay. `attributes` are the entry's as far as the caller knows
// them; the name count is asked only on that rare way.
static bool delete_on_close(HANDLE handle, DWORD attributes)
{
    if (set_disposition_ex(handle)) {
        return true;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0 && set_delete_disposition(handle)) {
        return true;
    }
    handle_facts facts;
    if (!read_handle_facts(handle, &facts) || (facts.attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return false;
    }
    if (!set_attributes(handle, facts.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        return false;
    }
    bool deleted = set_delete_disposition(handle);
    if (!deleted || facts.links > 1) {
        set_attributes(handle, facts.attributes);
    }
    return deleted;
}

enum entry_kind { entry_left, entry_deleted, entry_folder };

// A listed folder, opened as one: what its own handle says decides. A handle that is a link is
// the link itself and is deleted (a folder swapped for a junction after the listing). A
// handle the system names otherwise than the entry is some other object (Wine follows links on
// every open): through it, a walk would reach outside, so the entry is left.
static entry_kind folder_entry(removal_walk* walk, HANDLE handle, size_t name_length)
{
    handle_facts facts;
    if (!read_handle_facts(handle, &facts)) {
        return entry_left;
    }
    if (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return delete_on_close(handle, facts.attributes) ? entry_deleted : entry_left;
    }
    if (!handle_is_named(walk, handle, walk->names, name_length) || (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return entry_left;
    }
    return entry_folder;
}

// A listed file or link, opened without following a link and not as a folder, so its kind
// needs no query of its own; the one check left is the name. Windows opens a link itself,
// named as the entry, and deletes the link; Wine follows a link on every open and does not
// even show a link to a file as one in the listing, but the handle it gives is named by the
// target, so the entry is left instead of the target going.
static entry_kind file_entry(removal_walk* walk, HANDLE handle, DWORD listed, size_t name_length)
{
    if (!handle_is_named(walk, handle, walk->names, name_length)) {
        return entry_left;
    }
    return delete_on_close(handle, listed) ? entry_deleted : entry_left;
}

static bool is_dot_entry(const FILE_ID_BOTH_DIR_INFO* entry)
{
    return (entry->FileNameLength == 2 && entry->FileName[0] == L'.') ||
           (entry->FileNameLength == 4 && entry->FileName[0] == L'.' && entry->FileName[1] == L'.');
}

// Appends "\" and the entry's name to the name at `depth`; returns its new length, or 0 when
// it does not fit.
static size_t name_entry(removal_walk* walk, int depth, const FILE_ID_BOTH_DIR_INFO* entry)
{
    const size_t name_length = entry->FileNameLength / sizeof(wchar_t);
    const size_t names_at = walk->name_lengths[depth];
    if (name_length == 0 || names_at + 1 + name_length + 1 > extended_path_capacity) {
        return 0;
    }
    walk->names[names_at] = L'\\';
    wmemcpy(walk->names + names_at + 1, entry->FileName, name_length);
    walk->names[names_at + 1 + name_length] = L'\0';
    return names_at + 1 + name_length;
}

static void cut_to_level(removal_walk* walk, int depth)
{
    walk->names[walk->name_lengths[depth]] = L'\0';
}

// One pass over the folder at `depth`: deletes every file and link it can and returns the
// handle of the first real folder past those that failed before, or nullptr at the end.
// The pass stops there, so one listing buffer serves every level; a new pass restarts the
// listing, where what is gone no longer appears.
static HANDLE next_folder_to_walk(removal_walk* walk, int depth, unsigned char* listing)
{
    int folders_passed = 0;
    FILE_INFO_BY_HANDLE_CLASS query = FileIdBothDirectoryRestartInfo;
    while (os.GetFileInformationByHandleEx(walk->folders[depth], query, listing, listing_buffer_size)) {
        query = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const FILE_ID_BOTH_DIR_INFO* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing + at);
            const size_t name_length = is_dot_entry(entry) ? 0 : name_entry(walk, depth, entry);
            HANDLE child = name_length != 0 ? open_listed_entry(walk->folders[depth], entry) : INVALID_HANDLE_VALUE;
            if (child != INVALID_HANDLE_VALUE) {
                const bool listed_folder =
                    (entry->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY;
                entry_kind kind = listed_folder ? folder_entry(walk, child, name_length)
                                                : file_entry(walk, child, entry->FileAttributes, name_length);
                if (kind == entry_folder && depth + 1 < removal_depth_limit &&
                    folders_passed++ >= walk->failed_folders[depth]) {
                    return child;
                }
                // Too deep to walk: removed when it is empty, left otherwise.
                if (kind == entry_folder && depth + 1 >= removal_depth_limit) {
                    set_delete_disposition(child);
                }
                os.CloseHandle(child);
            }
            cut_to_level(walk, depth);
            if (entry->NextEntryOffset == 0) {
                break;
            }
            at += entry->NextEntryOffset;
        }
    }
    return nullptr;
}

static bool adopt_root(removal_walk* walk, HANDLE handle, DWORD by_name);

// The root as the walk's first folder, or false when it is no real folder of its own: a root
// that is a link is deleted as the link, and nothing under it is touched.
static bool open_root(removal_walk* walk, const wchar_t* root)
{
    if (make_extended_path(walk->path, extended_path_capacity, root) == 0) {
        return false;
    }
    // Asked by name as well: Wine opens what a link points to even when asked not to, and only
    // a query by name shows it the link.
    const DWORD by_name = os.GetFileAttributesW(walk->path);
    HANDLE handle = open_entry(walk->path);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    return adopt_root(walk, handle, by_name);
}

// The root's handle, opened by the caller, becomes the walk's first folder once it is checked;
// otherwise it is closed, and deleted first when it is a link itself.
static bool adopt_root(removal_walk* walk, HANDLE handle, DWORD by_name)
{
    handle_facts facts;
    const bool have_info = read_handle_facts(handle, &facts);
    size_t name_length = 0;
    const bool is_folder = have_info && by_name != INVALID_FILE_ATTRIBUTES &&
                           (by_name & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                           (facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                               FILE_ATTRIBUTE_DIRECTORY;
    const wchar_t* name = is_folder ? read_handle_name(handle, &walk->opened, &name_length) : nullptr;
    if (name == nullptr) {
        // Only a handle that is the link itself is deleted; anything else at the root is left.
        if (have_info && (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            delete_on_close(handle, facts.attributes);
        }
        os.CloseHandle(handle);
        return false;
    }
    // Entries are compared with the name the system gives the root's own handle.
    if (name_length + 1 > extended_path_capacity) {
        os.CloseHandle(handle);
        return false;
    }
    wmemcpy(walk->names, name, name_length);
    walk->names[name_length] = L'\0';
    walk->folders[0] = handle;
    walk->name_lengths[0] = name_length;
    walk->failed_folders[0] = 0;
    return true;
}

static void walk_and_remove(removal_walk* walk_state, unsigned char* listing);

void remove_tree_once(const wchar_t* root)
{
    removal_walk walk;
    alignas(8) unsigned char listing[listing_buffer_size];
    if (!open_root(&walk, root)) {
        return;
    }
    walk_and_remove(&walk, listing);
}

void retry_removal(const wchar_t* root)
{
    for (int retry = 0; retry < removal_retries && tree_root_still_there(root); ++retry) {
        os.Sleep(removal_pause_milliseconds);
        remove_tree_once(root);
    }
}

void remove_tree_through_handle(const wchar_t* root, HANDLE handle)
{
    removal_walk walk;
    alignas(8) unsigned char listing[listing_buffer_size];
    if (make_extended_path(walk.path, extended_path_capacity, root) == 0) {
        os.CloseHandle(handle);
        return;
    }
    if (!adopt_root(&walk, handle, os.GetFileAttributesW(walk.path))) {
        return;
    }
    walk_and_remove(&walk, listing);
}

// Depth first from the root adopted in `walk_state`; every handle it opens it closes.
static void walk_and_remove(removal_walk* walk_state, unsigned char* listing)
{
    removal_walk& walk = *walk_state;
    int depth = 0;
    for (;;) {
        HANDLE child = next_folder_to_walk(&walk, depth, listing);
        if (child != nullptr) {
            ++depth;
            walk.folders[depth] = child;
            walk.name_lengths[depth] = wcslen(walk.names);
            walk.failed_folders[depth] = 0;
            continue;
        }
        // Listed out: the folder goes if it is empty.
        bool removed = set_delete_disposition(walk.folders[depth]);
        os.CloseHandle(walk.folders[depth]);
        if (depth == 0) {
            return;
        }
        cut_to_level(&walk, --depth);
        if (!removed) {
            ++walk.failed_folders[depth];
        }
    }
}
