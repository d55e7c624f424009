// Where SetOutputFile sends the records: a bare name into the default
// folder, a name with a backslash as given, null nowhere.
#include "tests/trace/trace_test_support.h"

#include <random>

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

}  // namespace
