// Memory that runs out at any allocation of a stand-in call: the Nth
// allocation of the calling thread fails, for N = 1, 2, ... until the call
// gets through (tests/support/failing_allocations.h). A call that fails then
// ends in its failure value with ERROR_NOT_ENOUGH_MEMORY (as the last error;
// the registry and access-list calls return it; the C run-time's also set
// ENOMEM), never in an exception, and leaves everything as it was: the files
// with their contents and attributes, the prefix, the calling thread's
// identity, and not one handle, descriptor, share entry or registry key
// more. This executable replaces the global operator new, so it holds these
// tests alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/owners.h"
#include "platform/posix/handles.h"
#include "platform/posix/registry.h"
#include "platform/posix/share_modes.h"
#include "platform/win32.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/file_helpers.h"
#include "tests/support/case_names.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"
#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

namespace posix = keslet::posix;

constexpr DWORD kNoError = 0xdeadbeef;
constexpr char kKeptContents[] = "contents that a failed call must leave";
constexpr char kQuarantineKey[] = "SOFTWARE\\Corvane\\Corvane Quarantine";
const WCHAR* const kQuarantineKeyW = TEXT("SOFTWARE\\Corvane\\Corvane Quarantine");

// What a failed call must leave as it was: each file below the test's folder
// and the prefix (kind, mode, contents, extended attributes, which hold the
// access list), the calling thread's identity, and the count of open
// descriptors, handles, share entries and registry keys.
struct State {
  std::map<std::string, std::string> files;
  std::string thread;
  size_t descriptors = 0;
  size_t handles = 0;
  size_t shares = 0;
  size_t keys = 0;
  bool operator==(const State&) const = default;
};

void PrintTo(const State& state, std::ostream* os) {
  for (const auto& [path, description] : state.files) *os << "\n  " << path << ": " << description;
  *os << "\n  thread: " << state.thread << "\n  descriptors " << state.descriptors << ", handles "
      << state.handles << ", share entries " << state.shares << ", keys " << state.keys;
}

std::string DescribeFile(const std::filesystem::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return "gone";
  std::string text = "mode " + std::to_string(status.st_mode);
  if (S_ISREG(status.st_mode)) text += ", contents \"" + ReadWholeFile(path) + "\"";
  char names[4096];
  const ssize_t size = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t length = lgetxattr(path.c_str(), names + at, value, sizeof value);
    text += std::string(", ") + (names + at) + "=" +
            std::string(value, static_cast<size_t>(length > 0 ? length : 0));
  }
  return text;
}

// The lines of /proc/thread-self/status that make the thread's identity:
// its user and group ids (the file-system ones among them), groups and
// capabilities.
std::string ThreadIdentityText() {
  std::ifstream status("/proc/thread-self/status");
  std::string line, identity;
  while (std::getline(status, line)) {
    for (const char* field : {"Uid:", "Gid:", "Groups:", "CapEff:", "CapPrm:"}) {
      if (line.rfind(field, 0) == 0) identity += line + "; ";
    }
  }
  return identity;
}

// The result of one attempt, read at once after the call: the Win32 error
// that it reports in its own way.
struct Outcome {
  bool succeeded;
  DWORD error;

  // The last error.
  static Outcome Of(bool succeeded) { return {succeeded, GetLastError()}; }
  // The error the call returns.
  static Outcome OfStatus(DWORD status) { return {status == ERROR_SUCCESS, status}; }
  // errno, as a C run-time call reports a failure; ENOMEM stands for
  // ERROR_NOT_ENOUGH_MEMORY.
  static Outcome OfCrt(bool succeeded) {
    return {succeeded, errno == ENOMEM ? static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)
                                       : static_cast<DWORD>(kNoError)};
  }
};

// What a case works on: the files every attempt starts from, as the library
// names them.
struct Scene {
  WideString kept;    // a file with contents and a user.* attribute
  WideString fresh;   // a name nothing has
  WideString folder;  // an empty folder
};

