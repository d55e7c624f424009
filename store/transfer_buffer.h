// The size of the one buffer that every chunk of every stream record passes
// through, in the quarantine, the restore and every reader of a data file.
#pragma once

#include <cstddef>

namespace keslet {

// A record's first chunk holds its header and name and as many content bytes
// as fit, later chunks contents only. Memory therefore stays the same whatever
// the size of the file.
inline constexpr size_t kTransferBufferSize = 64 * 1024;

}  // namespace keslet
