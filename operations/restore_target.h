// Where a restored file goes, and how it gets there: the target path, the
// room on its volume, a new file under a temporary name beside the target,
// made in one of three ways (from the library's own identity with the rights
// that restoring security information needs, through the registered user's
// identity with the same rights, down to write access alone), and at the
// end its rename into place. Until that rename nothing of the restore is
// under the target's name: a failure, a kill or a power loss leaves the
// file that was there as it was, and a link or hard link at the name is
// replaced, never written through.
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
// is room, and when the directory or its volume cannot say, or the volume
// reports no size at all (ramfs): then nothing is checked. `directoryWithBackslash` is `directory` as JoinTargetPath ends it.
bool RoomForRestore(const WideString& directory, const WideString& directoryWithBackslash,
                    LONGLONG size);

// The temporary names of a restore of the entry `entryId` (its descriptor's
// base name): "." + id + "." + 8 hexadecimal digits + ".keslet-restore", in
// the target's directory. A name of this form that stays behind is what an
// interrupted restore left; the entry it belongs to is whole.
inline constexpr WCHAR kRestoreTemporarySuffix[] = TEXT(".keslet-restore");
bool IsRestoreTemporaryName(WideStringView name, WideStringView entryId);

// The same for the file an overwriting restore set aside
// (".ID.XXXXXXXX.keslet-replaced"): left only when the restore stopped
// between setting it aside and putting the new file in its place.
bool IsReplacedFileName(WideStringView name, WideStringView entryId);

// The entry id of a descriptor's path: its base name without the extension.
WideString EntryIdOf(WideStringView descriptorPath);

struct OpenedTarget {
  // KESLET_ERROR_SUCCESS with `file` open; otherwise
  // KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS or
  // KESLET_ERROR_CANNOT_WRITE_DESTINATION, already logged.
  ResultCode result = KESLET_ERROR_SUCCESS;
  DWORD error = ERROR_SUCCESS;  // of the last attempt, when none succeeded
  UniqueHandle file;           // the new file, under its temporary name
  WideString temporaryPath;
  // The handle may restore owner, group and access lists.
  bool withNonDataStreams = false;
};

// Makes the new file beside `targetPath` in `directory` (which ends in a
// backslash). A name already taken at `targetPath` without `overwrite` is
// KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS before anything is made. Logs
// each fallback; starts impersonating the user when the library's identity
// cannot create the file. When no attempt succeeds, `dataFile` is closed.
OpenedTarget OpenTarget(const WideString& targetPath, const WideString& directory,
                        WideStringView entryId, bool overwrite, UserImpersonation& impersonation,
                        UniqueHandle& dataFile);

// Renames the whole new file in `file` to `targetPath`, replacing what is
// there only when `overwrite`: the file in the way is held, set aside under
// a temporary name beside it (".ID.XXXXXXXX.keslet-replaced"), and removed
// through its handle once the new file has the name, or renamed back when
// it cannot; a link at the name is replaced, never followed, and a hard link
// is only one name of its file. The new name is made durable.
// KESLET_ERROR_SUCCESS, KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS (the name
// was taken meanwhile), KESLET_ERROR_NOT_ENOUGH_SPACE or
// KESLET_ERROR_CANNOT_WRITE_DESTINATION; nothing is logged.
ResultCode PlaceTarget(HANDLE file, const WideString& targetPath, const WideString& directory,
                       WideStringView entryId, bool overwrite);

}  // namespace keslet
