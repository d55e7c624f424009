// The stand-in's tokens, privileges and impersonation on real Linux
// identities: another user's process, a process without capabilities, and
// threads that must not see each other's identity.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/owners.h"
#include "platform/posix/impersonation.h"
#include "platform/posix/own_identity.h"
#include "platform/posix/privileges.h"
#include "platform/posix/tokens.h"
#include "platform/win32.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"
#include "tests/support/user_process.h"

namespace {

using keslet::UniqueHandle;
using keslet::posix::LookupHandle;
using keslet::posix::Privilege;
using keslet::posix::PrivilegeInForce;
using keslet::posix::TokenObject;
using keslet::testing::kNobodyGid;
using keslet::testing::kNobodyUid;
using keslet::testing::OtherThread;
using keslet::testing::RunInChildProcess;
using keslet::testing::UserProcess;

constexpr DWORD kSeed = 0xdeadbeef;
// Enough to impersonate with the token and to look at it, but without the right to adjust its
// privileges. Tests of adjustment ask for that right themselves.
constexpr DWORD kUserTokenAccess = TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. The
// do-while makes it a single statement that takes a semicolon.
#define SKIP_UNLESS_ROOT()                                                          \
  do {                                                                              \
    if (!keslet::testing::RunningAsRoot())                                          \
      GTEST_SKIP() << "needs root: its capabilities and another user";           \
  } while (false)

// A failed open is recorded as a test failure, but the function still returns, with an invalid
// handle. Tests that cannot go on without the token assert its validity again.
UniqueHandle TokenOfProcess(pid_t pid, DWORD access = kUserTokenAccess) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                   static_cast<DWORD>(pid)));
  UniqueHandle token;
  EXPECT_TRUE(process.valid());
  if (process) {
    EXPECT_TRUE(OpenProcessToken(process.get(), access, token.receive()));
  }
  return token;
}

// Passing the invalid id -1 changes nothing and returns the current file system id of the calling
// thread.
uid_t FsUid() { return static_cast<uid_t>(syscall(SYS_setfsuid, -1)); }

// Gives all capability sets of the calling thread as text, for comparing before and after and for
// failure messages.
std::string CapabilitiesText() {
  cap_t caps = cap_get_proc();
  char* text = cap_to_text(caps, nullptr);
  std::string result = text != nullptr ? text : "";
  cap_free(text);
  cap_free(caps);
  return result;
}

bool Effective(cap_value_t capability) {
  cap_t caps = cap_get_proc();
  // Starts as clear, so a query that fails reads as not effective.
  cap_flag_value_t value = CAP_CLEAR;
  cap_get_flag(caps, capability, CAP_EFFECTIVE, &value);
  cap_free(caps);
  return value == CAP_SET;
}

// If stat fails, the result stays zeroed and its owner looks like root. The failure recorded here
// is then the sign not to trust the checks that follow.
struct stat StatOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// The new file takes the calling thread's file system ids as its owner, which is what the
// impersonation tests read back. A failed ASSERT leaves only this helper; the calling test goes
// on.
void CreateFileNatively(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
  close(fd);
}

// TOKEN_PRIVILEGES has room for exactly one entry, so no larger buffer is needed.
TOKEN_PRIVILEGES OnePrivilege(Privilege privilege, DWORD attributes) {
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = keslet::posix::DefinitionOf(privilege).luid;
  privileges.Privileges[0].Attributes = attributes;
  return privileges;
}

// TRUE does not mean that the privilege changed; callers must also read GetLastError. The token
// handle closes before they can do so, so closing it has to leave the last error as the adjustment
// set it.
BOOL AdjustOwn(Privilege privilege, DWORD attributes) {
  UniqueHandle token;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.receive()));
  TOKEN_PRIVILEGES privileges = OnePrivilege(privilege, attributes);
  return AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
}

// ---- /proc status -------------------------------------------------------------

struct StatusCase {
  const char* what;
  const char* status;
  // When this is false, the parser must return nothing and the three expected values below are
  // ignored.
  bool valid;
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.what; }

class StatusIdentityTest : public ::testing::TestWithParam<StatusCase> {};

// Each id line of /proc status lists the real, effective, saved and file system id. The parser
// must take the second: "0 1000 0 1000" gives 1000.
TEST_P(StatusIdentityTest, TakesTheEffectiveIds) {
  const StatusCase& c = GetParam();
  auto identity = keslet::posix::ParseStatusIdentity(c.status);
  // Has to be an ASSERT, since the lines below dereference the result.
  ASSERT_EQ(identity.has_value(), c.valid);
  if (!c.valid) return;
  EXPECT_EQ(identity->uid, c.uid);
  EXPECT_EQ(identity->gid, c.gid);
  EXPECT_EQ(identity->groups, c.groups);
}

