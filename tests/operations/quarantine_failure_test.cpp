// The quarantine's failures that every target can produce: each one leaves
// the source as it was and no file of the entry, logs its message in its
// place, and spends a number only where the data file's name was taken.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "frame/module_state.h"
#include "tests/frame/frame_test_support.h"
#include "tests/support/file_helpers.h"
#include "tests/support/operation_test.h"

namespace keslet::testing {
namespace {

// Runs KesletCopyAndCrypt into one obstacle after another and compares the result code, the
// captured log and what is left on disk. Most tests go through ExpectRefused, which asks for the
// source to be deleted, and then check the source themselves. SessionPrefix gives the entry's file
// names before the call, and EntryCounter shows afterwards whether a number was spent. The
// shrinking test runs the call on a second thread and cuts the source under BackupApiLock.
constexpr int kDeleteSource = 0x1;

class QuarantineFailureTest : public OperationTest {
 protected:
  // The call fails with `result` and its lines, leaving `source` with
  // `contents` and the quarantine folder as `folder` had it.
  void ExpectRefused(const WideString& source, ResultCode result, const std::string& lines,
                     const std::vector<std::string>& folder = {}) {
    // Logged() is compared as a whole, so earlier output has to go first. The source's bytes are
    // not read here; a test that has a source file compares them itself.
    m_output.Clear();
    EXPECT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Refused"), kDeleteSource), result);
    EXPECT_EQ(Logged(), lines);
    EXPECT_EQ(QuarantineContents(), folder);
  }
};

TEST_F(QuarantineFailureTest, AMissingSourceOrADirectoryIsNotFound) {
  const WideString missing = m_dir.windows("missing.bin");
  ExpectRefused(missing, KESLET_ERROR_SOURCE_NOT_FOUND,
                QuarantineLines(missing, {"[KESLET] KESLET_ERROR_SOURCE_NOT_FOUND"}));
  std::filesystem::create_directory(m_dir.native("folder"));
  const WideString folder = m_dir.windows("folder");
  ExpectRefused(folder, KESLET_ERROR_SOURCE_NOT_FOUND,
                QuarantineLines(folder, {"[KESLET] KESLET_ERROR_SOURCE_NOT_FOUND"}));
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.native("folder")));
  EXPECT_EQ(EntryCounter, 0u);
}

TEST_F(QuarantineFailureTest, ANullPathOrNameIsNotFoundAndTakesNoNumber) {
  const WideString source = MakeSource("kept.bin", "kept");
  // An empty string is a non-null path with no characters: it still expects the lines
  // QuarantineLines builds for a path, while the null path below expects the error line alone.
  ExpectRefused(WideString(), KESLET_ERROR_SOURCE_NOT_FOUND,
                QuarantineLines(WideString(), {"[KESLET] KESLET_ERROR_SOURCE_NOT_FOUND"}));
  m_output.Clear();
  EXPECT_EQ(KesletCopyAndCrypt(nullptr, TEXT("Name"), kDeleteSource), KESLET_ERROR_SOURCE_NOT_FOUND);
  EXPECT_EQ(Logged(), Lines({"[KESLET] KESLET_ERROR_SOURCE_NOT_FOUND"}));
  m_output.Clear();
  EXPECT_EQ(KesletCopyAndCrypt(source.c_str(), nullptr, kDeleteSource), KESLET_ERROR_SOURCE_NOT_FOUND);
  EXPECT_EQ(Logged(), QuarantineLines(source, {"[KESLET] KESLET_ERROR_SOURCE_NOT_FOUND"}));
  EXPECT_EQ(ReadWholeFile(m_dir.native("kept.bin")), "kept");
  EXPECT_EQ(QuarantineContents(), std::vector<std::string>{});
  EXPECT_EQ(EntryCounter, 0u);
}

// The data-file name is 21 characters for the first number of a session
// ("ZRQF_" and ten digits of seconds, "_0.zrq").
struct PathLimitCase {
  const char* what;
  // Length of the folder plus the data file name, the backslash between them not counted. With a
  // 21-character name, 260 leaves 239 for the folder and 261 leaves 240.
  size_t folderAndName;
  ResultCode result;
};
void PrintTo(const PathLimitCase& c, std::ostream* os) { *os << c.what; }

class PathLimitTest : public QuarantineFailureTest,
                      public ::testing::WithParamInterface<PathLimitCase> {};

