// The data-file reader on files that the tests write byte by byte: the
// records and chunks it gives, where a damaged or cut file stops it, and the
// digests a checker computes with it.
#include "store/data_file_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/byte_scrambler.h"
#include "store/digest_list.h"
#include "store/digest_text.h"
#include "store/md5.h"
#include "tests/store/stream_records.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace keslet {
namespace {

using testing::Bytes;
using testing::Pattern;
using testing::StreamRecord;
using testing::StreamRecordHeader;
using testing::TempDir;

using Record = DataFileReader::Record;
using Chunk = DataFileReader::Chunk;
using Damage = DataFileReader::Damage;

Bytes Joined(std::initializer_list<Bytes> pieces) {
  Bytes joined;
  for (const Bytes& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  return joined;
}

Bytes Prefix(const Bytes& bytes, size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); }

// A data file on disk, opened as the restore opens it.
class DataFile {
 public:
  // The file is written and closed under the temporary directory before it is opened again. The
  // access parameter lets a test open it without read rights, so that reads fail on an otherwise
  // valid file.
  explicit DataFile(const Bytes& bytes, DWORD access = GENERIC_READ) {
    testing::WriteWholeFile(m_dir.native("entry.zrq"), std::string(bytes.begin(), bytes.end()));
    m_handle = testing::OpenFile(m_dir.windows("entry.zrq"), access, FILE_SHARE_READ, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN);
  }
  HANDLE handle() const { return m_handle.get(); }

 private:
  // Declared before the handle on purpose: members are destroyed in reverse order, so the file is
  // closed before its directory object goes away.
  TempDir m_dir;
  UniqueHandle m_handle;
};

// One chunk as the reader reported it. clearBytes counts the leading bytes of the chunk that
// belong to the header and the name: 20 for an unnamed record's first chunk, 0 for a chunk that
// holds contents alone.
struct ChunkSeen {
  size_t size;
  size_t clearBytes;
  bool operator==(const ChunkSeen&) const = default;
};

struct RecordSeen {
  std::vector<ChunkSeen> chunks;
  bool cutShort;
  bool operator==(const RecordSeen&) const = default;
};

// What a full pass over a file produced. The defaults describe an undamaged file, and ReadCase
// uses the same ones, so a table row names an end and a damage only when it expects something
// else.
struct FileSeen {
  std::vector<RecordSeen> records;
  Record end = Record::kEnd;
  Damage damage = Damage::kNone;
  Bytes bytes;  // every chunk, in order
};

// Drives the reader in the order its users do: NextRecord until it gives something other than
// kNext, and within each record NextChunk until it stops. Chunk bytes are copied out as they come,
// so a test can compare them with the whole file.
FileSeen ReadAll(HANDLE file) {
  FileSeen seen;
  DataFileReader reader(file);
  for (;;) {
    seen.end = reader.NextRecord();
    if (seen.end != Record::kNext) break;
    RecordSeen record;
    Chunk chunk;
    while ((chunk = reader.NextChunk()) == Chunk::kNext) {
      record.chunks.push_back({reader.chunk().size(), reader.clearBytes()});
      seen.bytes.insert(seen.bytes.end(), reader.chunk().begin(), reader.chunk().end());
    }
    // A record has to finish with kEnd even when the file is cut inside it; the cut shows in
    // cutShort, which is asked once the chunks are used up.
    EXPECT_EQ(chunk, Chunk::kEnd);
    record.cutShort = reader.cutShort();
    seen.records.push_back(record);
  }
  seen.damage = reader.damage();
  return seen;
}

struct ReadCase {
  const char* what;
  Bytes file;
  std::vector<RecordSeen> records;
  Record end = Record::kEnd;
  Damage damage = Damage::kNone;
};

// Expected sizes follow from a 20-byte header plus two bytes per name character: ":s:$DATA" has 8
// characters, so its clear part is 20 + 16 = 36, and 10 content bytes make a chunk of 46. Small
// records get a chunk each instead of sharing one buffer.
TEST(DataFileReaderTest, GivesEveryRecordInChunksThatNeverCrossARecordBoundary) {
  const Bytes unnamed = StreamRecord(BACKUP_DATA, 0, u"", Pattern(100, 13, 0));
  const Bytes empty = StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":e:$DATA", {});
  const Bytes named = StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":s:$DATA", Pattern(10, 3, 1));
  const Bytes bare = StreamRecord(BACKUP_DATA, 0, u"", {});
  // 20 + 28 name bytes: the first chunk holds 65,488 content bytes, the next
  // ones 65,536, the last the rest.
  const Bytes big = StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":big.bin:$DATA", Pattern(200000, 7, 3));
  // A name that fills the buffer beside its header: the first chunk holds
  // header and name alone.
  const Bytes fullName = StreamRecord(BACKUP_ALTERNATE_DATA, 0, std::u16string(32758, u'n'), Pattern(5, 1, 0));

  // The big record adds up to 3 * 65536 + 3440 = 200048 bytes, which is 48 clear bytes and 200000
  // of contents. The full name takes 2 * 32758 = 65516 bytes and with the header exactly 65536, so
  // its 5 content bytes need a second chunk with no clear bytes.
  const ReadCase cases[] = {
      {"an empty file", {}, {}},
      {"several records", Joined({unnamed, empty, named}),
       {{{{120, 20}}, false}, {{{36, 36}}, false}, {{{46, 36}}, false}}},
      {"an empty name and no contents", bare, {{{{20, 20}}, false}}},
      {"a record over 64 KiB, then another",
       Joined({big, named}),
       {{{{65536, 48}, {65536, 0}, {65536, 0}, {3440, 0}}, false}, {{{46, 36}}, false}}},
      {"a name that fills the buffer", fullName, {{{{65536, 65536}, {5, 0}}, false}}},
  };
  for (const ReadCase& c : cases) {
    DataFile file(c.file);
    FileSeen seen = ReadAll(file.handle());
    EXPECT_EQ(seen.records, c.records) << c.what;
    EXPECT_EQ(seen.end, Record::kEnd) << c.what;
    // The chunks put together are the file itself: the reader hands out stored bytes as they are
    // and leaves unscrambling to its caller.
    EXPECT_EQ(seen.bytes, c.file) << c.what;
  }
}