// In the first case, real and effective ids differ, so taking the wrong column fails. A Groups
// line without numbers is a valid empty list, but a missing line, an id line with three fields or
// a field that is no number rejects the whole text.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusIdentityTest,
    ::testing::Values(
        StatusCase{"Typical",
                   "Name:\tsleep\nUid:\t0\t1000\t0\t1000\nGid:\t0\t100\t0\t100\nGroups:\t100 27 \n",
                   true, 1000, 100, {100, 27}},
        StatusCase{"NoGroups", "Uid:\t5\t5\t5\t5\nGid:\t6\t6\t6\t6\nGroups:\t\n", true, 5, 6, {}},
        StatusCase{"GroupsMissing", "Uid:\t5\t5\t5\t5\nGid:\t6\t6\t6\t6\n", false, 0, 0, {}},
        StatusCase{"ShortUidLine", "Uid:\t5\t5\t5\nGid:\t6\t6\t6\t6\nGroups:\n", false, 0, 0, {}},
        StatusCase{"NotANumber", "Uid:\t5\tx\t5\t5\nGid:\t6\t6\t6\t6\nGroups:\n", false, 0, 0,
                   {}}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- processes and their tokens ----------------------------------------------

TEST(ProcessTokenPosixTest, AnotherProcessTokenIsItsEffectiveIdentity) {
  SKIP_UNLESS_ROOT();
  auto user = UserProcess::Start(kNobodyUid, kNobodyGid, {kNobodyGid, 100}, true);
  ASSERT_TRUE(user.has_value());
  UniqueHandle token = TokenOfProcess(user->pid());
  auto object = LookupHandle<TokenObject>(token.get());
  ASSERT_NE(object, nullptr);
  EXPECT_FALSE(object->ofThisProcess());
  EXPECT_EQ(object->identity().uid, kNobodyUid);
  EXPECT_EQ(object->identity().gid, kNobodyGid);
  // Linux keeps supplementary groups sorted, so 100 comes first although it was passed last.
  EXPECT_EQ(object->identity().groups, (std::vector<gid_t>{100, kNobodyGid}));
}

TEST(ProcessTokenPosixTest, ProcessIdsThatNameNoProcess) {
  SKIP_UNLESS_ROOT();
  // A thread's id is no process id, though /proc shows it.
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::thread thread([&] {
    // Publishes the id and then keeps the thread alive until the checks are done. If the thread
    // had ended, the open would fail for that reason and prove nothing about thread ids.
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    while (!done) std::this_thread::yield();
  });
  while (tid == 0) std::this_thread::yield();
  SetLastError(kSeed);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(tid.load())), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Must come before the join, as the thread spins until it sees this flag.
  done = true;
  thread.join();

  // A process that ended and was reaped.
  auto user = UserProcess::Start(getuid(), getgid(), {});
  ASSERT_TRUE(user.has_value());
  const pid_t pid = user->pid();
  // Opened while the process still runs, to show below that an open handle does not keep the
  // identity of an ended process available.
  UniqueHandle held(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  ASSERT_TRUE(held.valid());
  user->Stop();
  SetLastError(kSeed);
  // The same call succeeded above, so the failure can only come from the end of the process.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A handle opened before the end no longer yields a token.
  HANDLE token = nullptr;
  SetLastError(kSeed);
  EXPECT_FALSE(OpenProcessToken(held.get(), TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ProcessTokenPosixTest, AnUnprivilegedCallerCannotReadAnotherUsersProcess) {
  SKIP_UNLESS_ROOT();
  // Taken before the child starts, because getpid in the child would return the child's own id.
  const pid_t root = getpid();
  RunInChildProcess([root] {
    // The group ids go first: once the user id is no longer root, the process may not change them
    // to another group.
    ASSERT_EQ(setresgid(kNobodyGid, kNobodyGid, kNobodyGid), 0);
    ASSERT_EQ(setresuid(kNobodyUid, kNobodyUid, kNobodyUid), 0);
    SetLastError(kSeed);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                          static_cast<DWORD>(root)),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The limited right is granted where the fuller rights were denied, so the refusal depends on
    // the access asked for and not on the process alone.
    UniqueHandle limited(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(root)));
    EXPECT_TRUE(limited.valid());
  });
}

TEST(ProcessTokenPosixTest, AnotherProcessTokenCannotBeAdjusted) {
  SKIP_UNLESS_ROOT();
  auto user = UserProcess::Start(kNobodyUid, kNobodyGid);
  ASSERT_TRUE(user.has_value());
  // Opening with the adjust right succeeds. The refusal comes only from the adjustment itself,
  // since the capabilities of another process are not changed from here.
  UniqueHandle token = TokenOfProcess(user->pid(), TOKEN_ADJUST_PRIVILEGES);
  TOKEN_PRIVILEGES privileges = OnePrivilege(Privilege::Backup, SE_PRIVILEGE_ENABLED);
  SetLastError(kSeed);
  EXPECT_FALSE(AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(LookupPrivilegeValuePosixTest, ThisMachinesNameIsTheLocalSystem) {
  // The last byte stays zero because gethostname gets one byte less than the array holds, so even
  // a cut name is terminated.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const keslet::WideString name = keslet::testing::FromUtf8(host);
  // The system name may be given bare or with two leading backslashes; both forms must find the
  // local privilege.
  for (const keslet::WideString& system : {name, keslet::WideString(u"\\\\") + name}) {
    LUID luid{};
    SetLastError(kSeed);
    EXPECT_TRUE(LookupPrivilegeValueW(system.c_str(), SE_RESTORE_NAME, &luid));
    EXPECT_EQ(luid.LowPart, 18u);
  }
}

// ---- privileges and capabilities ---------------------------------------------

TEST(PrivilegesPosixTest, WithoutCapabilitiesEnablingIsThePartialSuccess) {
  // Runs in a child because dropped capabilities cannot be regained, and the later tests of this
  // process need them.
  RunInChildProcess([] {
    ASSERT_TRUE(keslet::testing::DropAllCapabilities());
    for (Privilege privilege : {Privilege::Backup, Privilege::Restore, Privilege::Impersonate}) {
      SetLastError(kSeed);
      // Enabling without the capability is no failure: the call returns TRUE, and only
      // ERROR_NOT_ALL_ASSIGNED tells that nothing was enabled.
      EXPECT_TRUE(AdjustOwn(privilege, SE_PRIVILEGE_ENABLED));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
      EXPECT_FALSE(PrivilegeInForce(privilege));
    }
  });
}

// Linux keeps capabilities per thread, while a Windows process has one set of privileges. A change
// made on a thread that has already ended must therefore show on this one, in both directions.
TEST(PrivilegesPosixTest, AnAdjustmentOnOneThreadHoldsForTheWholeProcess) {
  SKIP_UNLESS_ROOT();
  RunInChildProcess([] {
    ASSERT_TRUE(PrivilegeInForce(Privilege::Backup));
    std::thread([] { EXPECT_TRUE(AdjustOwn(Privilege::Backup, 0)); }).join();
    EXPECT_FALSE(PrivilegeInForce(Privilege::Backup));
    EXPECT_FALSE(Effective(CAP_DAC_READ_SEARCH)) << CapabilitiesText();
    std::thread([] { EXPECT_TRUE(AdjustOwn(Privilege::Backup, SE_PRIVILEGE_ENABLED)); }).join();
    EXPECT_TRUE(PrivilegeInForce(Privilege::Backup));
  });
}

TEST(PrivilegesPosixTest, DisableAllAndRemove) {
  SKIP_UNLESS_ROOT();
  RunInChildProcess([] {
    UniqueHandle token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                                 token.receive()));
    // The previous state has a variable length, so it goes into a byte buffer, which needs the
    // alignment of the structure it is read as.
    alignas(TOKEN_PRIVILEGES) BYTE buffer[64] = {};
    auto* previous = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer);
    DWORD length = 0;
    SetLastError(kSeed);
    // With TRUE as the second argument, everything is disabled and no list of new states is
    // needed. The call writes the privileges it changed, with their former state, to the buffer.
    ASSERT_TRUE(AdjustTokenPrivileges(token.get(), TRUE, nullptr, sizeof buffer, previous, &length));
    // The seed must be replaced by success: a full adjustment sets the last error too, which
    // callers need to tell it from a partial one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(previous->PrivilegeCount, 3u);
    // A count of 4 bytes and three entries of 12 bytes, an 8-byte LUID and 4 bytes of attributes
    // each: 4 + 3 * 12 = 40.
    EXPECT_EQ(length, 40u);
    for (Privilege privilege : {Privilege::Backup, Privilege::Restore, Privilege::Impersonate})
      EXPECT_FALSE(PrivilegeInForce(privilege));

    // Removal is final, unlike disabling. Enabling Backup afterwards is only a partial success,
    // while Restore, which was merely disabled, can be enabled again.
    EXPECT_TRUE(AdjustOwn(Privilege::Backup, SE_PRIVILEGE_REMOVED));
    SetLastError(kSeed);
    EXPECT_TRUE(AdjustOwn(Privilege::Backup, SE_PRIVILEGE_ENABLED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
    SetLastError(kSeed);
    EXPECT_TRUE(AdjustOwn(Privilege::Restore, SE_PRIVILEGE_ENABLED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(PrivilegeInForce(Privilege::Restore));
  });
}

// ---- impersonation -----------------------------------------------------------

// A process of nobody's, and the token of it to impersonate.
class ImpersonationPosixTest : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here also keeps the test body from running, so the tests can rely on
  // a running process and a valid token.
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    // The impersonated user must be able to create files here.
    std::filesystem::permissions(m_dir.native(), std::filesystem::perms::all);
    m_user = UserProcess::Start(kNobodyUid, kNobodyGid, {kNobodyGid});
    ASSERT_TRUE(m_user.has_value());
    m_token = TokenOfProcess(m_user->pid());
    ASSERT_TRUE(m_token.valid());
  }
  keslet::testing::TempDir m_dir;
  // Optional because the process starts only after the root check; it stays empty when the test is
  // skipped.
  std::optional<UserProcess> m_user;
  UniqueHandle m_token;
};

// Makes one file in each state: on another thread during the impersonation, on this thread during
// it, and after the revert. The owners the kernel gave them are compared at the end, when the
// thread is the host again.
TEST_F(ImpersonationPosixTest, OnlyTheImpersonatingThreadActsAsTheUser) {
  const std::string capabilitiesBefore = CapabilitiesText();
  // Set up before the impersonation begins; its body does its work when Run is called below.
  OtherThread other([&] {
    EXPECT_FALSE(keslet::posix::ThreadImpersonatesAnotherUser());
    CreateFileNatively(m_dir.native("other-thread"));
  });
  ASSERT_TRUE(PrivilegeInForce(Privilege::Restore));

  SetLastError(kSeed);
  ASSERT_TRUE(ImpersonateLoggedOnUser(m_token.get()));
  // The impersonation outlives the token handle.
  m_token.reset();
  EXPECT_TRUE(keslet::posix::ThreadImpersonatesAnotherUser());
  // The privilege belongs to the host, so it is out of force while this thread acts as the user,
  // and back after the revert.
  EXPECT_FALSE(PrivilegeInForce(Privilege::Restore));
  // Another thread, at the same time, is still the host.
  other.Run();
  CreateFileNatively(m_dir.native("impersonated"));

  SetLastError(kSeed);
  ASSERT_TRUE(RevertToSelf());
  EXPECT_FALSE(keslet::posix::ThreadImpersonatesAnotherUser());
  EXPECT_EQ(FsUid(), geteuid());
  // Comparing the whole text also notices a capability that came back in one set but not in
  // another.
  EXPECT_EQ(CapabilitiesText(), capabilitiesBefore);
  EXPECT_TRUE(PrivilegeInForce(Privilege::Restore));
  CreateFileNatively(m_dir.native("reverted"));

  EXPECT_EQ(StatOf(m_dir.native("impersonated")).st_uid, kNobodyUid);
  EXPECT_EQ(StatOf(m_dir.native("impersonated")).st_gid, kNobodyGid);
  EXPECT_EQ(StatOf(m_dir.native("other-thread")).st_uid, 0u);
  EXPECT_EQ(StatOf(m_dir.native("reverted")).st_uid, 0u);
  EXPECT_EQ(StatOf(m_dir.native("reverted")).st_gid, getegid());
}

TEST_F(ImpersonationPosixTest, TheOwnIdentityCanBeTakenBackForAMoment) {
  ASSERT_TRUE(ImpersonateLoggedOnUser(m_token.get()));
  {
    // The block sets how long the host's identity lasts: the destructor at its end puts the user's
    // identity back, which the checks after the block depend on.
    keslet::posix::ScopedOwnFileIdentity own;
    EXPECT_FALSE(keslet::posix::ThreadImpersonatesAnotherUser());
    CreateFileNatively(m_dir.native("own"));
  }
  EXPECT_TRUE(keslet::posix::ThreadImpersonatesAnotherUser());
  // Taking the own identity back must not leave the host's privileges behind on the impersonating
  // thread.
  EXPECT_FALSE(PrivilegeInForce(Privilege::Restore));
  CreateFileNatively(m_dir.native("user"));
  ASSERT_TRUE(RevertToSelf());
  EXPECT_EQ(StatOf(m_dir.native("own")).st_uid, 0u);
  EXPECT_EQ(StatOf(m_dir.native("user")).st_uid, kNobodyUid);
  EXPECT_TRUE(PrivilegeInForce(Privilege::Restore));
}

// The registry and the drive letters are the machine's: a thread that acts as
// a user still reads them, also from a prefix that the user cannot enter.
TEST_F(ImpersonationPosixTest, TheRegistryAndTheDrivesStayReadable) {
  keslet::testing::TestMachine machine;
  machine.SetDword("SOFTWARE\\Corvane", "MaxLogSize", 7);
  // Only the owner, root, may now enter the prefix. Reading the registry as nobody would fail, so
  // success shows that the host's identity was used for it.
  std::filesystem::permissions(machine.prefix(), std::filesystem::perms::owner_all);
  ASSERT_TRUE(ImpersonateLoggedOnUser(m_token.get()));

  HKEY key = nullptr;
  // Results are kept in variables and checked only after RevertToSelf, so that a failed check
  // cannot leave the thread impersonating.
  LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Corvane"), 0, KEY_READ, &key);
  DWORD value = 0;
  DWORD size = sizeof value;
  // If the open failed, its error is carried over and the query is skipped, as there is no key to
  // ask.
  LSTATUS queried = opened == ERROR_SUCCESS
                        ? RegQueryValueExW(key, TEXT("MaxLogSize"), nullptr, nullptr,
                                           reinterpret_cast<BYTE*>(&value), &size)
                        : opened;
  if (key != nullptr) RegCloseKey(key);
  UniqueHandle file(CreateFileW(m_dir.windows("through-the-api").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, 0, nullptr));
  // Read at once, because closing the handle or reverting could replace the last error.
  const DWORD createError = file.valid() ? ERROR_SUCCESS : GetLastError();
  file.reset();
  ASSERT_TRUE(RevertToSelf());

  EXPECT_EQ(opened, ERROR_SUCCESS);
  EXPECT_EQ(queried, ERROR_SUCCESS);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(createError, static_cast<DWORD>(ERROR_SUCCESS));
  // Host access is limited to the machine's own data: a file made through the same API still
  // belongs to the user.
  EXPECT_EQ(StatOf(m_dir.native("through-the-api")).st_uid, kNobodyUid);
}

TEST_F(ImpersonationPosixTest, TheUserHasNoRightsOfTheHost) {
  const auto secret = m_dir.native("secret");
  keslet::testing::WriteWholeFile(secret, "x");
  // Root owns the file and only the owner may read it. An impersonating thread that kept a
  // capability overriding file permissions could still open it.
  std::filesystem::permissions(secret, std::filesystem::perms::owner_read);
  ASSERT_TRUE(ImpersonateLoggedOnUser(m_token.get()));
  errno = 0;
  int fd = open(secret.c_str(), O_RDONLY | O_CLOEXEC);
  // Saved before close and RevertToSelf, which may change errno.
  const int error = errno;
  if (fd >= 0) close(fd);
  EXPECT_TRUE(RevertToSelf());
  EXPECT_LT(fd, 0);
  EXPECT_EQ(error, EACCES);
}

TEST_F(ImpersonationPosixTest, WithoutTheCapabilitiesNothingChanges) {
  const pid_t pid = m_user->pid();
  // The token is opened before the capabilities are dropped, so that the impersonation is what
  // fails and not the access to the other user's process.
  RunInChildProcess([pid] {
    UniqueHandle token = TokenOfProcess(pid);
    ASSERT_TRUE(token.valid());
    ASSERT_TRUE(keslet::testing::DropAllCapabilities());
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
    getgroups(static_cast<int>(groups.size()), groups.data());
    SetLastError(kSeed);
    EXPECT_FALSE(ImpersonateLoggedOnUser(token.get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_EQ(FsUid(), geteuid());
    EXPECT_FALSE(keslet::posix::ThreadImpersonatesAnotherUser());
    std::vector<gid_t> after(static_cast<size_t>(getgroups(0, nullptr)));
    getgroups(static_cast<int>(after.size()), after.data());
    EXPECT_EQ(after, groups);
  });
}

}  // namespace
