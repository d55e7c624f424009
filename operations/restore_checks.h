// The checks of a restored file against its entry, in the order they are
// made: the size, the digests of the original data streams, the digests of
// the data streams as stored.
#pragma once

#include <string_view>

#include "keslet.h"
#include "store/digest_list.h"
#include "store/entry_info.h"

namespace keslet {

// True when the joined digest texts equal the entry's text exactly: the same
// length and the same character at every place. An empty list matches only
// an empty text (or none).
bool DigestsMatch(const DigestList& digests, const NullableWideText& text);

// KESLET_ERROR_SUCCESS, or the first check that fails:
// KESLET_ERROR_FILE_SIZE_MISMATCH (only when the size of the file open in
// `target` can be read), KESLET_ERROR_ORIGINAL_MD5_MISMATCH,
// KESLET_ERROR_CRYPTED_MD5_MISMATCH. Nothing is logged or deleted. Throws
// std::bad_alloc when memory is short.
ResultCode CheckRestoredFile(HANDLE target, const EntryInfo& record,
                             const DigestList& originalDigests, const DigestList& storedDigests);

}  // namespace keslet
