// How many system calls the removal walk and the cached check make per file and per folder.
// Under Wine every file call is a round trip to its server, so these counts, not bytes, decide
// how long a start with thousands of small files takes.
#include "launcher/cache.h"
#include "launcher/remove_tree.h"

#include "payload/file_table.h"
#include "tests/support/file_table_bytes.h"
#include "tests/support/kit.h"
#include "tests/support/seam.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include "xxhash.h"

namespace {

// Counted from both threads of the cached check.
volatile LONG file_calls;

// Each file call of the table, counted and passed on to the system.
HANDLE WINAPI count_CreateFileW(LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g)
{
    InterlockedIncrement(&file_calls);
    return CreateFileW(a, b, c, d, e, f, g);
}
// The table's own entries for the two ntdll calls, kept when the counting ones replace them.
os_nt_create_file_call* system_NtCreateFile;
os_nt_query_object_call* system_NtQueryObject;

NTSTATUS NTAPI count_NtCreateFile(PHANDLE a, ACCESS_MASK b, POBJECT_ATTRIBUTES c, PIO_STATUS_BLOCK d,
                                  PLARGE_INTEGER e, ULONG f, ULONG g, ULONG h, ULONG i, PVOID j, ULONG k)
{
    InterlockedIncrement(&file_calls);
    return system_NtCreateFile(a, b, c, d, e, f, g, h, i, j, k);
}
NTSTATUS NTAPI count_NtQueryObject(HANDLE a, OBJECT_INFORMATION_CLASS b, PVOID c, ULONG d, PULONG e)
{
    InterlockedIncrement(&file_calls);
    return system_NtQueryObject(a, b, c, d, e);
}
BOOL WINAPI count_GetFileInformationByHandleEx(HANDLE a, FILE_INFO_BY_HANDLE_CLASS b, LPVOID c, DWORD d)
{
    InterlockedIncrement(&file_calls);
    return GetFileInformationByHandleEx(a, b, c, d);
}
BOOL WINAPI count_GetFileInformationByHandle(HANDLE a, LPBY_HANDLE_FILE_INFORMATION b)
{
    InterlockedIncrement(&file_calls);
    return GetFileInformationByHandle(a, b);
}
BOOL WINAPI count_SetFileInformationByHandle(HANDLE a, FILE_INFO_BY_HANDLE_CLASS b, LPVOID c, DWORD d)
{
    InterlockedIncrement(&file_calls);
    return SetFileInformationByHandle(a, b, c, d);
}
BOOL WINAPI count_CloseHandle(HANDLE a)
{
    InterlockedIncrement(&file_calls);
    return CloseHandle(a);
}
DWORD WINAPI count_GetFileAttributesW(LPCWSTR a)
{
    InterlockedIncrement(&file_calls);
    return GetFileAttributesW(a);
}
BOOL WINAPI count_ReadFile(HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e)
{
    InterlockedIncrement(&file_calls);
    return ReadFile(a, b, c, d, e);
}
HANDLE WINAPI count_FindFirstFileExW(LPCWSTR a, FINDEX_INFO_LEVELS b, LPVOID c, FINDEX_SEARCH_OPS d, LPVOID e, DWORD f)
{
    InterlockedIncrement(&file_calls);
    return FindFirstFileExW(a, b, c, d, e, f);
}
BOOL WINAPI count_FindNextFileW(HANDLE a, LPWIN32_FIND_DATAW b)
{
    InterlockedIncrement(&file_calls);
    return FindNextFileW(a, b);
}
BOOL WINAPI count_FindClose(HANDLE a)
{
    InterlockedIncrement(&file_calls);
    return FindClose(a);
}
BOOL WINAPI count_DeleteFileW(LPCWSTR a)
{
    InterlockedIncrement(&file_calls);
    return DeleteFileW(a);
}
BOOL WINAPI count_RemoveDirectoryW(LPCWSTR a)
{
    InterlockedIncrement(&file_calls);
    return RemoveDirectoryW(a);
}
BOOL WINAPI count_SetFileAttributesW(LPCWSTR a, DWORD b)
{
    InterlockedIncrement(&file_calls);
    return SetFileAttributesW(a, b);
}

void count_file_calls()
{
    file_calls = 0;
    system_NtCreateFile = os.NtCreateFile;
    system_NtQueryObject = os.NtQueryObject;
    os.CreateFileW = count_CreateFileW;
    os.NtCreateFile = count_NtCreateFile;
    os.NtQueryObject = count_NtQueryObject;
    os.GetFileInformationByHandleEx = count_GetFileInformationByHandleEx;
    os.GetFileInformationByHandle = count_GetFileInformationByHandle;
    os.SetFileInformationByHandle = count_SetFileInformationByHandle;
    os.CloseHandle = count_CloseHandle;
    os.GetFileAttributesW = count_GetFileAttributesW;
    os.ReadFile = count_ReadFile;
    os.FindFirstFileExW = count_FindFirstFileExW;
    os.FindNextFileW = count_FindNextFileW;
    os.FindClose = count_FindClose;
    os.DeleteFileW = count_DeleteFileW;
    os.RemoveDirectoryW = count_RemoveDirectoryW;
    os.SetFileAttributesW = count_SetFileAttributesW;
}

std::string contents_of(int folder, int file)
{
    return "file " + std::to_string(folder) + "/" + std::to_string(file) + std::string(file % 7 * 100, 'x');
}

std::u16string table_name(const std::wstring& name)
{
    return std::u16string(name.begin(), name.end());
}

// `folders` folders of `per_folder` small files each below `root`, as an unpack leaves them,
// and the table that lists them.
std::vector<table_file> make_tree(const std::wstring& root, int folders, int per_folder)
{
    std::vector<table_file> files;
    for (int folder = 0; folder < folders; ++folder) {
        const std::wstring folder_name = L"lib" + std::to_wstring(folder);
        EXPECT_TRUE(CreateDirectoryW((root + L"\\" + folder_name).c_str(), nullptr));
        for (int file = 0; file < per_folder; ++file) {
            const std::wstring name = folder_name + L"\\module" + std::to_wstring(file) + L".py";
            const std::string bytes = contents_of(folder, file);
            write_file_bytes(root + L"\\" + name, bytes);
            files.push_back({table_name(name), bytes.size(), XXH64(bytes.data(), bytes.size(), 0)});
        }
    }
    return files;
}

// The bounds: what each file and each folder may cost at most, beyond a few calls for the root.
struct call_budget {
    const char* what;
    long per_file;
    long per_folder;
    long fixed;
};

// Today's walk opens each entry relative to its folder and takes its kind from the listing: an
// open, the name check, the disposition and the close per file, a few more per folder for its
// own checks and listing.
const call_budget removal_budget = {"removal walk", 4, 12, 12};
// The cached check: an open relative to the held folder, the name check and one read per small
// file, which stays open; the listing that looks for unlisted entries adds one per entry.
const call_budget cache_budget = {"cached check", 4, 8, 40};

void expect_within(const call_budget& budget, long calls, int folders, int files)
{
    const long allowed = budget.per_file * files + budget.per_folder * folders + budget.fixed;
    printf("%s: %ld calls for %d files in %d folders (%.2f per file)\n", budget.what, calls, files, folders,
           static_cast<double>(calls) / files);
    EXPECT_LE(calls, allowed) << budget.what << ": " << files << " files in " << folders << " folders";
}

}  // namespace

