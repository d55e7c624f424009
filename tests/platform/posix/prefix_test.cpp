// Where the emulated machine's state lives, from the environment of each call.
#include "platform/posix/prefix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"
#include "tests/support/user_process.h"

namespace {

using keslet::UniqueHandle;
using keslet::posix::PrefixDirectory;
using keslet::posix::PrefixPath;
using namespace keslet::testing;

// Sets or unsets one variable for a test and puts back what was there.
class ScopedEnv {
 public:
  // A null value unsets the variable while "" sets it to the empty string, and the tests treat
  // these as different cases. The old text is copied before the change because the pointer from
  // getenv may not survive a later setenv or unsetenv.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* saved = getenv(name)) m_saved = saved;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // An empty m_saved means the variable was unset before, so it is unset again. A variable that
  // was set but empty is saved as "" and comes back as "".
  ~ScopedEnv() {
    if (m_saved) {
      setenv(m_name, m_saved->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }

 private:
  // Kept as a pointer without a copy, so the name must outlive this object. The callers pass
  // string literals.
  const char* m_name;
  std::optional<std::string> m_saved;
};

TEST(Prefix, ChosenFromTheEnvironmentInOrder) {
  struct Case {
    const char* prefix;
    const char* dataHome;
    const char* home;
    const char* expected;
  };
  // KESLET_PREFIX is taken as it stands, while XDG_DATA_HOME gets "/keslet" added and HOME gets
  // "/.local/share/keslet". An empty variable counts as unset: with "" and "/data" the answer is
  // "/data/keslet".
  const Case cases[] = {
      {"/srv/machine", "/data", "/home/u", "/srv/machine"},
      {nullptr, "/data", "/home/u", "/data/keslet"},
      {"", "/data", "/home/u", "/data/keslet"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/keslet"},
      {nullptr, "", "/home/u", "/home/u/.local/share/keslet"},
      // The base directory rules ignore a relative XDG_DATA_HOME.
      {nullptr, "relative/data", "/home/u", "/home/u/.local/share/keslet"},
  };
  for (const Case& c : cases) {
    // These three go out of scope at the end of the pass, so a variable that one case sets does
    // not reach the next.
    ScopedEnv prefix("KESLET_PREFIX", c.prefix);
    ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(PrefixDirectory(), c.expected)
        << "KESLET_PREFIX=" << (c.prefix ? c.prefix : "(unset)")
        << " XDG_DATA_HOME=" << (c.dataHome ? c.dataHome : "(unset)");
  }
}

TEST(Prefix, WithoutHomeUsesTheUserDatabase) {
  ScopedEnv prefix("KESLET_PREFIX", nullptr);
  ScopedEnv dataHome("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  std::string directory = PrefixDirectory();
  // The home folder depends on the account that runs the test, so the check looks for the fixed
  // part of the path and prints the rest on failure.
  EXPECT_NE(directory.find("/.local/share/keslet"), std::string::npos) << directory;
}

TEST(Prefix, ReadAtEveryCall) {
  ScopedEnv prefix("KESLET_PREFIX", "/first");
  EXPECT_EQ(PrefixPath("registry.reg"), "/first/registry.reg");
  // A plain setenv is enough here, since the ScopedEnv above still puts back what it saved at its
  // start. The trailing slash must not show up doubled in the joined path.
  setenv("KESLET_PREFIX", "/second/", 1);
  EXPECT_EQ(PrefixPath("registry.reg"), "/second/registry.reg");
  EXPECT_EQ(PrefixPath("ProgramData"), "/second/ProgramData");
}

// ---- the first call that needs a piece of a fresh prefix -------------------

struct stat StatusOf(const std::filesystem::path& path) {
  // Zeroed because a failed stat does not end the function: EXPECT_EQ records the failure and the
  // caller gets a mode and owner of 0.
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

struct FirstCall {
  const char* name;
  // Returns whether the call succeeded. On failure the tests print GetLastError, so the function
  // must do nothing after the call that could change it.
  std::function<bool(const TempDir& files)> run;
  const char* piece;  // what it makes in the prefix
  // The whole st_mode, file type included, so that a folder in the place of a file fails the
  // comparison too.
  mode_t pieceMode;
};

// To cover another call that creates state, add a row here: both tests below loop over this table.
// doomed.txt is named but not created, because these tests look at the list that the call writes
// and not at a deletion.
const FirstCall kFirstCalls[] = {
    {"SHGetFolderPathW",
     [](const TempDir&) {
       WCHAR path[MAX_PATH];
       return SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                               path) == S_OK;
     },
     "ProgramData", S_IFDIR | 0700},
    {"MoveFileExW, delayed deletion",
     [](const TempDir& files) {
       return MoveFileExW(files.windows("doomed.txt").c_str(), nullptr,
                          MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
     },
     "pending-deletes", S_IFREG | 0600},
};

// The prefix two levels below the test machine's, so that the call makes a
// folder above the prefix too.
std::filesystem::path FreshPrefix(const TestMachine& machine) {
  // Neither folder is created here. The call under test has to make "above", "prefix" and its own
  // piece.
  const std::filesystem::path prefix = machine.prefix() / "above" / "prefix";
  setenv("KESLET_PREFIX", prefix.c_str(), 1);  // the TestMachine puts its own back
  return prefix;
}

TEST(FreshPrefix, EveryFirstCallMakesItOnlyForItsOwner) {
  for (const FirstCall& call : kFirstCalls) {
    SCOPED_TRACE(call.name);
    // A new machine for each row, so that a folder made by the first call cannot hide that the
    // second one fails to make it.
    TestMachine machine;
    TempDir files;
    const std::filesystem::path prefix = FreshPrefix(machine);
    ASSERT_TRUE(call.run(files)) << GetLastError();
    // Equality with the full mode also catches bits that are too many, for example 0755 in place
    // of 0700.
    EXPECT_EQ(StatusOf(machine.prefix() / "above").st_mode, S_IFDIR | 0700u);
    EXPECT_EQ(StatusOf(prefix).st_mode, S_IFDIR | 0700u);
    EXPECT_EQ(StatusOf(prefix / call.piece).st_mode, call.pieceMode);
  }
}

// The prefix is the machine's: a thread that acts as a user makes it as the
// process, or the user would own the machine's state.
TEST(FreshPrefix, AnImpersonatingThreadMakesItAsTheProcess) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to impersonate another user";
  // Started once and kept until the end of the test, because each worker opens this process by its
  // pid to get the user's token.
  auto user = UserProcess::Start(kNobodyUid, kNobodyGid, {kNobodyGid});
  ASSERT_TRUE(user.has_value());
  for (const FirstCall& call : kFirstCalls) {
    SCOPED_TRACE(call.name);
    TestMachine machine;
    TempDir files;
    const std::filesystem::path prefix = FreshPrefix(machine);
    // Impersonation belongs to a thread. The worker takes on the user and the main thread keeps
    // the identity of the process for the checks after the join.
    std::thread worker([&] {
      UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE,
                                       static_cast<DWORD>(user->pid())));
      UniqueHandle token;
      // An ASSERT inside the lambda leaves the lambda and not the test, so the main thread still
      // joins and makes its checks.
      ASSERT_TRUE(OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE,
                                   token.receive()));
      ASSERT_TRUE(ImpersonateLoggedOnUser(token.get())) << GetLastError();
      // The result and its error are stored before RevertToSelf, which could overwrite the last
      // error, and are judged after it, when the thread is the process again.
      const bool ran = call.run(files);
      const DWORD error = GetLastError();
      ASSERT_TRUE(RevertToSelf());
      EXPECT_TRUE(ran) << error;
    });
    worker.join();
    for (const std::filesystem::path& made :
         {machine.prefix() / "above", prefix, prefix / call.piece}) {
      // The test runs as root here, so a piece made under the impersonated user would show that
      // user's id in place of geteuid().
      EXPECT_EQ(StatusOf(made).st_uid, geteuid()) << made;
    }
  }
}

}  // namespace
