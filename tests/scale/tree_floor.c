/* The floor of a many-file application's file work: plain Win32 calls and nothing else, over the
 * tree a manifest lists. "create" makes each folder once and each file with CreateFileW,
 * WriteFile and CloseHandle; "delete" removes the files with DeleteFileW and the folders with
 * RemoveDirectoryW, deepest first; "read" opens, reads and closes every file.
 *
 * Usage: tree_floor create|delete|read ROOT MANIFEST
 * The manifest is UTF-8, one entry a line, folders before what they hold, names relative to ROOT
 * with backslashes: "d NAME" for a folder, "f SIZE NAME" for a file. Ends with 1 and a line on
 * stderr at the first call that fails, so that a floor never counts work it did not do. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define MAX_ENTRIES 200000
#define MAX_FILE_BYTES (1u << 20)

struct entry {
    int is_folder;
    DWORD size;
    wchar_t* path;
};

static struct entry entries[MAX_ENTRIES];
static int entry_count;
static unsigned char contents[MAX_FILE_BYTES];

static int fail(const char* what, const wchar_t* path)
{
    fprintf(stderr, "tree_floor: %s failed for %ls (error %lu)\n", what, path, GetLastError());
    return 1;
}

/* Splits the manifest into entries whose paths are ROOT\NAME, before any timed-looking work:
 * the floor is the file calls, and parsing costs the same for every run. */
static int load_manifest(const wchar_t* root, const wchar_t* manifest)
{
    HANDLE file = CreateFileW(manifest, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return fail("opening the manifest", manifest);
    }
    DWORD size = GetFileSize(file, NULL), got = 0;
    char* text = malloc((size_t)size + 1);
    if (text == NULL || !ReadFile(file, text, size, &got, NULL) || got != size) {
        CloseHandle(file);
        return fail("reading the manifest", manifest);
    }
    CloseHandle(file);
    text[size] = 0;
    size_t root_length = wcslen(root);
    for (char* line = strtok(text, "\r\n"); line != NULL; line = strtok(NULL, "\r\n")) {
        if (entry_count == MAX_ENTRIES) {
            return fail("fitting the manifest", manifest);
        }
        struct entry* e = &entries[entry_count];
        char* name;
        if (line[0] == 'd' && line[1] == ' ') {
            e->is_folder = 1;
            name = line + 2;
        } else if (line[0] == 'f' && line[1] == ' ') {
            e->size = (DWORD)strtoul(line + 2, &name, 10);
            if (*name != ' ' || e->size > MAX_FILE_BYTES) {
                return fail("parsing a file line of", manifest);
            }
            ++name;
        } else {
            return fail("parsing a line of", manifest);
        }
        int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, NULL, 0);
        if (units <= 1) {
            return fail("converting a name of", manifest);
        }
        e->path = malloc((root_length + 1 + (size_t)units) * sizeof(wchar_t));
        if (e->path == NULL) {
            return fail("allocating for", manifest);
        }
        wcscpy(e->path, root);
        e->path[root_length] = L'\\';
        MultiByteToWideChar(CP_UTF8, 0, name, -1, e->path + root_length + 1, units);
        ++entry_count;
    }
    return 0;
}

static int create_tree(const wchar_t* root)
{
    for (size_t i = 0; i < sizeof contents; ++i) {
        contents[i] = (unsigned char)(' ' + i % 95);
    }
    if (!CreateDirectoryW(root, NULL)) {
        return fail("CreateDirectoryW", root);
    }
    for (int i = 0; i < entry_count; ++i) {
        const struct entry* e = &entries[i];
        if (e->is_folder) {
            if (!CreateDirectoryW(e->path, NULL)) {
                return fail("CreateDirectoryW", e->path);
            }
            continue;
        }
        HANDLE file = CreateFileW(e->path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            return fail("CreateFileW", e->path);
        }
        DWORD written = 0;
        BOOL wrote = WriteFile(file, contents, e->size, &written, NULL);
        CloseHandle(file);
        if (!wrote || written != e->size) {
            return fail("WriteFile", e->path);
        }
    }
    return 0;
}

static int delete_tree(const wchar_t* root)
{
    for (int i = 0; i < entry_count; ++i) {
        if (!entries[i].is_folder && !DeleteFileW(entries[i].path)) {
            return fail("DeleteFileW", entries[i].path);
        }
    }
    /* Parents come before their children in the manifest, so the reverse order empties each
       folder before it is removed. */
    for (int i = entry_count - 1; i >= 0; --i) {
        if (entries[i].is_folder && !RemoveDirectoryW(entries[i].path)) {
            return fail("RemoveDirectoryW", entries[i].path);
        }
    }
    return RemoveDirectoryW(root) ? 0 : fail("RemoveDirectoryW", root);
}

static int read_tree(void)
{
    for (int i = 0; i < entry_count; ++i) {
        const struct entry* e = &entries[i];
        if (e->is_folder) {
            continue;
        }
        HANDLE file = CreateFileW(e->path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            return fail("CreateFileW", e->path);
        }
        DWORD got = 0;
        BOOL read = ReadFile(file, contents, e->size, &got, NULL);
        CloseHandle(file);
        if (!read || got != e->size) {
            return fail("ReadFile", e->path);
        }
    }
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: tree_floor create|delete|read ROOT MANIFEST\n");
        return 2;
    }
    if (load_manifest(argv[2], argv[3]) != 0) {
        return 1;
    }
    if (wcscmp(argv[1], L"create") == 0) {
        return create_tree(argv[2]);
    }
    if (wcscmp(argv[1], L"delete") == 0) {
        return delete_tree(argv[2]);
    }
    if (wcscmp(argv[1], L"read") == 0) {
        return read_tree();
    }
    fprintf(stderr, "tree_floor: unknown mode %ls\n", argv[1]);
    return 2;
}
