/*
 * Checks how the 20 raw bytes of a stream header are read, by IsDataStream and by
 * StreamHeader::Parse. The first test builds its headers with HeaderBytes from a table of ids and
 * attributes. The second spells out every byte, so it does not depend on that helper.
 */
#include "store/stream_header.h"

#include <gtest/gtest.h>

#include <array>

namespace keslet {
namespace {

// Writes both values lowest byte first, the id at offsets 0 to 3 and the attributes at 4 to 7, so
// an id of 0x100 becomes 00 01 00 00. The size and name length stay zero.
std::array<BYTE, kStreamHeaderSize> HeaderBytes(DWORD id, DWORD attributes) {
  std::array<BYTE, kStreamHeaderSize> bytes{};
  for (int i = 0; i < 4; ++i) {
    bytes[i] = BYTE(id >> (8 * i));
    bytes[4 + i] = BYTE(attributes >> (8 * i));
  }
  return bytes;
}

struct StreamCase {
  const char* what;
  DWORD id;
  DWORD attributes;
  bool data;
};

TEST(StreamHeaderTest, OnlyDataAndAlternateStreamsWithoutSecurityAreDataStreams) {
  // The last two rows shift a value up by 8 bits: an id of 0x100 must not pass for BACKUP_DATA,
  // nor attributes of 0x200 for the security flag.
  const StreamCase cases[] = {
      {"unnamed data", BACKUP_DATA, STREAM_NORMAL_ATTRIBUTE, true},
      {"alternate data", BACKUP_ALTERNATE_DATA, STREAM_NORMAL_ATTRIBUTE, true},
      {"data, other flags", BACKUP_DATA, STREAM_MODIFIED_WHEN_READ | STREAM_SPARSE_ATTRIBUTE, true},
      {"alternate, properties", BACKUP_ALTERNATE_DATA, STREAM_CONTAINS_PROPERTIES, true},
      {"data flagged security", BACKUP_DATA, STREAM_CONTAINS_SECURITY, false},
      {"alternate flagged security", BACKUP_ALTERNATE_DATA, STREAM_CONTAINS_SECURITY | 1, false},
      {"security", BACKUP_SECURITY_DATA, STREAM_NORMAL_ATTRIBUTE, false},
      {"extended attributes", BACKUP_EA_DATA, STREAM_NORMAL_ATTRIBUTE, false},
      {"sparse block", BACKUP_SPARSE_BLOCK, STREAM_SPARSE_ATTRIBUTE, false},
      {"reparse", BACKUP_REPARSE_DATA, STREAM_NORMAL_ATTRIBUTE, false},
      {"invalid", BACKUP_INVALID, STREAM_NORMAL_ATTRIBUTE, false},
      {"data id in a higher byte", BACKUP_DATA << 8, STREAM_NORMAL_ATTRIBUTE, false},
      {"security flag in a higher byte", BACKUP_DATA, STREAM_CONTAINS_SECURITY << 8, true},
  };
  for (const StreamCase& c : cases) {
    auto bytes = HeaderBytes(c.id, c.attributes);
    EXPECT_EQ(IsDataStream(bytes), c.data) << c.what;
  }
}

TEST(StreamHeaderTest, ParsesEveryFieldLittleEndian) {
  const std::array<BYTE, kStreamHeaderSize> bytes = {
      0x04, 0x00, 0x00, 0x00,                          // dwStreamId
      0x08, 0x00, 0x00, 0x80,                          // dwStreamAttributes
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x81,  // Size
      0x10, 0x02, 0x00, 0x00,                          // dwStreamNameSize
  };
  StreamHeader header = StreamHeader::Parse(bytes);
  EXPECT_EQ(header.dwStreamId, DWORD(BACKUP_ALTERNATE_DATA));
  EXPECT_EQ(header.dwStreamAttributes, 0x80000008u);
  // The top byte 0x81 sets bit 63; the cast makes this a comparison of unsigned 64-bit values.
  EXPECT_EQ(static_cast<ULONGLONG>(header.Size), 0x8102030405060708ull);
  EXPECT_EQ(header.dwStreamNameSize, 0x210u);
}

}  // namespace
}  // namespace keslet
