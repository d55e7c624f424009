// What a restore could not give a file: a record of its metadata (the
// security record, the extended attributes, an alternate stream) that the
// target's file system refused, and the words the trace gives it. A USB
// stick's FAT or exFAT keeps no owner, no access list and no attributes;
// a restore onto it either fails naming what it could not keep or, when its
// caller asked for the data first, leaves that out and says so.
#pragma once

#include <span>

#include "platform/owners.h"

namespace keslet {

struct MetadataLoss {
  DWORD streamId = 0;            // BACKUP_SECURITY_DATA, BACKUP_EA_DATA, BACKUP_ALTERNATE_DATA, ...
  WideStringView streamName;     // an alternate stream's ":NAME:$DATA"; empty for the others
  // A record of the non-data block (the security record, the EA record): its
  // contents, so that a caller can name what they held. Empty for the
  // records of the data file, which are not held whole.
  std::span<const BYTE> contents;
  DWORD error = ERROR_SUCCESS;   // the backup write's
  // True: the restore went on without it; false: the restore failed on it.
  bool leftOut = false;
};

// True when a backup write of a record other than the unnamed data failed
// because the target's file system refuses what the record holds (an owner,
// an access list, a mode, an attribute, a name it cannot have), and not for
// a lack of room, a failing device, a read-only volume or a shortage of
// memory, which would fail the file's data as well.
bool IsRefusedMetadata(DWORD streamId, DWORD error);

// "the owner (the security record, error 1307)", "the alternate stream
// :a:$DATA (error 50)": the piece that a loss stands for, in the trace's
// words. Throws std::bad_alloc when memory is short.
WideString DescribeLoss(const MetadataLoss& loss);

// Traces "[KESLET] not kept: " and DescribeLoss. Throws nothing.
void TraceLoss(const MetadataLoss& loss) noexcept;

// The cause of a failed write or creation in words ("the file system is
// read-only"), or null for an error that has none here.
const WCHAR* WriteErrorCause(DWORD error);

}  // namespace keslet
