// The 20-byte WIN32_STREAM_ID header in front of every backup stream, as
// bytes: dwStreamId, dwStreamAttributes, Size, dwStreamNameSize, all
// little-endian (sizeof(WIN32_STREAM_ID) is larger because of padding).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_order.h"
#include "platform/posix/types.h"

namespace keslet::posix {

inline constexpr size_t kStreamHeaderSize = 20;

struct StreamHeaderFields {
  DWORD streamId = 0;
  DWORD attributes = 0;
  int64_t size = 0;  // LARGE_INTEGER: signed
  DWORD nameSize = 0;
};

inline void StoreStreamHeader(const StreamHeaderFields& fields, uint8_t* bytes) {
  StoreLittleEndian32(fields.streamId, bytes);
  StoreLittleEndian32(fields.attributes, bytes + 4);
  StoreLittleEndian64(static_cast<uint64_t>(fields.size), bytes + 8);
  StoreLittleEndian32(fields.nameSize, bytes + 16);
}

inline StreamHeaderFields LoadStreamHeader(const uint8_t* bytes) {
  return {LoadLittleEndian32(bytes), LoadLittleEndian32(bytes + 4),
          static_cast<int64_t>(LoadLittleEndian64(bytes + 8)), LoadLittleEndian32(bytes + 16)};
}

}  // namespace keslet::posix