// A case's preparation makes what its call needs beyond the scene (the
// handle a call takes, a token, an access list), outside the failing
// allocations, and gives the call. What the call opens is owned by the call
// and goes with it after the check.
using Call = std::function<Outcome()>;
struct Case {
  const char* name;
  std::function<Call(const Scene&)> prepare;
  bool needsRoot = false;  // it acts as another user
};
constexpr bool kNeedsRoot = true;
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct StreamOwner {
  FILE* stream = nullptr;
  ~StreamOwner() {
    if (stream != nullptr) fclose(stream);
  }
};

Call OpenCall(const WideString& path, DWORD access, DWORD disposition, DWORD flags = 0) {
  auto handle = std::make_shared<UniqueHandle>();
  return [=] {
    handle->reset(
        CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr));
    return Outcome::Of(handle->valid());
  };
}

// The token of a process that runs as nobody, and the process.
struct NobodyToken {
  std::optional<UserProcess> process = UserProcess::Start(kNobodyUid, kNobodyGid, {kNobodyGid});
  UniqueHandle token;
  NobodyToken() {
    if (!process) return;
    UniqueHandle handle(
        OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(process->pid())));
    if (handle) OpenProcessToken(handle.get(), TOKEN_QUERY | TOKEN_DUPLICATE, token.receive());
  }
};

