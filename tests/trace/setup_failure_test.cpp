// When the default folder cannot be had: what the first logger and each
// failing pass of InitDefaultLogPath say, and bare names used as given. The
// flag never goes back to false, so in this process no pass may succeed:
// the passes that succeed in spite of a failure run in child processes.
//
// Windows always has its common application-data folder, and Wine cannot be
// made to refuse these calls: the failures are arranged on the stand-in.
#include "tests/trace/trace_test_support.h"

#ifndef _WIN32
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/posix/faults.h"
#endif

namespace {

using keslet::WideString;
using namespace keslet::testing;

using Texts = std::vector<std::string>;

const std::string kPrefix = "ZRUtils:ZRDebug:InitDefaultLogPath: ";

// "DTRACEOLD" of another type than REG_DWORD is not taken; on Linux the
// prefix's ProgramData is a file, so that the folder cannot be had.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new FirstLoggerEnvironment([](TestMachine& machine) {
      machine.SetString(kSettingsKey, "DTRACEOLD", "1");
#ifndef _WIN32
      WriteWholeFile(machine.prefix() / "ProgramData", "not a folder");
#endif
    }));

TEST(SetupFailure, DtraceoldOfAnotherTypeKeepsOneOldLog) {
  TempDir dir;
  WriteWholeFile(dir.native("trace.log"), "\xEF\xBB\xBF" + std::string(1048577, 'x'));
  {
    CZRDebug logger(1);
    logger.SetSilentMode(1);
    logger.SetMaxFileSize(1);
    logger.SetOutputFile(dir.windows("trace.log").c_str());
    logger.Trace(TEXT("after"));
  }
  EXPECT_EQ(std::filesystem::file_size(dir.native("trace.log.old")), 1048580u);
  EXPECT_EQ(TextsOf(ReadLog(dir.native("trace.log"))), Texts{"after"});
}

#ifdef _WIN32

TEST(SetupFailure, IsArrangedOnTheStandInOnly) {
  GTEST_SKIP() << "Windows always has its common application-data folder";
}

#else

namespace faults = keslet::posix::faults;

TEST(SetupFailure, TheFirstLoggerSaysTheFolderIsNotReady) {
  EXPECT_EQ(FirstLoggerEnvironment::SetupOutput(),
            kPrefix + "CommonAppData folder get failed.\n" +
                "ZRUtils:ZRDebug:SetOutputFile: Default log path not initialized.\n");
  EXPECT_FALSE(CZRDebug::sm_bDefaultDirectoryInitialized);
}

TEST(SetupFailure, ABareNameIsThenRelativeToTheWorkingDirectory) {
  TempDir dir;
  std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.native());
  {
    CZRDebug logger(0);
    logger.SetFileMode(1);
    logger.SetSilentMode(1);
    logger.SetOutputFile(TEXT("trace.log"));
    logger.Trace(TEXT("here"));
  }
  std::filesystem::current_path(saved);
  EXPECT_EQ(TextsOf(ReadLog(dir.native("trace.log"))), Texts{"here"});
}

// A machine of its own for one pass, with its common application-data
// folder's Windows path `length` characters long (0: as it comes).
class PassMachine {
 public:
  explicit PassMachine(size_t length = 0) {
    std::filesystem::path prefix = m_machine.prefix();
    std::string common = ToUtf8(WindowsPathOf(prefix / "ProgramData"));
    if (length > common.size()) {
      // One folder in between whose name makes up the length.
      prefix /= std::string(length - common.size() - 1, 'p');
      setenv("KESLET_PREFIX", prefix.c_str(), 1);  // the TestMachine puts its own back
    }
    m_programData = prefix / "ProgramData";
    std::filesystem::create_directories(m_programData);
  }
  const std::filesystem::path& programData() const { return m_programData; }

 private:
  TestMachine m_machine;
  std::filesystem::path m_programData;
};

