// What the removal walk, the sweep and the cache check ask of an open file or folder: its
// attributes, its size, how many names it has, and the name the system gives it.
#ifndef VELDRA_LAUNCHER_HANDLE_FACTS_H
#define VELDRA_LAUNCHER_HANDLE_FACTS_H

#include "os/win_calls.h"

#include <cstdint>

struct handle_facts {
    DWORD attributes;
    DWORD links;
    uint64_t size;
};

// False when the handle cannot be queried; it needs FILE_READ_ATTRIBUTES. Asked by handle
// information classes rather than GetFileInformationByHandle, which also fetches the volume's
// serial number: Wine asks its mount manager, in another process, for that at every call, and
// a walk over an unpacked application paid it once per file.
bool read_handle_facts(HANDLE handle, handle_facts* facts);

// The system's counted strings hold at most this many units.
enum { handle_name_capacity = 32767 };

// Room for the system's answer: its counted string, then the name it points to.
struct handle_name_buffer {
    UNICODE_STRING name;
    wchar_t text[handle_name_capacity + 1];
};

// The name of the object an open handle holds, its volume included: Windows names the device
// ("\Device\HarddiskVolume2\Users\..."), Wine the drive ("\??\C:\users\..."). Where an
// open followed a link, it is the target's name, so a handle is checked against the name of
// the folder it was opened in, "\" and the entry's name, both asked this way. Null when the
// system will not say; the length in units. Asked of the object rather than by the handle's
// file information, which under Wine first fetches the handle's file descriptor from its
// server: a round trip per file that a walk over thousands of files paid for nothing.
const wchar_t* read_handle_name(HANDLE handle, handle_name_buffer* buffer, size_t* length);

#endif
