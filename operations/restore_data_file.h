// The data file of the entry being restored, found from its descriptor's
// path alone: the text from the descriptor path's last "." on becomes
// ".zrq". The entry's `qname` is never used for it.
#pragma once

#include <optional>

#include "platform/owners.h"

namespace keslet {

// The data file's path, or nullopt when it cannot be formed: the path has no
// "." after its first character (the data file would be ".zrq" in the host's
// working directory, which a successful restore would then delete), or the
// result does not fit in MAX_PATH code units with its terminator. Throws
// std::bad_alloc when memory is short.
std::optional<WideString> DataFilePathOf(WideStringView descriptorPath);

// Opens the data file for reading, sharing reading only, with the
// sequential-scan hint, and keeps it only when it is trusted
// (store/trusted_file.h): the digests that its descriptor records are the
// only check of its bytes, and whoever could write the one could write the
// other. Invalid on failure, after a trace of why a file that is there was
// refused. Throws std::bad_alloc when memory is short.
UniqueHandle OpenDataFile(const WideString& path);

}  // namespace keslet