// Separates two outcomes. A file that ends after a complete header gives the bytes that are there,
// sets cutShort and goes on to a normal kEnd. A header that is incomplete or has impossible sizes
// gives kDamaged with a reason and no record.
TEST(DataFileReaderTest, AFileCutShortEndsItsRecordQuietlyAndADamagedOneStops) {
  const Bytes unnamed = StreamRecord(BACKUP_DATA, 0, u"", Pattern(100, 13, 0));
  const Bytes named = StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":s:$DATA", Pattern(70000, 3, 1));
  // The intact record placed ahead of the damage in several cases, which must still be delivered
  // in full before the reader stops.
  const RecordSeen whole = {{{120, 20}}, false};
  const Bytes content = Pattern(10, 1, 1);

  // In "cut inside the name" just 26 of the 36 clear bytes exist, so clearBytes is 26 and never
  // exceeds the chunk. "Cut after the name" still counts as cut, because the header promises 70000
  // content bytes. The name size 65517 is the first to be refused, since 20 + 65517 = 65537 is one
  // more than the buffer holds. The largest Size is still positive as a signed number, so its
  // record gives the 20 + 10 = 30 bytes present.
  const ReadCase cases[] = {
      {"cut inside the contents", Prefix(unnamed, 70), {{{{70, 20}}, true}}},
      {"cut inside the second chunk", Joined({unnamed, Prefix(named, 65536 + 100)}),
       {whole, {{{65536, 36}, {100, 0}}, true}}},
      {"cut inside the name", Joined({unnamed, Prefix(named, 26)}), {whole, {{{26, 26}}, true}}},
      {"cut after the name", Joined({unnamed, Prefix(named, 36)}), {whole, {{{36, 36}}, true}}},
      {"a header of 1 byte", Joined({unnamed, Prefix(named, 1)}), {whole}, Record::kDamaged,
       Damage::kShortHeader},
      {"a header of 19 bytes", Joined({unnamed, Prefix(named, 19)}), {whole}, Record::kDamaged,
       Damage::kShortHeader},
      {"a negative size", Joined({unnamed, StreamRecordHeader(BACKUP_DATA, 0, uint64_t(-10), 0), content}),
       {whole}, Record::kDamaged, Damage::kNegativeSize},
      {"the largest negative size", Joined({StreamRecordHeader(BACKUP_DATA, 0, 1ull << 63, 0), content}),
       {}, Record::kDamaged, Damage::kNegativeSize},
      {"a name one byte too long for the buffer",
       Joined({StreamRecordHeader(BACKUP_ALTERNATE_DATA, 0, 10, 65517), Bytes(65517, 'n'), content}),
       {}, Record::kDamaged, Damage::kNameTooLong},
      {"the largest name size",
       Joined({unnamed, StreamRecordHeader(BACKUP_ALTERNATE_DATA, 0, 10, 0xFFFFFFFF), content}),
       {whole}, Record::kDamaged, Damage::kNameTooLong},
      // A Size beyond the file is the file cut short, not damage.
      {"the largest size", Joined({StreamRecordHeader(BACKUP_DATA, 0, (1ull << 63) - 1, 0), content}),
       {{{{30, 20}}, true}}},
  };
  for (const ReadCase& c : cases) {
    DataFile file(c.file);
    FileSeen seen = ReadAll(file.handle());
    EXPECT_EQ(seen.records, c.records) << c.what;
    EXPECT_EQ(seen.end, c.end) << c.what;
    EXPECT_EQ(seen.damage, c.damage) << c.what;
  }
}

