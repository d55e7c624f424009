// What a handle changes of its own file, and what it tells of it, by
// information class: the calls that let a caller act on the very file it
// opened and checked, never on whatever a path names by then.
//
// SetFileInformationByHandle:
// - FileBasicInfo (FILE_WRITE_ATTRIBUTES): the last access and last write
//   time (0 leaves one as it is; -1 for the access time stops this handle's
//   reads from moving it, where Linux lets the process: O_NOATIME), and
//   FileAttributes (0 leaves them; otherwise READONLY applied as
//   SetFileAttributesW does). Creation and change time cannot be set.
// - FileDispositionInfo (DELETE): the name is removed at once, as Windows
//   does with POSIX semantics, from the directory the open pinned, and only
//   while that name still holds this file (ERROR_FILE_NOT_FOUND otherwise);
//   the handle goes on working on the nameless file. A read-only file is
//   ERROR_ACCESS_DENIED, a directory with entries ERROR_DIR_NOT_EMPTY.
//   Taking a deletion back is ERROR_NOT_SUPPORTED.
// - FileRenameInfo (DELETE): a name without a separator renames within the
//   file's directory; a full path moves it there, the new directory reached
//   as every path is (link_safe_open.h). Without ReplaceIfExists an existing
//   name is ERROR_ALREADY_EXISTS; with it, a read-only file or a directory
//   there is ERROR_ACCESS_DENIED, and anything else (a link too) is replaced,
//   never written through. The next FlushFileBuffers makes the new name
//   durable.
// GetFileInformationByHandleEx:
// - FileStandardInfo (any handle): size, allocation, hard links (0 once
//   deleted through a handle), DeletePending, Directory.
// - FileAttributeTagInfo (FILE_READ_ATTRIBUTES): attributes, and the reparse tag of a link the
//   handle was opened on (IO_REPARSE_TAG_SYMLINK), 0 for anything else.
// Both ask the fault seam under their own names.
#pragma once

#include "platform/posix/types.h"

BOOL WINAPI SetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                       LPVOID lpFileInformation, DWORD dwBufferSize);
BOOL WINAPI GetFileInformationByHandleEx(HANDLE hFile,
                                         FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                         LPVOID lpFileInformation, DWORD dwBufferSize);
