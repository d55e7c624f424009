#include "store/stream_header.h"

namespace keslet {
namespace {

DWORD ReadLittleEndian32(const BYTE* bytes) {
  return DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
}

}  // namespace

StreamHeader StreamHeader::Parse(StreamHeaderBytes bytes) {
  StreamHeader header;
  header.dwStreamId = ReadLittleEndian32(&bytes[0]);
  header.dwStreamAttributes = ReadLittleEndian32(&bytes[4]);
  ULONGLONG size = ULONGLONG(ReadLittleEndian32(&bytes[8])) |
                   ULONGLONG(ReadLittleEndian32(&bytes[12])) << 32;
  header.Size = static_cast<LONGLONG>(size);
  header.dwStreamNameSize = ReadLittleEndian32(&bytes[16]);
  return header;
}

bool IsDataStream(StreamHeaderBytes header) {
  StreamHeader fields = StreamHeader::Parse(header);
  bool dataId = fields.dwStreamId == BACKUP_DATA || fields.dwStreamId == BACKUP_ALTERNATE_DATA;
  return dataId && (fields.dwStreamAttributes & STREAM_CONTAINS_SECURITY) == 0;
}

}  // namespace keslet
