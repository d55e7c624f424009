// The pieces of the data file working together as the quarantine and the
// restore use them, on a fixed set of stream records whose data file, digest
// texts and Base64 text were computed by independent tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/base64.h"
#include "store/byte_scrambler.h"
#include "store/digest_list.h"
#include "store/md5.h"
#include "store/record_pass.h"
#include "store/stream_header.h"

namespace keslet {
namespace {

using Bytes = std::vector<BYTE>;

Bytes StreamRecord(DWORD id, DWORD attributes, const std::u16string& name, const Bytes& contents) {
  Bytes record;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) record.push_back(BYTE(v >> (8 * i)));
  };
  put32(id);
  put32(attributes);
  put32(uint32_t(contents.size()));
  put32(uint32_t(uint64_t(contents.size()) >> 32));
  put32(uint32_t(name.size() * 2));
  for (char16_t c : name) {
    record.push_back(BYTE(c));
    record.push_back(BYTE(c >> 8));
  }
  record.insert(record.end(), contents.begin(), contents.end());
  return record;
}

Bytes Pattern(size_t size, int factor, int offset) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = BYTE(i * factor + offset);
  return bytes;
}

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

const std::u16string kNoName;

std::vector<Bytes> SampleRecords() {
  const Bytes contents = Pattern(100, 13, 0);
  const Bytes securityDescriptor = {1, 0, 4, 0x80, 0x14, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0,    0, 0x14, 0, 0, 0};
  return {
      StreamRecord(BACKUP_SECURITY_DATA, 0, kNoName, securityDescriptor),
      StreamRecord(BACKUP_DATA, 0, kNoName, contents),
      StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":s:$DATA", contents),
      StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":e:$DATA", {}),
      StreamRecord(BACKUP_DATA, STREAM_CONTAINS_SECURITY, kNoName, {'x', 'y', 'z'}),
      StreamRecord(BACKUP_ALTERNATE_DATA, STREAM_SPARSE_ATTRIBUTE, u":big:$DATA",
                   Pattern(150000, 7, 3)),
  };
}

std::string DigestOf(const Bytes& bytes) {
  Md5 md5;
  md5.Add(bytes);
  return std::string(MakeDigestText(md5.Finish()).view());
}

TEST(DataFileFormatTest, WritesTheStoredFormat) {
  Written written = WriteDataFile(SampleRecords());
  EXPECT_EQ(written.dataFile.size(), 150332u);
  EXPECT_EQ(DigestOf(written.dataFile), "FBA7AB6EDC0DA95238D1477E8553E0F6");
  EXPECT_EQ(written.hash,
            "2279777D63E0995B66DAB9EBD41B27D4" "7ADCC66038CEEDC30BF0F585E1EFC1B3"
            "B242AD9BBA43697169E03A8206792D83" "F329630E4BE3A4378B63D5A57B18897B");
  EXPECT_EQ(written.qhash,
            "7C074A7C5A45F9896DBAF09998172A01" "8838375FA592B22E1AF94AA87E84CF42"
            "90D9A3DE49D13EBA2D365A0619393D69" "F329630E4BE3A4378B63D5A57B18897B");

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