// Two shapes: many files in few folders, and fewer files spread over more folders.
TEST(CallCount, TheRemovalWalkStaysWithinItsCallsPerFileAndFolder)
{
    for (const auto& shape : {std::make_pair(4, 100), std::make_pair(40, 5)}) {
        scoped_temp_folder base;
        const std::wstring root = base.path + L"\\onefile_count";
        ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
        make_tree(root, shape.first, shape.second);
        {
            seam_scope seam;
            count_file_calls();
            remove_tree_once(root.c_str());
            expect_within(removal_budget, file_calls, shape.first + 1, shape.first * shape.second);
        }
        EXPECT_FALSE(file_exists(root));
    }
}

TEST(CallCount, TheCachedCheckStaysWithinItsCallsPerFileAndFolder)
{
    for (const auto& shape : {std::make_pair(4, 100), std::make_pair(40, 5)}) {
        scoped_temp_folder folder;
        const std::vector<table_file> files = make_tree(folder.path, shape.first, shape.second);
        const std::vector<unsigned char> bytes = table_bytes(files);
        file_table table;
        ASSERT_TRUE(parse_file_table(bytes.data(), bytes.size(), &table));
        {
            seam_scope seam;
            count_file_calls();
            EXPECT_TRUE(cached_folder_matches(folder.path.c_str(), &table));
            expect_within(cache_budget, file_calls, shape.first + 1, shape.first * shape.second);
        }
        release_cache_holds();
    }
}

namespace {

int disposition_ex_asks;
DWORD disposition_ex_error;

// The extended disposition refused with the error the probe names; every other class passes.
BOOL WINAPI refusing_disposition_ex(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size)
{
    if (kind == static_cast<FILE_INFO_BY_HANDLE_CLASS>(21)) {
        ++disposition_ex_asks;
        SetLastError(disposition_ex_error);
        return FALSE;
    }
    return SetFileInformationByHandle(handle, kind, info, size);
}

}  // namespace

// argv: the tree's root, then "class" (refused as a class the system lacks) or "entry" (refused
// for the entry, as a folder that is not empty is). Prints how often the class was asked for and
// whether the tree is gone. In a process of its own, as the refusal is kept for the process.
VELDRA_PROBE(walk_with_refused_disposition_ex)
{
    const std::wstring root = argv[0];
    CreateDirectoryW(root.c_str(), nullptr);
    make_tree(root, 3, 10);
    disposition_ex_error = wcscmp(argv[1], L"class") == 0 ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED;
    os.SetFileInformationByHandle = refusing_disposition_ex;
    remove_tree_once(root.c_str());
    printf("%d %s", disposition_ex_asks, file_exists(root) ? "left" : "gone");
    return 0;
}

// A system without the class says so once; a refusal for one entry says nothing of the next.
// The class is asked for files and links; a folder, emptied, goes with the plain disposition.
TEST(CallCount, TheWalkAsksForADispositionClassTheSystemLacksOnceAndStillRemovesEverything)
{
    scoped_temp_folder base;
    EXPECT_EQ("1 gone", run_probe(L"walk_with_refused_disposition_ex", {base.path + L"\\tree", L"class"}).out);
    EXPECT_EQ("30 gone", run_probe(L"walk_with_refused_disposition_ex", {base.path + L"\\tree", L"entry"}).out);
}
