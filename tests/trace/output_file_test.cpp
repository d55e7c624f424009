// Where SetOutputFile sends the records: a bare name into the default
// folder, a name with a backslash as given, null nowhere.
#include "tests/trace/trace_test_support.h"

#include <random>

#ifndef _WIN32
#include <unistd.h>

#include "tests/support/user_process.h"
#endif

namespace {

using keslet::WideString;
using namespace keslet::testing;

using Texts = std::vector<std::string>;

const std::string kTooLong = "ZRUtils:ZRDebug:SetOutputFile: Path exceeds MAX_PATH.\n";

// A name of its own of `length` characters in the default folder, which
// under Wine every run shares; the file goes when the test ends.
class DefaultFolderFile {
 public:
  explicit DefaultFolderFile(size_t length = 0) {
    std::random_device random;
    std::string name = "keslet-test-" + std::to_string(random()) + ".log";
    if (length > name.size()) name.insert(0, length - name.size(), 'n');
    m_name = FromUtf8(name);
  }
  DefaultFolderFile(const DefaultFolderFile&) = delete;
  DefaultFolderFile& operator=(const DefaultFolderFile&) = delete;
  ~DefaultFolderFile() { DeleteFileW(path().c_str()); }

  const WideString& name() const { return m_name; }
  WideString path() const { return CZRDebug::sm_szDefaultOutputPath + m_name; }

 private:
  WideString m_name;
};

void TraceTo(const WCHAR* file, const WCHAR* text) {
  CZRDebug logger(0);
  logger.SetFileMode(1);
  logger.SetSilentMode(1);
  logger.SetOutputFile(file);
  logger.Trace(text);
}

size_t DefaultFolderLength() { return WideString(CZRDebug::sm_szDefaultOutputPath).size(); }

TEST(OutputFile, ABareNameGoesIntoTheDefaultFolder) {
  ASSERT_TRUE(CZRDebug::sm_bDefaultDirectoryInitialized);
  DefaultFolderFile file;
  TraceTo(file.name().c_str(), TEXT("in the default folder"));
  EXPECT_EQ(TextsOf(ReadLog(NativePathOf(file.path()))), Texts{"in the default folder"});
}

TEST(OutputFile, ANameWithABackslashIsTakenAsGiven) {
  TempDir dir;
  TraceTo(dir.windows("trace.log").c_str(), TEXT("where it was told"));
  EXPECT_EQ(TextsOf(ReadLog(dir.native("trace.log"))), Texts{"where it was told"});
}

TEST(OutputFile, NullStopsTheFileButNotTheDebugger) {
  TempDir dir;
  DebugOutputCapture debug;
  {
    CZRDebug logger(1);
    logger.SetSilentMode(1);
    logger.SetOutputFile(dir.windows("trace.log").c_str());
    logger.Trace(TEXT("one"));
    logger.SetOutputFile(nullptr);
    logger.Trace(TEXT("two"));
  }
  EXPECT_EQ(TextsOf(ReadLog(dir.native("trace.log"))), Texts{"one"});
  EXPECT_EQ(debug.Text(), "one\ntwo\n");
}

TEST(OutputFile, InTheDefaultFolderUpTo260Characters) {
  DebugOutputCapture debug;
  DefaultFolderFile file(MAX_PATH - DefaultFolderLength());
  ASSERT_EQ(file.path().size(), static_cast<size_t>(MAX_PATH));
  TraceTo(file.name().c_str(), TEXT("just fits"));
  EXPECT_EQ(debug.Text(), "");
  EXPECT_EQ(TextsOf(ReadLog(NativePathOf(file.path()))), Texts{"just fits"});
}

TEST(OutputFile, PastThatTheBareNameIsTakenAsGiven) {
  TempDir dir;
  ScopedWorkingDirectory here(dir.native());
  DebugOutputCapture debug;
  DefaultFolderFile file(MAX_PATH + 1 - DefaultFolderLength());
  TraceTo(file.name().c_str(), TEXT("in the working directory"));
  EXPECT_EQ(debug.Text(), kTooLong);
  EXPECT_EQ(TextsOf(ReadLog(dir.native(ToUtf8(file.name())))), Texts{"in the working directory"});
  EXPECT_EQ(GetFileAttributesW(file.path().c_str()), INVALID_FILE_ATTRIBUTES);
}

// The default folder is writable by every user: one of them may put a link
// to a folder of the host's in the place of a folder below it.
TEST(OutputFile, NotThroughALinkThatAUserPlantedAtAFolderBelowTheDefaultFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "another user's symbolic link is made on Linux only";
#else
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give a link to another user";
  TempDir hostFolder;
  const std::filesystem::path sub = NativePathOf(CZRDebug::sm_szDefaultOutputPath) / "keslet-sub";
  struct RemovedAtTheEnd {
    std::filesystem::path path;
    ~RemovedAtTheEnd() { std::filesystem::remove_all(path); }
  } cleanup{sub};
  std::filesystem::create_directory_symlink(hostFolder.native(), sub);
  ASSERT_EQ(lchown(sub.c_str(), kNobodyUid, kNobodyGid), 0);
  const WideString log = WideString(CZRDebug::sm_szDefaultOutputPath) + TEXT("keslet-sub\\x.log");
  DebugOutputCapture debug;
  {
    CZRDebug logger(1);
    logger.SetSilentMode(1);
    logger.SetOutputFile(log.c_str());
    logger.Trace(TEXT("not through the link"));
  }
  std::filesystem::remove(sub);
  EXPECT_TRUE(std::filesystem::is_empty(hostFolder.native()));
  EXPECT_EQ(debug.Text(), "not through the link\n");

  // The same folder as a folder of its own takes the record.
  std::filesystem::create_directory(sub);
  TraceTo(log.c_str(), TEXT("into the folder"));
  EXPECT_EQ(TextsOf(ReadLog(sub / "x.log")), Texts{"into the folder"});
#endif
}

}  // namespace
