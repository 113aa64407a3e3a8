// The unpack folder's own state, beside the walk that makes it: which folder this run created,
// and the hold that keeps it from removal and renaming by anyone else until the run removes it.
// It needs nothing that can end the run, so the removal on the way out can use it.
#ifndef VELDRA_PAYLOAD_UNPACK_FOLDER_H
#define VELDRA_PAYLOAD_UNPACK_FOLDER_H

#include "os/win_calls.h"

// The folder the parent made itself and writes into, from the moment it exists: unpack_dir, or in
// the cached mode the sibling that is renamed into place. Teardown removes this one and no
// other: null while the run has made none, and again once what it made is no longer the run's
// to remove. One pointer, so that a console stop on another thread sees either the folder or
// nothing, never a name switched halfway.
extern const wchar_t* volatile created_unpack_folder;
// This process's open handle on the unpack folder, without delete sharing, from right after it
// was made (parent) or found (child) until teardown removes it or the process ends. The system
// closes it however the process dies, which is what tells a sweep a leftover from a live run.
extern HANDLE volatile unpack_dir_hold;
// What the hold may do and lets others do: list and query the folder, but never delete or rename it.
enum : DWORD {
    unpack_dir_hold_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
    unpack_dir_hold_share = FILE_SHARE_READ | FILE_SHARE_WRITE,
};
// Opens the hold; false, with the system's code as the last error, when it cannot.
bool hold_unpack_dir(const wchar_t* path);
// Takes `hold`, a handle of the folder with the hold's access and sharing, as the hold.
void set_unpack_dir_hold(HANDLE hold);
// Closes the hold, once, from whichever thread comes first.
void release_unpack_dir_hold();

#endif
