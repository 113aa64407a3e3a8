// The unpack folder this run created and its hold.
#include "payload/unpack_folder.h"

const wchar_t* volatile created_unpack_folder;
HANDLE volatile unpack_dir_hold;

// Listing access makes the handle one that a later open asking for no sharing collides with,
// and delete sharing left out makes every open for deletion fail while it lasts: the folder can
// then be neither removed nor renamed, by a sweep or anyone else. Files are still made and
// removed inside it, which takes no sharing of the folder's own handle.
bool hold_unpack_dir(const wchar_t* path)
{
    HANDLE hold = os.CreateFileW(path, unpack_dir_hold_access, unpack_dir_hold_share, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (hold == INVALID_HANDLE_VALUE) {
        return false;
    }
    unpack_dir_hold = hold;
    return true;
}

void set_unpack_dir_hold(HANDLE hold)
{
    unpack_dir_hold = hold;
}

void release_unpack_dir_hold()
{
    HANDLE hold = InterlockedExchangePointer(&unpack_dir_hold, nullptr);
    if (hold != nullptr) {
        os.CloseHandle(hold);
    }
}
