#include "store/data_file_reader.h"

#include <algorithm>

namespace keslet {
namespace {

// One ReadFile of `size` bytes (at most the transfer buffer's size) into
// `into`; `got` is what it delivered, also when it failed.
bool ReadInto(HANDLE file, BYTE* into, size_t size, DWORD& got) {
  got = 0;
  return ReadFile(file, into, static_cast<DWORD>(size), &got, nullptr) != FALSE;
}

}  // namespace

DataFileReader::DataFileReader(HANDLE file)
    : m_file(file),
      m_buffer(std::make_unique_for_overwrite<std::array<BYTE, kTransferBufferSize>>()) {}

DataFileReader::Record DataFileReader::NextRecord() {
  while (m_state == State::kInRecord) NextChunk();
  if (m_state == State::kFailed) return Record::kReadFailed;
  if (m_state == State::kDamaged) return Record::kDamaged;

  m_header = StreamHeader();
  m_chunkSize = m_clearBytes = m_nameLeft = 0;
  m_contentLeft = 0;
  BYTE* buffer = m_buffer->data();
  DWORD got = 0;
  if (!ReadInto(m_file, buffer, kStreamHeaderSize, got)) {
    m_state = State::kFailed;
    return Record::kReadFailed;
  }
  if (got == 0) return Record::kEnd;
  if (got < kStreamHeaderSize) {
    m_damage = Damage::kShortHeader;
  } else {
    m_header = StreamHeader::Parse(StreamHeaderBytes(buffer, kStreamHeaderSize));
    if (m_header.Size < 0) m_damage = Damage::kNegativeSize;
    if (m_header.dwStreamNameSize > kTransferBufferSize - kStreamHeaderSize)
      m_damage = Damage::kNameTooLong;
  }
  if (m_damage != Damage::kNone) {
    m_state = State::kDamaged;
    return Record::kDamaged;
  }

  if (!ReadInto(m_file, buffer + kStreamHeaderSize, m_header.dwStreamNameSize, got)) {
    m_state = State::kFailed;
    return Record::kReadFailed;
  }
  m_used = kStreamHeaderSize + got;
  m_nameLeft = m_header.dwStreamNameSize - got;
  m_contentLeft = static_cast<uint64_t>(m_header.Size);
  m_state = State::kInRecord;
  return Record::kNext;
}

// The first chunk is always read, even for no content bytes, so that it
// carries the header and the name; later ones while contents are left.
DataFileReader::Chunk DataFileReader::NextChunk() {
  m_chunkSize = m_clearBytes = 0;
  if (m_state == State::kFailed) return Chunk::kReadFailed;
  if (m_state != State::kInRecord) return Chunk::kEnd;
  if (m_used == 0 && m_contentLeft == 0) {
    m_state = State::kBetweenRecords;
    return Chunk::kEnd;
  }
  size_t request = static_cast<size_t>(std::min<uint64_t>(kTransferBufferSize - m_used, m_contentLeft));
  DWORD got = 0;
  bool read = ReadInto(m_file, m_buffer->data() + m_used, request, got);
  if (!read) {
    m_state = State::kFailed;
    return Chunk::kReadFailed;
  }
  if (got == 0 && m_used == 0) {
    m_state = State::kBetweenRecords;
    return Chunk::kEnd;
  }
  m_chunkSize = m_used + got;
  m_clearBytes = m_used;
  m_used = 0;
  m_contentLeft -= got;
  return Chunk::kNext;
}

DataFileReader::Chunk DataFileReader::SkipRest() {
  m_chunkSize = m_clearBytes = 0;
  if (m_state == State::kFailed) return Chunk::kReadFailed;
  if (m_state != State::kInRecord) return Chunk::kEnd;
  m_used = 0;
  m_state = State::kBetweenRecords;
  if (m_contentLeft == 0) return Chunk::kEnd;
  // A file pointer moved past the end would read nothing there either; the
  // size is asked so that the record's bytes that are missing stay counted.
  LARGE_INTEGER zero = {}, position = {}, size = {};
  if (!SetFilePointerEx(m_file, zero, &position, FILE_CURRENT) || !GetFileSizeEx(m_file, &size)) {
    m_state = State::kFailed;
    return Chunk::kReadFailed;
  }
  const uint64_t present =
      size.QuadPart > position.QuadPart ? static_cast<uint64_t>(size.QuadPart - position.QuadPart) : 0;
  LARGE_INTEGER skip = {};
  skip.QuadPart = static_cast<LONGLONG>(std::min(m_contentLeft, present));
  if (!SetFilePointerEx(m_file, skip, nullptr, FILE_CURRENT)) {
    m_state = State::kFailed;
    return Chunk::kReadFailed;
  }
  m_contentLeft -= static_cast<uint64_t>(skip.QuadPart);
  return Chunk::kEnd;
}

}  // namespace keslet
