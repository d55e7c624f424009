// The pieces of the data file working together as the quarantine and the
// restore use them, on the sample stream records (stream_records.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/base64.h"
#include "store/byte_scrambler.h"
#include "store/digest_list.h"
#include "store/md5.h"
#include "store/record_pass.h"
#include "store/stream_header.h"
#include "tests/store/stream_records.h"

namespace keslet {
namespace {

using testing::Bytes;
using testing::SampleRecords;

struct Written {
  Bytes dataFile;
  Bytes nonData;
  std::string hash;
  std::string qhash;
};

// One record through the transfer buffer as the quarantine and the restore
// chunk it: the first chunk holds the header, the name and as many content
// bytes as fit, later chunks contents only. Other chunk sizes show that the
// chunking changes nothing.
void PassRecord(std::span<BYTE> record, bool forward, DigestList& original, DigestList& stored,
                size_t chunkSize = kTransferBufferSize) {
  StreamHeader header = StreamHeader::Parse(record.first<kStreamHeaderSize>());
  size_t clearBytes = kStreamHeaderSize + header.dwStreamNameSize;
  RecordPass pass;
  pass.Start();
  for (size_t offset = 0; offset < record.size(); offset += chunkSize) {
    std::span<BYTE> chunk = record.subspan(offset, std::min(chunkSize, record.size() - offset));
    const std::vector<BYTE> before(chunk.begin(), chunk.end());
    std::span<const BYTE> out = forward ? pass.Scramble(chunk, clearBytes)
                                        : pass.Unscramble(chunk, clearBytes);
    EXPECT_EQ(out.size(), chunk.size());
    // A chunk that fits the transfer buffer is left as it was.
    if (chunk.size() <= kTransferBufferSize) {
      EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), before.begin()));
    }
    std::copy(out.begin(), out.end(), chunk.begin());
    clearBytes -= std::min(clearBytes, chunk.size());
  }
  pass.Finish(original, stored);
}

Written WriteDataFile(const std::vector<Bytes>& records) {
  Written out;
  DigestList original, stored;
  for (Bytes record : records) {
    if (!IsDataStream(std::span<const BYTE>(record).first<kStreamHeaderSize>())) {
      out.nonData.insert(out.nonData.end(), record.begin(), record.end());
      continue;
    }
    PassRecord(record, true, original, stored);
    out.dataFile.insert(out.dataFile.end(), record.begin(), record.end());
  }
  out.hash = original.Join();
  out.qhash = stored.Join();
  return out;
}

std::string DigestOf(const Bytes& bytes) {
  Md5 md5;
  md5.Add(bytes);
  return std::string(MakeDigestText(md5.Finish()).view());
}

TEST(DataFileFormatTest, WritesTheStoredFormat) {
  Written written = WriteDataFile(SampleRecords());
  EXPECT_EQ(written.dataFile.size(), testing::kSampleDataFileSize);
  EXPECT_EQ(DigestOf(written.dataFile), testing::kSampleDataFileDigest);
  EXPECT_EQ(written.hash, testing::kSampleHash);
  EXPECT_EQ(written.qhash, testing::kSampleQhash);

  std::vector<char> text(2 * written.nonData.size() + 1);
  CBase64 codec;
  int length = codec.Encode(written.nonData.data(), int(written.nonData.size()), text.data());
  EXPECT_EQ(std::string(text.data(), size_t(length)),
            "AwAAAAAAAAAUAAAAAAAAAAAAAAABAASAFAAAAAAAAAAAAAAAFAAAAAEAAAACAAAAAwAAAAAAAAAAAAAAeHl6\r\n");

  // Equal contents of two records scramble alike: the keys restart per record.
  const BYTE* unnamed = written.dataFile.data() + kStreamHeaderSize;
  const BYTE* alternate = unnamed + 100 + kStreamHeaderSize + 16;
  EXPECT_TRUE(std::equal(unnamed, unnamed + 100, alternate));
}

TEST(DataFileFormatTest, ReadsBackTheContentsAndTheSameDigestTexts) {
  Written written = WriteDataFile(SampleRecords());
  DigestList original, stored;
  Bytes restored;
  for (size_t offset = 0; offset < written.dataFile.size();) {
    std::span<BYTE> rest = std::span<BYTE>(written.dataFile).subspan(offset);
    StreamHeader header = StreamHeader::Parse(rest.first<kStreamHeaderSize>());
    std::span<BYTE> record =
        rest.first(kStreamHeaderSize + header.dwStreamNameSize + size_t(header.Size));
    PassRecord(record, false, original, stored);
    restored.insert(restored.end(), record.begin(), record.end());
    offset += record.size();
  }
  EXPECT_EQ(original.Join(), written.hash);
  EXPECT_EQ(stored.Join(), written.qhash);

  std::vector<Bytes> records = SampleRecords();
  Bytes expected;
  for (size_t i : {1, 2, 3, 5}) expected.insert(expected.end(), records[i].begin(), records[i].end());
  EXPECT_EQ(restored, expected);
}

TEST(DataFileFormatTest, AnyChunkingGivesTheSameStoredBytesAndDigests) {
  const Bytes big = SampleRecords()[5];
  Bytes expected = big;
  DigestList original, stored;
  PassRecord(expected, true, original, stored);
  // One-byte chunks split the header and name too; a chunk larger than the
  // transfer buffer goes through it in pieces.
  for (size_t chunkSize : {size_t(1), size_t(7), size_t(20), size_t(65535), size_t(100000), big.size()}) {
    Bytes record = big;
    DigestList chunkedOriginal, chunkedStored;
    PassRecord(record, true, chunkedOriginal, chunkedStored, chunkSize);
    EXPECT_EQ(record, expected) << chunkSize;
    EXPECT_EQ(chunkedOriginal.Join(), original.Join()) << chunkSize;
    EXPECT_EQ(chunkedStored.Join(), stored.Join()) << chunkSize;

    DigestList readOriginal, readStored;
    PassRecord(record, false, readOriginal, readStored, chunkSize);
    EXPECT_EQ(record, big) << chunkSize;
    EXPECT_EQ(readOriginal.Join(), original.Join()) << chunkSize;
    EXPECT_EQ(readStored.Join(), stored.Join()) << chunkSize;
  }
}

TEST(DataFileFormatTest, AFileWithoutDataStreamsGivesAnEmptyDataFileAndEmptyTexts) {
  Written written = WriteDataFile({SampleRecords()[0]});
  EXPECT_TRUE(written.dataFile.empty());
  EXPECT_EQ(written.hash, "");
  EXPECT_EQ(written.qhash, "");
}

}  // namespace
}  // namespace keslet
