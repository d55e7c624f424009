// Stream records as the backup interface delivers them, written byte by byte
// by the tests themselves, and a fixed set of records whose data file, digest
// texts and Base64 text were computed by independent tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/owners.h"

namespace keslet::testing {

using Bytes = std::vector<BYTE>;

inline void AppendLittleEndian(Bytes& bytes, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(BYTE(value >> (8 * i)));
}

// A 20-byte header that says whatever a test needs, true or not.
inline Bytes StreamRecordHeader(DWORD id, DWORD attributes, uint64_t size, uint32_t nameSize) {
  Bytes header;
  AppendLittleEndian(header, id, 4);
  AppendLittleEndian(header, attributes, 4);
  AppendLittleEndian(header, size, 8);
  AppendLittleEndian(header, nameSize, 4);
  return header;
}

inline Bytes StreamRecord(DWORD id, DWORD attributes, const std::u16string& name, const Bytes& contents) {
  Bytes record = StreamRecordHeader(id, attributes, contents.size(), uint32_t(name.size() * 2));
  for (char16_t c : name) AppendLittleEndian(record, c, 2);
  record.insert(record.end(), contents.begin(), contents.end());
  return record;
}

inline Bytes Pattern(size_t size, int factor, int offset) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = BYTE(i * factor + offset);
  return bytes;
}

// A security stream, the unnamed data stream, an alternate stream with the
// same contents, an empty one, a data stream flagged as holding security, and
// an alternate stream of 150,000 bytes.
inline std::vector<Bytes> SampleRecords() {
  const Bytes contents = Pattern(100, 13, 0);
  const Bytes securityDescriptor = {1, 0, 4, 0x80, 0x14, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0,    0, 0x14, 0, 0, 0};
  return {
      StreamRecord(BACKUP_SECURITY_DATA, 0, u"", securityDescriptor),
      StreamRecord(BACKUP_DATA, 0, u"", contents),
      StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":s:$DATA", contents),
      StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":e:$DATA", {}),
      StreamRecord(BACKUP_DATA, STREAM_CONTAINS_SECURITY, u"", {'x', 'y', 'z'}),
      StreamRecord(BACKUP_ALTERNATE_DATA, STREAM_SPARSE_ATTRIBUTE, u":big:$DATA",
                   Pattern(150000, 7, 3)),
  };
}

// What the sample records' data streams give, by independent tools.
inline constexpr size_t kSampleDataFileSize = 150332;
inline constexpr char kSampleDataFileDigest[] = "FBA7AB6EDC0DA95238D1477E8553E0F6";
inline constexpr char kSampleHash[] =
    "2279777D63E0995B66DAB9EBD41B27D4" "7ADCC66038CEEDC30BF0F585E1EFC1B3"
    "B242AD9BBA43697169E03A8206792D83" "F329630E4BE3A4378B63D5A57B18897B";
inline constexpr char kSampleQhash[] =
    "7C074A7C5A45F9896DBAF09998172A01" "8838375FA592B22E1AF94AA87E84CF42"
    "90D9A3DE49D13EBA2D365A0619393D69" "F329630E4BE3A4378B63D5A57B18897B";

}  // namespace keslet::testing