std::string FailingPass() {
  DebugOutputCapture debug;
  EXPECT_FALSE(CZRDebug::InitDefaultLogPath());
  EXPECT_FALSE(CZRDebug::sm_bDefaultDirectoryInitialized);
  return debug.Text();
}

TEST(SetupFailure, PathsThatDoNotFitMaxPath) {
  {
    PassMachine machine(251);  // "\Corvane\" makes 260 with the terminator
    EXPECT_EQ(FailingPass(), kPrefix + "Path exceeds MAX_PATH(1).\n");
  }
  {
    PassMachine machine(244);  // "DTrace\" makes 260
    EXPECT_EQ(FailingPass(), kPrefix + "Path exceeds MAX_PATH(2).\n");
    EXPECT_TRUE(std::filesystem::is_directory(machine.programData() / "Corvane"));
  }
  {
    PassMachine machine(243);  // fits: this pass would succeed
    std::string common = ToUtf8(WindowsPathOf(machine.programData()));
    EXPECT_EQ(common.size() + 16, 259u) << common;
  }
}

TEST(SetupFailure, FoldersThatCannotBeMade) {
  {
    PassMachine machine;
    faults::ScopedFaults arranged;
    faults::FailCall("CreateDirectoryW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(FailingPass(), kPrefix + "Failed to create ZR directory.\n");
  }
  {
    PassMachine machine;
    WriteWholeFile(machine.programData() / "Corvane", "a file in the way");
    EXPECT_EQ(FailingPass(), kPrefix + "Failed to create Logs directory.\n");
  }
}

TEST(SetupFailure, VersionAndModuleFailuresFailThePassAfterTheFolderIsMade) {
  struct {
    const char* function;
    std::string message;
  } const cases[] = {
      {"GetVersionExW", "Failed getting version info.\n"},
      {"LoadLibraryW", "Failed loading advapi32.dll\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    PassMachine machine;
    faults::ScopedFaults arranged;
    faults::FailCall(c.function, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(FailingPass(), kPrefix + c.message);
    EXPECT_TRUE(std::filesystem::is_directory(machine.programData() / "Corvane" / "DTrace"));
  }
}

// In a child process: a pass that succeeds, its messages on stderr, and the
// child's exit code telling whether the DTrace folder has the Users entry.
void PassInAChild(const char* function, DWORD error, bool secondPass) {
  PassMachine machine;
  setenv("KESLET_DEBUG_OUTPUT", "stderr", 1);
  faults::FailCall(function, error);
  bool passed = CZRDebug::InitDefaultLogPath();
  if (secondPass) passed = CZRDebug::InitDefaultLogPath();
  std::filesystem::path folder = machine.programData() / "Corvane" / "DTrace";
  char entries[512] = {};
  bool hasDefaultAcl = getxattr(folder.c_str(), "system.posix_acl_default", entries, sizeof entries) > 0;
  _exit(!passed ? 1 : hasDefaultAcl ? 2 : 0);
}

TEST(SetupFailureDeathTest, AccessListFailuresLeaveTheFolderAsItIs) {
  struct {
    const char* function;
    DWORD error;
    std::string message;
  } const cases[] = {
      {"GetProcAddress", ERROR_PROC_NOT_FOUND, "Invalid advapi32.dll\n"},
      {"SetEntriesInAclW", ERROR_NONE_MAPPED, "Failed to set entry in ACL\n"},
      {"SetNamedSecurityInfoW", ERROR_ACCESS_DENIED, "Failed to set named security info\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_EXIT(PassInAChild(c.function, c.error, false), ::testing::ExitedWithCode(0),
                "^" + kPrefix + c.message + "$");
  }
}

TEST(SetupFailureDeathTest, TheNextPassFindsTheFolderAndSetsNoAccessList) {
  EXPECT_EXIT(PassInAChild("GetVersionExW", ERROR_INVALID_PARAMETER, true),
              ::testing::ExitedWithCode(0), "^" + kPrefix + "Failed getting version info.\n$");
}

#endif

}  // namespace
