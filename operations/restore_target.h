// Where a restored file goes: the target path, the room on its volume, and
// the three ways of creating it, from the library's own identity with the
// rights that restoring security information needs, through the registered
// user's identity with the same rights, down to write access alone.
#pragma once

#include "keslet.h"
#include "operations/user_impersonation.h"
#include "platform/owners.h"

namespace keslet {

// `directory` with one backslash added when it does not end with one, then
// `name`. Throws std::bad_alloc when memory is short.
WideString JoinTargetPath(WideStringView directory, WideStringView name);

// False when the volume of `directory` has fewer free bytes, all of them
// counted (not the caller's quota), than `size` and a margin. True when there
// is room, and when the directory or its volume cannot say: then nothing is
// checked. `directoryWithBackslash` is `directory` as JoinTargetPath ends it.
bool RoomForRestore(const WideString& directory, const WideString& directoryWithBackslash,
                    LONGLONG size);

struct OpenedTarget {
  // KESLET_ERROR_SUCCESS with `file` open; otherwise
  // KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS or
  // KESLET_ERROR_CANNOT_WRITE_DESTINATION, already logged.
  ResultCode result = KESLET_ERROR_SUCCESS;
  UniqueHandle file;
  // The handle may restore owner, group and access lists.
  bool withNonDataStreams = false;
};

// Creates the target at `path`: replacing what is there when `overwrite`
// (its attributes cleared first, so that a read-only file can go), only
// where nothing is otherwise. A symbolic link at `path` is never followed:
// it is an existing file, or the link itself is replaced. Logs each fallback;
// starts impersonating the user when the library's identity cannot create
// the file. When no attempt succeeds, `dataFile` is closed and a file
// that was to be replaced gets its attributes back, with the library's own
// identity.
OpenedTarget OpenTarget(const WideString& path, bool overwrite, UserImpersonation& impersonation,
                        UniqueHandle& dataFile);

}  // namespace keslet
