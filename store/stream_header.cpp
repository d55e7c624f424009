/*
 * Decodes a record's fixed header and derives from its fields which block the stream belongs to
 * and how many bytes the record takes.
 */
#include "store/stream_header.h"

#include <cstdint>

#include "platform/byte_order.h"

namespace keslet {

StreamHeader StreamHeader::Parse(StreamHeaderBytes bytes) {
  StreamHeader header;
  header.dwStreamId = LoadLittleEndian32(&bytes[0]);
  header.dwStreamAttributes = LoadLittleEndian32(&bytes[4]);
  header.Size = static_cast<LONGLONG>(LoadLittleEndian64(&bytes[8]));
  header.dwStreamNameSize = LoadLittleEndian32(&bytes[16]);
  return header;
}

bool IsDataStream(StreamHeaderBytes header) {
  StreamHeader fields = StreamHeader::Parse(header);
  bool dataId = fields.dwStreamId == BACKUP_DATA || fields.dwStreamId == BACKUP_ALTERNATE_DATA;
  return dataId && (fields.dwStreamAttributes & STREAM_CONTAINS_SECURITY) == 0;
}

size_t WholeRecordLength(std::span<const BYTE> bytes) {
  if (bytes.size() < kStreamHeaderSize) return 0;
  const StreamHeader header = StreamHeader::Parse(bytes.first<kStreamHeaderSize>());
  const uint64_t rest = bytes.size() - kStreamHeaderSize;
  // Both checks come before the next line, so the cast gets no negative Size and the subtraction
  // cannot wrap below zero.
  if (header.Size < 0 || header.dwStreamNameSize > rest) return 0;
  // With 100 bytes, rest is 80; a 10-byte name leaves room for Size 70, giving 100, while 71 gives
  // 0.
  if (static_cast<uint64_t>(header.Size) > rest - header.dwStreamNameSize) return 0;
  return kStreamHeaderSize + header.dwStreamNameSize + static_cast<size_t>(header.Size);
}

}  // namespace keslet
