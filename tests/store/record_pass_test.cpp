// The record pass on records long enough for their digests to go to a thread
// of their own: the stored bytes and both digests are what the scrambler and
// the single engine give on the whole record, however it is chunked, in both
// directions, record after record in one pass.
#include "store/record_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/digest_text.h"
#include "store/md5.h"
#include "store/stream_header.h"
#include "tests/store/stream_records.h"

namespace keslet {
namespace {

using testing::Bytes;
using testing::StreamRecord;

Bytes Noise(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (BYTE& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = BYTE(seed >> 24);
  }
  return bytes;
}

std::string Digest(const Bytes& bytes) {
  Md5 md5;
  md5.Add(bytes);
  return std::string(MakeDigestText(md5.Finish()).view());
}

size_t ClearBytes(const Bytes& record) {
  const StreamHeader header = StreamHeader::Parse(std::span<const BYTE>(record).first<kStreamHeaderSize>());
  return kStreamHeaderSize + header.dwStreamNameSize;
}

// What a record must come to, found without the record pass.
struct Expected {
  Bytes stored;
  std::string originalDigest;
  std::string storedDigest;
};

Expected Expect(const Bytes& record) {
  Expected expected{record, Digest(record), ""};
  ByteScrambler().Forward(std::span<BYTE>(expected.stored).subspan(ClearBytes(record)));
  expected.storedDigest = Digest(expected.stored);
  return expected;
}

struct Passed {
  Bytes out;
  std::string originalDigest;
  std::string storedDigest;
};

// `record` through `pass` in chunks of `chunkSize`, as a reader of the
// source or of a data file hands them over; `forward` scrambles.
Passed PassWhole(RecordPass& pass, const Bytes& record, size_t clearBytes, bool forward,
                 size_t chunkSize) {
  Bytes copy = record;
  Passed passed;
  pass.Start();
  for (size_t offset = 0; offset < copy.size(); offset += chunkSize) {
    std::span<BYTE> chunk =
        std::span<BYTE>(copy).subspan(offset, std::min(chunkSize, copy.size() - offset));
    std::span<const BYTE> out =
        forward ? pass.Scramble(chunk, clearBytes) : pass.Unscramble(chunk, clearBytes);
    passed.out.insert(passed.out.end(), out.begin(), out.end());
    clearBytes -= std::min(clearBytes, chunk.size());
  }
  DigestList original, stored;
  pass.Finish(original, stored);
  passed.originalDigest = original.Join();
  passed.storedDigest = stored.Join();
  return passed;
}

TEST(RecordPassTest, LongRecordsGiveTheSingleEnginesDigestsHoweverChunked) {
  const std::vector<Bytes> records = {
      StreamRecord(BACKUP_DATA, 0, u"", Noise(3 * 1024 * 1024 + 1234, 1)),
      StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":s:$DATA", Noise(100, 2)),
      StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":long:$DATA", Noise(1024 * 1024 + 63, 3)),
      StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":e:$DATA", {}),
  };
  for (size_t chunkSize : {kTransferBufferSize, kTransferBufferSize - 1, size_t(4096 + 7), size_t(100000)}) {
    RecordPass pass;  // one pass for all records, as an operation keeps it
    for (const Bytes& record : records) {
      SCOPED_TRACE("chunks of " + std::to_string(chunkSize) + ", record of " +
                   std::to_string(record.size()));
      const Expected expected = Expect(record);
      const Passed written = PassWhole(pass, record, ClearBytes(record), true, chunkSize);
      EXPECT_TRUE(written.out == expected.stored);
      EXPECT_EQ(written.originalDigest, expected.originalDigest);
      EXPECT_EQ(written.storedDigest, expected.storedDigest);

      const Passed read = PassWhole(pass, expected.stored, ClearBytes(record), false, chunkSize);
      EXPECT_TRUE(read.out == record);
      EXPECT_EQ(read.originalDigest, expected.originalDigest);
      EXPECT_EQ(read.storedDigest, expected.storedDigest);
    }
  }
}

// A walk that fails half way starts no record again, but the pass may be
// used once more, or dropped with chunks not yet digested.
TEST(RecordPassTest, ARecordLeftHalfWayChangesNothingAfterIt) {
  const Bytes record = StreamRecord(BACKUP_DATA, 0, u"", Noise(2 * 1024 * 1024, 4));
  const Expected expected = Expect(record);
  Bytes half(record.begin(), record.begin() + record.size() / 2);
  const auto chunkAt = [&](size_t offset) {
    return std::span<BYTE>(half).subspan(offset, std::min(kTransferBufferSize, half.size() - offset));
  };
  RecordPass pass;
  pass.Start();
  for (size_t offset = 0; offset < half.size(); offset += kTransferBufferSize) {
    pass.Scramble(chunkAt(offset), offset == 0 ? ClearBytes(record) : 0);
  }
  const Passed whole = PassWhole(pass, record, ClearBytes(record), true, kTransferBufferSize);
  EXPECT_EQ(whole.originalDigest, expected.originalDigest);
  EXPECT_EQ(whole.storedDigest, expected.storedDigest);

  RecordPass dropped;
  dropped.Start();
  for (size_t offset = 0; offset < half.size(); offset += kTransferBufferSize) {
    dropped.Scramble(chunkAt(offset), 0);
  }
}

}  // namespace
}  // namespace keslet