TEST_P(PathLimitTest, FolderAndNameMayTogetherBe260Characters) {
  const size_t nameLength = ToUtf8(SessionPrefix).size() + std::string("_0.zrq").size();
  WideString folder = m_dir.windows("q");
  std::filesystem::path native = m_dir.native("q");
  std::filesystem::create_directory(native);
  const size_t wanted = GetParam().folderAndName - nameLength;
  ASSERT_LT(folder.size() + 2, wanted);
  while (folder.size() < wanted) {
    // The 1 taken off is for the backslash, and 100 keeps each component well inside the usual
    // file name limits. From a base of 40 characters to 239, the first pass adds 1 + 100 and the
    // second 1 + 97.
    const size_t component = std::min<size_t>(wanted - folder.size() - 1, 100);
    const std::string name(component, 'd');
    folder += TEXT("\\") + FromUtf8(name);
    native /= name;
    std::filesystem::create_directory(native);
  }
  ASSERT_EQ(folder.size(), wanted);
  UseQuarantineFolder(folder);
  const WideString source = MakeSource("limit.bin", "limit");

  const ResultCode result = KesletCopyAndCrypt(source.c_str(), TEXT("Limit"), 0);
  EXPECT_EQ(result, GetParam().result);
  // The number is spent in both cases, since it is part of the name whose length is being judged.
  EXPECT_EQ(EntryCounter, 1u);
  size_t entryFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(native)) entryFiles += entry.is_regular_file();
  if (result == KESLET_ERROR_SUCCESS) {
    EXPECT_EQ(entryFiles, 2u);
  } else {
    EXPECT_EQ(Logged(), QuarantineLines(source, {"[KESLET] KESLET_ERROR_DEST_PATH_TO_BIG"}));
    EXPECT_EQ(entryFiles, 0u);
    EXPECT_EQ(ReadWholeFile(m_dir.native("limit.bin")), "limit");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, PathLimitTest,
    ::testing::Values(PathLimitCase{"Exactly260", 260, KESLET_ERROR_SUCCESS},
                      PathLimitCase{"Over260", 261, KESLET_ERROR_DEST_PATH_TO_BIG}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(QuarantineFailureTest, AQuarantineFolderThatCannotBeMadeCannotBeWritten) {
  // KesletInit makes one level only.
  const WideString folder = m_dir.windows("absent\\quarantine");
  UseQuarantineFolder(folder);
  const WideString source = MakeSource("kept.bin", "kept");
  ExpectRefused(source, KESLET_ERROR_CANNOT_WRITE_DESTINATION,
                QuarantineLines(source, {"[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION"}));
  EXPECT_EQ(ReadWholeFile(m_dir.native("kept.bin")), "kept");
  EXPECT_FALSE(std::filesystem::exists(m_dir.native("absent")));
}

TEST_F(QuarantineFailureTest, ADescriptorThatCannotBeSavedTakesTheDataFileWithIt) {
  // A directory where the descriptor should go.
  const std::string descriptor = ToUtf8(SessionPrefix) + "_0.xml";
  // The session's first entry gets number 0, so its descriptor name is known in advance. The data
  // file's name stays free, which lets the call get as far as saving the XML.
  std::filesystem::create_directory(QuarantineFolder() / descriptor);
  const WideString source = MakeSource("kept.bin", "kept");
  ExpectRefused(source, KESLET_ERROR_CANNOT_SAVE_XML,
                QuarantineLines(source, {"[KESLET] KESLET_ERROR_CANNOT_SAVE_XML"}), {descriptor});
  EXPECT_EQ(ReadWholeFile(m_dir.native("kept.bin")), "kept");
  EXPECT_EQ(EntryCounter, 1u);
}

TEST_F(QuarantineFailureTest, WithoutASuccessfulInitNothingIsCreated) {
  const WideString source = MakeSource("kept.bin", "kept");
  InitialisedFlag = 0;
  ExpectRefused(source, KESLET_ERROR_CANNOT_WRITE_DESTINATION,
                QuarantineLines(source, {"[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION"}));
  // ExpectRefused uses non-fatal checks, so the flag is set back even when one of them fails.
  InitialisedFlag = 1;
  EXPECT_EQ(EntryCounter, 0u);
  EXPECT_EQ(ReadWholeFile(m_dir.native("kept.bin")), "kept");
}

// The source loses its tail after the first chunk: the walk finds no bytes
// before the declared end. The reads of different quarantines need no lock
// between them, so nothing holds the walk still: the test cuts the source as
// soon as the data file holds a chunk, while the walk goes on. A quarantine
// that completes all the same must have read the whole source before the cut
// came (the test's thread did not run for that long); its entry must then
// hold every byte, and the test tries again with a new source.
TEST_F(QuarantineFailureTest, ASourceThatShrinksDuringTheWalkCannotBeRead) {
  const std::string contents = PatternBytes(4 * 1024 * 1024);
  constexpr int kAttempts = 5;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const std::string name = "shrinks" + std::to_string(attempt) + ".bin";
    const WideString source = MakeSource(name, contents);
    const std::filesystem::path dataFile =
        QuarantineFolder() / (ToUtf8(SessionPrefix) + "_" + std::to_string(EntryCounter) + ".zrq");
    m_output.Clear();
    std::atomic<ResultCode> result{KESLET_ERROR_SUCCESS};
    std::atomic<bool> done{false};
    std::thread quarantine([&] {
      result = KesletCopyAndCrypt(source.c_str(), TEXT("Shrinks"), kDeleteSource);
      done = true;
    });
    bool truncated = false;
    while (!done && !truncated) {
      std::error_code error;
      if (std::filesystem::file_size(dataFile, error) >= 65536 && !error) {
        UniqueHandle writer = OpenFile(source, GENERIC_WRITE);
        LARGE_INTEGER half = {};
        half.QuadPart = LONGLONG(contents.size() / 2);
        truncated = writer && SetFilePointerEx(writer.get(), half, nullptr, FILE_BEGIN) &&
                    SetEndOfFile(writer.get());
      }
    }
    quarantine.join();
    if (result.load() == KESLET_ERROR_SUCCESS) {
      const ReadBackDataFile stored = ReadDataFile(dataFile);
      ASSERT_EQ(stored.records.size(), 1u);
      ASSERT_TRUE(stored.records[0].contents == Bytes(contents.begin(), contents.end()))
          << "a quarantine that completed stored a short copy";
      for (const std::string& file : QuarantineContents()) std::filesystem::remove(QuarantineFolder() / file);
      continue;
    }
    ASSERT_TRUE(truncated);
    EXPECT_EQ(result.load(), KESLET_ERROR_CANNOT_READ_SOURCE);
    EXPECT_EQ(Logged(), QuarantineLines(source, {"[KESLET] KESLET_ERROR_CANNOT_READ_SOURCE"}));
    EXPECT_EQ(QuarantineContents(), std::vector<std::string>{});
    EXPECT_EQ(ReadWholeFile(m_dir.native(name)), contents.substr(0, contents.size() / 2));
    return;
  }
  FAIL() << "every quarantine ended before its source could be cut";
}

}  // namespace
}  // namespace keslet::testing
