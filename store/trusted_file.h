// The quarantine's own files (its folder, descriptors and data files),
// trusted by who could have written them: Win32 code, the same on both
// targets. docs/platform.md ("The library's own files") is the contract.
//
// A descriptor's sec_str, which no digest covers, sets a restored file's
// owner, access list and capabilities, and a restore deletes what an entry's
// files are: a file that another user could have written, or one reached
// through a folder that user could change, would let that user choose what a
// privileged host restores, and where. So a file or a folder counts only when
//
//   - its owner is the process's own user (its token's), Local System,
//     Administrators or TrustedInstaller, and
//   - no allowing entry of its DACL that applies to it gives anyone else a
//     right that changes its contents, its names or its security
//     (FILE_WRITE_DATA, FILE_APPEND_DATA, FILE_WRITE_EA, FILE_DELETE_CHILD,
//     DELETE, WRITE_DAC, WRITE_OWNER, GENERIC_WRITE, GENERIC_ALL); a missing
//     DACL lets everyone do everything.
//
// And every folder on the way from the volume's root to it, as
// GetFinalPathNameByHandleW names the open file, counts in that sense, or
// lets others only add names (FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY,
// FILE_WRITE_EA) while the next component on the way has an owner of the
// first kind: others can then neither take that component away nor put
// theirs in its place (a sticky folder such as /tmp reads so on Linux). No
// link or other reparse point is followed at the file's place, and none may
// be found on the way.
#pragma once

#include "platform/owners.h"

namespace keslet {

struct TrustVerdict {
  enum class Problem {
    kNone,
    kCannotOpen,      // the file (or a folder on the way) cannot be opened or named: error
    kLink,            // a symbolic link or another reparse point in the file's place
    kWrongKind,       // a folder where a file belongs, or the other way round
    kOwner,           // owned by someone else
    kWritable,        // someone else may change it
    kUnreadable,      // its owner or access list cannot be read: error
    kFolderOnTheWay,  // a folder on the way does not count (`where` names it)
  };
  Problem problem = Problem::kNone;
  DWORD error = ERROR_SUCCESS;
  WideString where;   // the file, or the folder on the way, at fault
  WideString reason;  // in this system's own words; holds no name from outside

  explicit operator bool() const { return problem == Problem::kNone; }
};

// "PATH REASON", or "PATH: the folder WHERE on the way REASON".
WideString DescribeTrust(WideStringView path, const TrustVerdict& verdict);

// The deliberate override for a quarantine on a file system without
// permissions (FAT, exFAT, NTFS mounted without them), where every file is
// everyone's: the folder named by the REG_SZ value "UncheckedQuarantineFolder"
// of HKEY_LOCAL_MACHINE\SOFTWARE\Keslet is taken as it is, with every file
// below it, the folders on the way to it and its claims lock beside it
// ("FOLDER.lock"). Everyone who may write there then decides what a restore
// writes, and where. Links are refused all the same.
inline constexpr WCHAR kUncheckedFolderKey[] = TEXT("SOFTWARE\\Keslet");
inline constexpr WCHAR kUncheckedFolderValue[] = TEXT("UncheckedQuarantineFolder");

// What a refusal of a quarantine folder adds to say how to override it:
// "; to use it all the same (...), name it in the value ... of ...".
// Throws std::bad_alloc when memory is short.
WideString UncheckedFolderHint();

// Opens the file `path` as CreateFileW does with these arguments
// (`disposition`, OPEN_EXISTING unless given; READ_CONTROL,
// FILE_READ_ATTRIBUTES and FILE_FLAG_OPEN_REPARSE_POINT added), and keeps
// the handle only when the file counts; invalid otherwise, with `verdict`
// saying why. Throws std::bad_alloc when memory is short.
UniqueHandle OpenTrustedFile(LPCWSTR path, DWORD access, DWORD share, DWORD flags, TrustVerdict* verdict,
                             DWORD disposition = OPEN_EXISTING);

// Whether the folder `path` counts. Throws std::bad_alloc when memory is short.
TrustVerdict CheckTrustedFolder(LPCWSTR path);

// The same, except that a folder that does not exist (yet) counts when the
// nearest folder above it that does counts itself, so that nobody else can
// add a name there: only those who may own the folder can make it.
TrustVerdict CheckTrustedFolderOrItsPlace(LPCWSTR path);

}  // namespace keslet
