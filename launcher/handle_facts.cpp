// Attributes, size and name count of an open handle, from two by-handle queries, and its name.
#include "launcher/handle_facts.h"

bool read_handle_facts(HANDLE handle, handle_facts* facts)
{
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!os.GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !os.GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        return false;
    }
    facts->attributes = basic.FileAttributes;
    facts->links = standard.NumberOfLinks;
    facts->size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    return true;
}

const wchar_t* read_handle_name(HANDLE handle, handle_name_buffer* buffer, size_t* length)
{
    // The object name class; the headers of some compilers leave it out of the enumeration.
    const OBJECT_INFORMATION_CLASS object_name_class = static_cast<OBJECT_INFORMATION_CLASS>(1);
    ULONG used = 0;
    const NTSTATUS status = os.NtQueryObject(handle, object_name_class, buffer, sizeof *buffer, &used);
    const UNICODE_STRING& name = buffer->name;
    if (status < 0 || name.Buffer == nullptr || name.Length == 0 || name.Length % sizeof(wchar_t) != 0) {
        return nullptr;
    }
    // The name is written into the caller's buffer, after the counted string.
    const wchar_t* first = buffer->text;
    const wchar_t* end = buffer->text + handle_name_capacity + 1;
    if (name.Buffer < first || name.Buffer > end || static_cast<size_t>(end - name.Buffer) < name.Length / sizeof(wchar_t)) {
        return nullptr;
    }
    *length = name.Length / sizeof(wchar_t);
    return name.Buffer;
}