TEST(DataFileReaderTest, AFailedReadIsToldApartAndStaysFailed) {
  // The file holds a valid record, but the handle has write access alone, so the very first
  // ReadFile is denied.
  DataFile file(StreamRecord(BACKUP_DATA, 0, u"", Pattern(100, 13, 0)), GENERIC_WRITE);
  ASSERT_NE(file.handle(), INVALID_HANDLE_VALUE);
  DataFileReader reader(file.handle());
  // Plants a different error code first, so the check below passes only if the failed read set the
  // code and the reader left it in place for its caller.
  SetLastError(0xdeadbeef);
  EXPECT_EQ(reader.NextRecord(), Record::kReadFailed);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // The failure sticks: later calls for a chunk or a record repeat it rather than report an end,
  // which would make an unreadable file look complete. It is not recorded as damage either, since
  // nothing is known about the contents.
  EXPECT_EQ(reader.NextChunk(), Chunk::kReadFailed);
  EXPECT_EQ(reader.NextRecord(), Record::kReadFailed);
  EXPECT_EQ(reader.damage(), Damage::kNone);
}

// The first record takes 20 + 16 + 150000 = 150036 bytes, and one chunk of 65536 is read from it.
// The second NextRecord therefore has 84500 bytes to pass over before it reaches the next header;
// starting anywhere else would parse contents as a header.
TEST(DataFileReaderTest, ARecordLeftUnreadIsSkippedToTheNext) {
  const Bytes big = StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":b:$DATA", Pattern(150000, 7, 3));
  const Bytes unnamed = StreamRecord(BACKUP_DATA, 0, u"", Pattern(100, 13, 0));
  DataFile file(Joined({big, unnamed}));
  DataFileReader reader(file.handle());
  ASSERT_EQ(reader.NextRecord(), Record::kNext);
  ASSERT_EQ(reader.NextChunk(), Chunk::kNext);
  ASSERT_EQ(reader.NextRecord(), Record::kNext);
  EXPECT_EQ(reader.header().dwStreamId, DWORD(BACKUP_DATA));
  ASSERT_EQ(reader.NextChunk(), Chunk::kNext);
  // The chunk starts exactly at the second record's header and holds all of its 120 bytes.
  EXPECT_TRUE(std::equal(unnamed.begin(), unnamed.end(), reader.chunk().begin(), reader.chunk().end()));
  EXPECT_EQ(reader.NextChunk(), Chunk::kEnd);
  EXPECT_EQ(reader.NextRecord(), Record::kEnd);
}

// A listing of a data file's streams: each record's first chunk, with its
// header and name, and the rest of its contents skipped unread.
TEST(DataFileReaderTest, SkippingTheRestOfEachRecordFindsEveryRecordAndACut) {
  const Bytes big = StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":b:$DATA", Pattern(150000, 7, 3));
  const Bytes unnamed = StreamRecord(BACKUP_DATA, 0, u"", Pattern(100, 13, 0));
  // The second case keeps 100000 of 150036 bytes, so the first chunk is complete and the cut lies
  // in the part that is skipped. The third keeps 50 bytes of the unnamed record, enough for its
  // header, so that record is still listed.
  const struct {
    const char* what;
    Bytes file;
    std::vector<DWORD> ids;
    std::vector<bool> cut;
  } cases[] = {
      {"two whole records", Joined({big, unnamed}), {BACKUP_ALTERNATE_DATA, BACKUP_DATA}, {false, false}},
      {"cut in the first record's second chunk", Prefix(big, 100000), {BACKUP_ALTERNATE_DATA}, {true}},
      {"cut in the second record", Joined({big, Prefix(unnamed, 50)}),
       {BACKUP_ALTERNATE_DATA, BACKUP_DATA}, {false, true}},
  };
  for (const auto& c : cases) {
    DataFile file(c.file);
    DataFileReader reader(file.handle());
    std::vector<DWORD> ids;
    std::vector<bool> cut;
    Record end;
    while ((end = reader.NextRecord()) == Record::kNext) {
      ASSERT_EQ(reader.NextChunk(), Chunk::kNext) << c.what;
      // Each header and name here fits the first chunk whole, so the clear bytes equal the sizes
      // the header gives: 36 for the named record, 20 for the unnamed one.
      EXPECT_EQ(reader.clearBytes(), kStreamHeaderSize + reader.header().dwStreamNameSize) << c.what;
      // Skipping reports a cut the same way as reading does: it ends with kEnd, and cutShort tells
      // that the file stopped before the record did. Moving past the end of a file is no error by
      // itself, so this needs its own check.
      EXPECT_EQ(reader.SkipRest(), Chunk::kEnd) << c.what;
      EXPECT_EQ(reader.NextChunk(), Chunk::kEnd) << c.what;
      // The header stays readable after the rest of the record has been skipped, until the next
      // NextRecord.
      ids.push_back(reader.header().dwStreamId);
      cut.push_back(reader.cutShort());
    }
    EXPECT_EQ(end, Record::kEnd) << c.what;
    EXPECT_EQ(ids, c.ids) << c.what;
    EXPECT_EQ(cut, c.cut) << c.what;
  }
}

