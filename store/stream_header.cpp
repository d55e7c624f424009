/*
 * Decodes a record header from fixed little-endian offsets and classifies the stream from the
 * decoded fields. The span's fixed extent of 20 bytes keeps every read in bounds.
 */
#include "store/stream_header.h"

#include "platform/byte_order.h"

namespace keslet {

StreamHeader StreamHeader::Parse(StreamHeaderBytes bytes) {
  StreamHeader header;
  header.dwStreamId = LoadLittleEndian32(&bytes[0]);
  header.dwStreamAttributes = LoadLittleEndian32(&bytes[4]);
  // An eight-byte value with its top bit set becomes a negative Size.
  header.Size = static_cast<LONGLONG>(LoadLittleEndian64(&bytes[8]));
  header.dwStreamNameSize = LoadLittleEndian32(&bytes[16]);
  return header;
}

bool IsDataStream(StreamHeaderBytes header) {
  StreamHeader fields = StreamHeader::Parse(header);
  bool dataId = fields.dwStreamId == BACKUP_DATA || fields.dwStreamId == BACKUP_ALTERNATE_DATA;
  return dataId && (fields.dwStreamAttributes & STREAM_CONTAINS_SECURITY) == 0;
}

}  // namespace keslet