// Users given the read right on the scene's folder and what is made in it.
std::shared_ptr<UniqueLocalMemory> UsersReadAccessList() {
  static WCHAR users[] = TEXT("Users");
  EXPLICIT_ACCESS_W access{};
  BuildExplicitAccessWithNameW(&access, users, GENERIC_READ, SET_ACCESS,
                               OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  PACL acl = nullptr;
  const DWORD error = SetEntriesInAclW(1, &access, nullptr, &acl);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
  return std::make_shared<UniqueLocalMemory>(acl);
}

const Case kCases[] = {
    {"CreateFileW making a file",
     [](const Scene& s) { return OpenCall(s.fresh, GENERIC_WRITE, CREATE_NEW); }},
    {"CreateFileW replacing a file",
     [](const Scene& s) { return OpenCall(s.kept, GENERIC_WRITE, CREATE_ALWAYS); }},
    {"CreateFileW emptying a file",
     [](const Scene& s) { return OpenCall(s.kept, GENERIC_WRITE, TRUNCATE_EXISTING); }},
    {"CreateFileW opening a folder",
     [](const Scene& s) {
       return OpenCall(s.folder, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
     }},
    {"GetFileAttributesW",
     [](const Scene& s) -> Call {
       return [=] {
         return Outcome::Of(GetFileAttributesW(s.kept.c_str()) != INVALID_FILE_ATTRIBUTES);
       };
     }},
    {"MoveFileExW renaming through to the disk",
     [](const Scene& s) -> Call {
       return [=] {
         return Outcome::Of(MoveFileExW(s.kept.c_str(), s.fresh.c_str(), MOVEFILE_WRITE_THROUGH));
       };
     }},
    {"MoveFileExW deleting at restart",
     [](const Scene& s) -> Call {
       return [=] {
         return Outcome::Of(MoveFileExW(s.kept.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
       };
     }},
    {"DeleteFileW",
     [](const Scene& s) -> Call {
       return [=] { return Outcome::Of(DeleteFileW(s.kept.c_str())); };
     }},
    {"CreateDirectoryW",
     [](const Scene& s) -> Call {
       return [=] { return Outcome::Of(CreateDirectoryW(s.fresh.c_str(), nullptr)); };
     }},
    {"BackupRead of a file's streams",
     [](const Scene& s) -> Call {
       auto file = std::make_shared<UniqueHandle>(CreateFileW(
           s.kept.c_str(), GENERIC_READ | READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
       EXPECT_TRUE(file->valid());
       // The walk is ended, whatever became of it, before the file closes.
       struct Walk {
         std::shared_ptr<UniqueHandle> file;
         LPVOID context = nullptr;
         ~Walk() {
           DWORD none = 0;
           BackupRead(file->get(), nullptr, 0, &none, TRUE, FALSE, &context);
         }
       };
       auto walk = std::make_shared<Walk>();
       walk->file = file;
       return [=] {
         BYTE buffer[4096];
         for (;;) {
           DWORD read = 0;
           if (!BackupRead(file->get(), buffer, sizeof buffer, &read, FALSE, TRUE,
                           &walk->context)) {
             return Outcome::Of(false);
           }
           if (read == 0) return Outcome::Of(true);
         }
       };
     }},
    {"RegOpenKeyExW",
     [](const Scene&) -> Call {
       auto key = std::make_shared<UniqueRegKey>();
       return [=] {
         return Outcome::OfStatus(
             RegOpenKeyExW(HKEY_LOCAL_MACHINE, kQuarantineKeyW, 0, KEY_READ, key->receive()));
       };
     }},
    {"RegQueryValueExW",
     [](const Scene&) -> Call {
       auto key = std::make_shared<UniqueRegKey>();
       EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kQuarantineKeyW, 0, KEY_READ, key->receive()),
                 ERROR_SUCCESS);
       return [=] {
         BYTE data[512];
         DWORD size = sizeof data;
         return Outcome::OfStatus(
             RegQueryValueExW(key->get(), TEXT("QuarantineFolder"), nullptr, nullptr, data, &size));
       };
     }},
    {"SetEntriesInAclW",
     [](const Scene&) -> Call {
       auto acl = std::make_shared<UniqueLocalMemory>();
       return [=] {
         static WCHAR users[] = TEXT("Users");
         EXPLICIT_ACCESS_W access{};
         BuildExplicitAccessWithNameW(&access, users, GENERIC_READ, SET_ACCESS, 0);
         PACL made = nullptr;
         const DWORD status = SetEntriesInAclW(1, &access, nullptr, &made);
         acl->reset(made);
         return Outcome::OfStatus(status);
       };
     }},
    {"SetNamedSecurityInfoW on a folder",
     [](const Scene& s) -> Call {
       std::shared_ptr<UniqueLocalMemory> acl = UsersReadAccessList();
       auto folder = std::make_shared<WideString>(s.folder);
       return [=] {
         return Outcome::OfStatus(SetNamedSecurityInfoW(folder->data(), SE_FILE_OBJECT,
                                                        DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                                        static_cast<PACL>(acl->get()), nullptr));
       };
     }},
    {"SHGetFolderPathW making the common application data folder",
     [](const Scene&) -> Call {
       return [] {
         WCHAR path[MAX_PATH];
         const HRESULT result =
             SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
         // The error of an HRESULT of the Win32 facility is its low word.
         return Outcome{SUCCEEDED(result), static_cast<DWORD>(result) & 0xFFFF};
       };
     }},
    {"OpenProcessToken",
     [](const Scene&) -> Call {
       auto token = std::make_shared<UniqueHandle>();
       return [=] {
         return Outcome::Of(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token->receive()));
       };
     }},
    {"ImpersonateLoggedOnUser",
     [](const Scene&) -> Call {
       auto nobody = std::make_shared<NobodyToken>();
       EXPECT_TRUE(nobody->token.valid());
       // An impersonation that took is ended before the thread is looked at again.
       struct Reverting {
         bool impersonates = false;
         ~Reverting() {
           if (impersonates) {
             EXPECT_TRUE(RevertToSelf());
           }
         }
       };
       auto reverting = std::make_shared<Reverting>();
       return [=] {
         reverting->impersonates = ImpersonateLoggedOnUser(nobody->token.get()) != FALSE;
         return Outcome::Of(reverting->impersonates);
       };
     },
     kNeedsRoot},
    {"WideCharToMultiByte",
     [](const Scene&) -> Call {
       return [] {
         char text[64];
         return Outcome::Of(WideCharToMultiByte(CP_UTF8, 0, TEXT("Grüße aus dem Speicher"), -1,
                                                text, sizeof text, nullptr, nullptr) != 0);
       };
     }},
    {"_wfsopen making a log",
     [](const Scene& s) -> Call {
       auto stream = std::make_shared<StreamOwner>();
       return [=] {
         stream->stream = _wfsopen(s.fresh.c_str(), TEXT("at+, ccs=UTF-8"), _SH_DENYWR);
         return Outcome::OfCrt(stream->stream != nullptr);
       };
     }},
    {"fputws",
     [](const Scene& s) -> Call {
       auto stream = std::make_shared<StreamOwner>();
       stream->stream = _wfsopen(s.fresh.c_str(), TEXT("at+, ccs=UTF-8"), _SH_DENYWR);
       EXPECT_NE(stream->stream, nullptr);
       return [=] {
         // The stream writes what it took when it is flushed.
         return Outcome::OfCrt(fputws(TEXT("a line of the log\n"), stream->stream) == 0 &&
                               fflush(stream->stream) == 0);
       };
     }},
};

class AllocationFailureTest : public ::testing::TestWithParam<Case> {
 protected:
  AllocationFailureTest() {
    m_machine.SetString(kQuarantineKey, "QuarantineFolder", "Z:\\var\\lib\\keslet\\quarantine");
  }

  // The files every attempt starts from, made natively.
  void ResetScene() {
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.native())) {
      std::filesystem::remove_all(entry.path());
    }
    for (const auto& entry : std::filesystem::directory_iterator(m_machine.prefix())) {
      if (entry.path() != m_machine.registryFile()) std::filesystem::remove_all(entry.path());
    }
    WriteWholeFile(m_dir.native("kept.bin"), kKeptContents);
    ASSERT_EQ(setxattr(m_dir.native("kept.bin").c_str(), "user.note", "kept", 4, 0), 0);
    std::filesystem::create_directory(m_dir.native("folder"));
  }

  State Snapshot() const {
    State state;
    for (const std::filesystem::path& root : {m_dir.native(), m_machine.prefix()}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        state.files[entry.path().string()] = DescribeFile(entry.path());
      }
    }
    state.thread = ThreadIdentityText();
    state.descriptors = OpenDescriptors();
    state.handles = posix::OpenHandleCount();
    state.shares = posix::SharedFileCount();
    state.keys = posix::OpenRegistryKeyCount();
    return state;
  }

  TestMachine m_machine;
  TempDir m_dir;
  const Scene m_scene{m_dir.windows("kept.bin"), m_dir.windows("fresh.bin"),
                      m_dir.windows("folder")};
};

