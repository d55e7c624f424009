// The 20-byte WIN32_STREAM_ID header that starts every backup stream record,
// read field by field in little-endian order so that the same bytes mean the
// same on every target (sizeof(WIN32_STREAM_ID) is larger because of padding).
#pragma once

#include <cstddef>
#include <span>

#include "platform/owners.h"

namespace keslet {

inline constexpr size_t kStreamHeaderSize = 20;

using StreamHeaderBytes = std::span<const BYTE, kStreamHeaderSize>;

struct StreamHeader {
  DWORD dwStreamId = 0;
  DWORD dwStreamAttributes = 0;
  LONGLONG Size = 0;
  DWORD dwStreamNameSize = 0;

  static StreamHeader Parse(StreamHeaderBytes bytes);
};

// True for the streams that go into the data file: the unnamed data stream and
// alternate data streams, unless flagged as containing security. Every other
// stream belongs to the non-data block.
bool IsDataStream(StreamHeaderBytes header);

// The length of the stream record at the start of `bytes` (header, name and
// contents) when `bytes` hold all of it; 0 when they do not, or when its
// Size is negative.
size_t WholeRecordLength(std::span<const BYTE> bytes);

}  // namespace keslet