// Scrambled as the stored format defines it, by the test's own hand.
Bytes Scrambled(const Bytes& record, size_t clearBytes) {
  // Uses the format's constants but not ByteScrambler, so an error there cannot cancel itself out
  // in this test. The keys start at the first content byte, after clearBytes, and not at the start
  // of the record.
  Bytes stored = record;
  BYTE key1 = scrambler_format::kInitialKey1, key2 = scrambler_format::kInitialKey2;
  for (size_t i = clearBytes; i < stored.size(); ++i) {
    // The XOR comes before the addition, and the two cannot be swapped: undoing them means
    // subtracting key2 first and then applying key1. The casts keep everything modulo 256.
    stored[i] = BYTE((stored[i] ^ key1) + key2);
    key1 = BYTE(key1 + scrambler_format::kKey1Increment);
    key2 = BYTE(key2 + scrambler_format::kKey2Increment);
  }
  return stored;
}

// What the command line's check of an entry does: both digest lists of a data
// file, recomputed without writing anything.
TEST(DataFileReaderTest, WithTheRecordPassGivesTheEntrysDigestTexts) {
  Bytes dataFile;
  Bytes original;
  for (const Bytes& record : testing::SampleRecords()) {
    // Records that are not data streams have no place in a data file, so they are left out of both
    // the stored and the expected bytes.
    if (!IsDataStream(StreamHeaderBytes(record.data(), kStreamHeaderSize))) continue;
    size_t clearBytes = kStreamHeaderSize + StreamHeader::Parse(StreamHeaderBytes(record.data(), kStreamHeaderSize)).dwStreamNameSize;
    Bytes stored = Scrambled(record, clearBytes);
    dataFile.insert(dataFile.end(), stored.begin(), stored.end());
    original.insert(original.end(), record.begin(), record.end());
  }
  Md5 md5;
  md5.Add(dataFile);
  // Stops here if the file built by hand differs from the reference one; the digests below would
  // then say nothing about the reader.
  ASSERT_EQ(MakeDigestText(md5.Finish()).view(), testing::kSampleDataFileDigest);

  DataFile file(dataFile);
  DataFileReader reader(file.handle());
  RecordPass pass;
  DigestList originalDigests, storedDigests;
  Bytes restored;
  while (reader.NextRecord() == Record::kNext) {
    // Start and Finish frame each record: the keys begin anew for every record, and Finish adds
    // that record's digests to both lists. One Start for the whole file would unscramble the
    // second record with keys that have moved on.
    pass.Start();
    while (reader.NextChunk() == Chunk::kNext) {
      // From a record's second chunk on clearBytes is 0 and the whole chunk is unscrambled. The
      // plain bytes are in the returned span; the reader's chunk keeps the stored ones.
      std::span<const BYTE> bytes = pass.Unscramble(reader.chunk(), reader.clearBytes());
      restored.insert(restored.end(), bytes.begin(), bytes.end());
    }
    pass.Finish(originalDigests, storedDigests);
  }
  EXPECT_EQ(originalDigests.Join(), testing::kSampleHash);
  EXPECT_EQ(storedDigests.Join(), testing::kSampleQhash);
  EXPECT_EQ(restored, original);
}

}  // namespace
}  // namespace keslet
