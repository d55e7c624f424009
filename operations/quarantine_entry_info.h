// The EntryInfo of a quarantined file, from what the call took before and
// after its stream walk.
#pragma once

#include "operations/non_data_block.h"
#include "store/digest_list.h"
#include "store/entry_info.h"

namespace keslet {

struct QuarantinedSource {
  const WCHAR* path = nullptr;       // as the caller gave it
  const WCHAR* virusName = nullptr;  // cut to the field when longer
  DWORD attributes = 0;              // read before the data file was made
  LONGLONG size = 0;                 // of the open source
  FILETIME creationTime = {};
  FILETIME lastAccessTime = {};
  FILETIME lastWriteTime = {};
};

// Encodes and releases the non-data block, joins and releases both digest
// lists. Throws std::bad_alloc when memory is short, also when the block is
// too large for its Base64 text.
EntryInfo MakeEntryInfo(const QuarantinedSource& source, const WideString& dataFileName,
                        int flags, NonDataBlock& nonData, DigestList& originalDigests,
                        DigestList& storedDigests);

}  // namespace keslet
