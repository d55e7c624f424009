// Entries come out bit for bit as every earlier build wrote them: the same
// source, quarantined under the same name at the same time, gives the same
// data file and descriptor, however the quarantine goes about its work. The
// fault seam fixes the clock, and so the entry's name and dtime; only the
// creation time, the file system's own, cannot be fixed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/posix/faults.h"
#include "store/byte_scrambler.h"
#include "store/digest_text.h"
#include "store/md5.h"
#include "tests/operations/fixture_entry.h"
#include "tests/store/stream_records.h"
#include "tests/support/operation_test.h"

namespace keslet::testing {
namespace {

namespace faults = posix::faults;

constexpr int64_t kHundredNanosecondsPerSecond = 10'000'000;
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000;

// The descriptor's crt is the source's birth time, which no test can set.
std::string WithoutCreationTime(const std::string& descriptor) {
  return std::regex_replace(descriptor, std::regex("crt=\"[0-9]+\""), "crt=\"\"");
}

// Both times of `path` at the FILETIME `time`.
void SetTimes(const std::filesystem::path& path, ULONGLONG time) {
  const uint64_t hundreds = time - kUnixEpochAsFileTime;
  const timespec at{time_t(hundreds / kHundredNanosecondsPerSecond),
                    long(hundreds % kHundredNanosecondsPerSecond * 100)};
  const timespec both[2] = {at, at};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), both, 0), 0);
}

// The library initialised again with its clock at `seconds`, so that the
// entry's name and dtime are fixed; the drives as `letters` say.
class FixedClockQuarantine : public OperationTest {
 protected:
  void Reinitialise(long long seconds) {
    faults::SetAnswer("clock.UnixTime100ns", uint64_t(seconds * kHundredNanosecondsPerSecond));
    // Z: where the fixture's source was, Q: for the quarantine folder.
    m_machine.AddDrive('Z', m_dir.native("z"));
    m_machine.AddDrive('Q', m_dir.native());
    UseQuarantineFolder(TEXT("Q:\\quarantine"));
  }
  void TearDown() override { faults::Reset(); }
};

TEST_F(FixedClockQuarantine, TheFixturesSourceGivesTheFixturesEntryAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "the security record holds the owner, and the fixture's is root";
  const std::filesystem::path source = m_dir.native("z/tmp/keslet-fixture/fixture.bin");
  std::filesystem::create_directories(source.parent_path());
  WriteWholeFile(source, FixtureContents());
  ASSERT_EQ(chmod(source.c_str(), kFixtureMode), 0);
  ASSERT_EQ(setxattr(source.c_str(), "user.origin", kFixtureOrigin, sizeof kFixtureOrigin - 1, 0), 0);
  SetTimes(source, kFixtureTime);
  Reinitialise(kFixtureSeconds);

  ASSERT_EQ(KesletCopyAndCrypt(kFixtureSource, TEXT("Fixture"), 0), KESLET_ERROR_SUCCESS);
  const std::filesystem::path kept = std::filesystem::path(KESLET_FIXTURES_DIR) / kFixtureEntry;
  const std::filesystem::path made = QuarantineFolder() / kFixtureEntry;
  EXPECT_TRUE(ReadWholeFile(made.string() + ".zrq") == ReadWholeFile(kept.string() + ".zrq"));
  EXPECT_EQ(WithoutCreationTime(ReadWholeFile(made.string() + ".xml")),
            WithoutCreationTime(ReadWholeFile(kept.string() + ".xml")));
}

// What a stream record is stored as, found with the scrambler alone.
Bytes StoredRecord(DWORD id, const std::u16string& name, const std::string& contents) {
  Bytes record = StreamRecord(id, 0, name, Bytes(contents.begin(), contents.end()));
  ByteScrambler().Forward(std::span<BYTE>(record).subspan(kStreamHeaderSize + 2 * name.size()));
  return record;
}

std::string DigestText(const Bytes& bytes) {
  Md5 md5;
  md5.Add(bytes);
  return std::string(MakeDigestText(md5.Finish()).view());
}

// A source large enough for its digests to be taken on the record pass's
// own thread, with an alternate stream behind it: the data file is its
// records as the stored format makes them, and hash and qhash the single
// engine's digests of them, in ascending order.
TEST_F(FixedClockQuarantine, ALargeSourceGivesTheStoredFormatsBytes) {
  const std::string contents = PatternBytes(5 * 1024 * 1024 + 4321, 11);
  const std::string note = "a note that travels as a stream";
  const std::filesystem::path source = m_dir.native("z/large.bin");
  std::filesystem::create_directories(source.parent_path());
  WriteWholeFile(source, contents);
  ASSERT_EQ(setxattr(source.c_str(), "user.note", note.data(), note.size(), 0), 0);
  Reinitialise(kFixtureSeconds);

  ASSERT_EQ(KesletCopyAndCrypt(TEXT("Z:\\large.bin"), TEXT("Large"), 0), KESLET_ERROR_SUCCESS);
  const Bytes unnamed = StoredRecord(BACKUP_DATA, u"", contents);
  const Bytes alternate = StoredRecord(BACKUP_ALTERNATE_DATA, u":note:$DATA", note);
  Bytes expected = unnamed;
  expected.insert(expected.end(), alternate.begin(), alternate.end());
  const std::filesystem::path made = QuarantineFolder() / kFixtureEntry;
  const std::string dataFile = ReadWholeFile(made.string() + ".zrq");
  EXPECT_TRUE(dataFile == std::string(expected.begin(), expected.end()));

  std::string original[] = {
      DigestText(StreamRecord(BACKUP_DATA, 0, u"", Bytes(contents.begin(), contents.end()))),
      DigestText(StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":note:$DATA", Bytes(note.begin(), note.end())))};
  std::string stored[] = {DigestText(unnamed), DigestText(alternate)};
  std::sort(std::begin(original), std::end(original));
  std::sort(std::begin(stored), std::end(stored));
  QuarantineEntry entry;
  const WideString descriptor = TEXT("Q:\\quarantine\\") + FromUtf8(kFixtureEntry) + TEXT(".xml");
  ASSERT_TRUE(entry.LoadDescriptor(descriptor.c_str()));
  ASSERT_EQ(entry.FileCount(), 1);
  entry.SelectFile(0);
  EXPECT_EQ(ToUtf8(*entry.hash), original[0] + original[1]);
  EXPECT_EQ(ToUtf8(*entry.qhash), stored[0] + stored[1]);
  EXPECT_EQ(entry.size, LONGLONG(contents.size()));
  EXPECT_EQ(entry.dtime, kFixtureSeconds);
}

}  // namespace
}  // namespace keslet::testing