TEST_P(AllocationFailureTest, EachFailedAllocationEndsInTheFailureValueAndChangesNothing) {
  const Case& tested = GetParam();
  if (tested.needsRoot && !RunningAsRoot()) GTEST_SKIP() << "needs root to act as another user";
  // Once with memory to spare, so that what the stand-in keeps between calls
  // (registry.reg parsed, the drives) is there: every attempt below then
  // allocates the same, and the last ones are reached too.
  ResetScene();
  ASSERT_TRUE(tested.prepare(m_scene)().succeeded);
  long attempts = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 10000) << "the call never got through";
    ResetScene();
    Call call = tested.prepare(m_scene);
    const State before = Snapshot();
    SetLastError(kNoError);
    errno = 0;
    FailAllocation(n);
    const Outcome outcome = call();
    const bool reached = AllocationsSinceArranged() >= n;
    FailAllocation(0);
    ++attempts;
    if (outcome.succeeded) {
      if (!reached) break;
      continue;  // a failure the call got over
    }
    EXPECT_TRUE(reached) << "allocation " << n << ": failed with " << outcome.error
                         << " though memory never ran out";
    EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) << "allocation " << n;
    EXPECT_EQ(Snapshot(), before) << "allocation " << n;
  }
  EXPECT_GT(attempts, 1) << "the call allocates nothing: it cannot show a failure";
}

INSTANTIATE_TEST_SUITE_P(StandInCalls, AllocationFailureTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
}  // namespace keslet::testing
