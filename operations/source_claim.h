// One quarantine of a file at a time, across threads and processes: a
// quarantine claims its source, by the file's identity (volume and file
// index, which no rename changes), before it makes an entry of it, so that
// a second quarantine of the same file cannot make a second entry and a
// second pending deletion.
//
// The claim is a byte-range lock in a file beside the quarantine folder
// ("FOLDER.lock", in the folder's own parent, which is the machine's as the
// folder is), not a lock on the source itself, which the file's owner (the
// malware) could take first to keep the file out of the quarantine. The
// folder itself holds only entries. The lock is held until the claim goes;
// closing the file releases it, also when the process dies.
#pragma once

#include "platform/owners.h"

namespace keslet {

// The lock file beside `folder`: the folder's path without its trailing
// separators, and ".lock"; inside the folder when it is a drive's root,
// which has no parent. The file is never removed. Throws std::bad_alloc.
WideString SourceClaimsPath(WideStringView folder);

class SourceClaim {
 public:
  SourceClaim() = default;

  // Claims the file open in `source`. FALSE when another quarantine holds
  // it (ERROR_LOCK_VIOLATION) or the lock file cannot be used (its error).
  BOOL Take(HANDLE source);

 private:
  UniqueHandle m_claims;
};

}  // namespace keslet
