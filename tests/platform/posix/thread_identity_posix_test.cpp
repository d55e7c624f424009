// Impersonation belongs to one thread: a thread started by an impersonating
// thread runs as the process from its first call of the stand-in, and
// threads that impersonate different users at the same time each write
// their own user's files, and are the host again after RevertToSelf.
#include <fcntl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/owners.h"
#include "platform/posix/privileges.h"
#include "platform/posix/tokens.h"
#include "platform/win32.h"
#include "tests/support/file_owner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_process.h"

namespace {

using keslet::UniqueHandle;
using keslet::posix::Privilege;
using keslet::testing::kNobodyGid;
using keslet::testing::kNobodyUid;
using keslet::testing::Owner;
using keslet::testing::OwnerOf;
using keslet::testing::TempDir;
using keslet::testing::UserProcess;

// Put into the last error before a call, so that a code read afterwards is known to come from that
// call and not from an earlier one.
constexpr DWORD kSeed = 0xdeadbeef;

// What a thread uses for file access, read with the kernel's own calls.
struct Identity {
  // These are the file system ids, which Linux uses for file access and for the owner of new
  // files. They can differ from the effective ids.
  uid_t fsuid;
  gid_t fsgid;
  std::vector<gid_t> groups;
  std::string capabilities;
  // Compares all four members, so one EXPECT_EQ against m_host also notices a lost group or
  // capability.
  bool operator==(const Identity&) const = default;
};

// Lets a failed EXPECT_EQ print both identities in readable form.
std::ostream& operator<<(std::ostream& os, const Identity& identity) {
  os << "fsuid " << identity.fsuid << " fsgid " << identity.fsgid << " groups";
  for (gid_t group : identity.groups) os << ' ' << group;
  return os << " capabilities " << identity.capabilities;
}

Identity ThreadIdentityNow() {
  Identity identity;
  // Setting an id of -1 is invalid and changes nothing, but the call still returns the current id.
  // The same holds for the group below.
  identity.fsuid = static_cast<uid_t>(syscall(SYS_setfsuid, -1));
  identity.fsgid = static_cast<gid_t>(syscall(SYS_setfsgid, -1));
  // With a size of 0, getgroups only returns the number of groups. The second call then fills the
  // vector.
  identity.groups.resize(static_cast<size_t>(getgroups(0, nullptr)));
  getgroups(static_cast<int>(identity.groups.size()), identity.groups.data());
  cap_t caps = cap_get_proc();
  char* text = cap_to_text(caps, nullptr);
  identity.capabilities = text != nullptr ? text : "";
  // The text was allocated by libcap and has already been copied into the string, so it is
  // released here like the capability state itself.
  cap_free(text);
  cap_free(caps);
  return identity;
}

// CREATE_NEW fails if the file exists, so success means that this very call made the file and its
// owner is the identity under test. The handle closes on return.
bool CreateThroughTheApi(const keslet::WideString& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  return file.valid();
}

bool CreateNatively(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Returns an invalid handle if either open fails, so callers must check it. The process handle
// closes on return, and the token has to stay usable without it.
UniqueHandle TokenOfProcess(pid_t pid) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                   static_cast<DWORD>(pid)));
  UniqueHandle token;
  if (process) {
    OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE,
                     token.receive());
  }
  return token;
}

// Skips without root and records the host's identity in m_host before any test impersonates. Tests
// compare later snapshots with it.
class ThreadIdentityPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keslet::testing::RunningAsRoot()) GTEST_SKIP() << "needs root: another user's identity";
    // Every user of the tests must be able to create files here.
    std::filesystem::permissions(m_dir.native(), std::filesystem::perms::all);
    m_host = ThreadIdentityNow();
  }

  // Uses the effective ids, not the file system ids. The threaded test also calls this while
  // impersonating, so it relies on the effective ids staying those of the process.
  Owner HostOwner() const { return {geteuid(), getegid()}; }

  TempDir m_dir;
  Identity m_host;
};

// ---- a thread started by an impersonating thread -------------------------------

struct FirstCallCase {
  // Also serves as the test's name suffix, so it may hold only letters, digits and underscores and
  // must be unique in the list.
  const char* what;
  // The new thread's first call of the stand-in, with its own result checked.
  void (*call)(const TempDir& dir, HANDLE userToken);
};
// Without this, GoogleTest would print the parameter as raw bytes.
void PrintTo(const FirstCallCase& c, std::ostream* os) { *os << c.what; }

class StartedByAnImpersonatingThreadTest
    : public ThreadIdentityPosixTest,
      public ::testing::WithParamInterface<FirstCallCase> {};

TEST_P(StartedByAnImpersonatingThreadTest, RunsAsTheProcessFromItsFirstCall) {
  auto user = UserProcess::Start(kNobodyUid, kNobodyGid, {kNobodyGid});
  ASSERT_TRUE(user.has_value());
  UniqueHandle token = TokenOfProcess(user->pid());
  ASSERT_TRUE(token.valid());
  ASSERT_TRUE(ImpersonateLoggedOnUser(token.get()));

  // Filled in the new thread and compared only after the join, so no lock is needed.
  Identity inThread{};
  std::thread([&] {
    GetParam().call(m_dir, token.get());
    inThread = ThreadIdentityNow();
    EXPECT_TRUE(CreateNatively(m_dir.native("native")));
  }).join();
  // The thread that started it still acts as the user.
  EXPECT_TRUE(CreateNatively(m_dir.native("creator")));
  // Reverts before the comparisons, so that the main thread looks at the files as the host and the
  // last snapshot can show a complete return.
  ASSERT_TRUE(RevertToSelf());

  EXPECT_EQ(inThread, m_host);
  EXPECT_EQ(OwnerOf(m_dir.native("native")), HostOwner());
  EXPECT_EQ(OwnerOf(m_dir.native("creator")), (Owner{kNobodyUid, kNobodyGid}));
  EXPECT_EQ(ThreadIdentityNow(), m_host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartedByAnImpersonatingThreadTest,
    ::testing::Values(
        FirstCallCase{"RevertToSelf",
                      [](const TempDir&, HANDLE) {
                        SetLastError(kSeed);
                        // The call has to succeed although this thread never impersonated anyone
                        // itself.
                        EXPECT_TRUE(RevertToSelf());
                      }},
        FirstCallCase{"CreateFileW",
                      [](const TempDir& dir, HANDLE) {
                        EXPECT_TRUE(CreateThroughTheApi(dir.windows("api")));
                        EXPECT_EQ(OwnerOf(dir.native("api")), (Owner{geteuid(), getegid()}));
                      }},
        FirstCallCase{"OpenThreadToken",
                      [](const TempDir&, HANDLE) {
                        HANDLE token = nullptr;
                        SetLastError(kSeed);
                        // The inherited kernel identity must not be mistaken for an impersonation
                        // of this thread: it has no token of its own, which is reported as
                        // ERROR_NO_TOKEN.
                        EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
                        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
                      }},
        FirstCallCase{"PrivilegeInForce",
                      [](const TempDir&, HANDLE) {
                        // The impersonated user lacks this privilege, so a true answer shows that
                        // the thread is judged as the process.
                        EXPECT_TRUE(keslet::posix::PrivilegeInForce(Privilege::Restore));
                      }},
        FirstCallCase{"OpenProcessToken",
                      [](const TempDir&, HANDLE) {
                        UniqueHandle own;
                        ASSERT_TRUE(
                            OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own.receive()));
                        // Looks behind the handle at the token object, whose ids must be the
                        // process's and not those inherited from the creator.
                        auto object = keslet::posix::LookupHandle<keslet::posix::TokenObject>(
                            own.get());
                        ASSERT_NE(object, nullptr);
                        EXPECT_EQ(object->identity().uid, geteuid());
                        EXPECT_EQ(object->identity().gid, getegid());
                      }},
        // Its own impersonation starts from the process, and so ends there.
        FirstCallCase{"ImpersonateAndRevert",
                      [](const TempDir& dir, HANDLE userToken) {
                        ASSERT_TRUE(ImpersonateLoggedOnUser(userToken));
                        EXPECT_TRUE(CreateNatively(dir.native("own-impersonation")));
                        EXPECT_TRUE(RevertToSelf());
                        EXPECT_EQ(OwnerOf(dir.native("own-impersonation")),
                                  (Owner{kNobodyUid, kNobodyGid}));
                      }}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- several threads, several users, at the same time --------------------------

// A system user that root can run a process as; the tests need two at least.
struct TestUser {
  uid_t uid;
  gid_t gid;
};

// Accounts that the system lacks are left out, so the list may hold just the first entry. The ids
// are copied at once because getpwnam may reuse its result for the next lookup.
std::vector<TestUser> TestUsers() {
  std::vector<TestUser> users{{kNobodyUid, kNobodyGid}};
  for (const char* name : {"daemon", "bin"}) {
    if (const passwd* entry = getpwnam(name)) users.push_back({entry->pw_uid, entry->pw_gid});
  }
  return users;
}

// All threads change identity in step, so that the different identities exist at the same moment.
// Each thread notes the files it makes with the owner they should have, and the main thread
// compares them after the joins.
TEST_F(ThreadIdentityPosixTest, ThreadsImpersonatingAtOnceKeepToTheirOwnUsers) {
  const std::vector<TestUser> users = TestUsers();
  if (users.size() < 2) GTEST_SKIP() << "needs two system users besides root";
  // Declared outside the threads so that the processes stay alive while the threads open their
  // tokens.
  std::vector<UserProcess> processes;
  for (const TestUser& user : users) {
    auto process = UserProcess::Start(user.uid, user.gid, {user.gid});
    ASSERT_TRUE(process.has_value());
    processes.push_back(std::move(*process));
  }

  // Two threads for each user, and two that stay the host throughout.
  const size_t impersonating = 2 * users.size();
  // With three users there are 6 impersonating threads and 2 host threads, 8 in all.
  const size_t threads = impersonating + 2;
  constexpr int kRounds = 12;
  // Every thread must arrive three times in each round, or the others wait for ever. That is why
  // the work below uses EXPECT, which goes on after a failure, and not ASSERT, which would leave
  // the loop.
  std::barrier<> step(static_cast<std::ptrdiff_t>(threads));
  struct Expected {
    std::string name;
    Owner owner;
  };
  // Each thread appends only to the element at its own index, and the outer vector keeps its size,
  // so no lock is needed. The main thread reads it after the joins.
  std::vector<std::vector<Expected>> expected(threads);

  auto work = [&](size_t index) {
    const bool impersonates = index < impersonating;
    // With three users, threads 1 and 4 both get user 1. A host thread gets an entry too, but does
    // not act on it.
    const TestUser user = users[index % users.size()];
    const Owner asWhom = impersonates ? Owner{user.uid, user.gid} : HostOwner();
    UniqueHandle token;
    if (impersonates) token = TokenOfProcess(processes[index % users.size()].pid());
    EXPECT_TRUE(!impersonates || token.valid());
    for (int round = 0; round < kRounds; ++round) {
      // Round and thread number keep the names apart, as in "r3-t1-api". A repeated name would
      // make the exclusive creation fail.
      const std::string stem = "r" + std::to_string(round) + "-t" + std::to_string(index);
      step.arrive_and_wait();
      if (impersonates) {
        EXPECT_TRUE(ImpersonateLoggedOnUser(token.get()));
      }
      // Every impersonating thread acts as its user now.
      step.arrive_and_wait();
      EXPECT_TRUE(CreateThroughTheApi(m_dir.windows(stem + "-api")));
      EXPECT_TRUE(CreateNatively(m_dir.native(stem + "-native")));
      // Started while its creator impersonates, yet its file must belong to the host: a new thread
      // does not take over the impersonation.
      std::thread([&] { EXPECT_TRUE(CreateThroughTheApi(m_dir.windows(stem + "-child"))); }).join();
      expected[index].push_back({stem + "-api", asWhom});
      expected[index].push_back({stem + "-native", asWhom});
      expected[index].push_back({stem + "-child", HostOwner()});
      // Holds every revert back until all threads have made their files, so no thread leaves its
      // user while another is still creating.
      step.arrive_and_wait();
      SetLastError(kSeed);
      EXPECT_TRUE(RevertToSelf());
      // Checked in every round, so an identity that is only partly restored shows up at the first
      // round in which it happens.
      EXPECT_EQ(ThreadIdentityNow(), m_host) << "thread " << index << ", round " << round;
      EXPECT_TRUE(CreateThroughTheApi(m_dir.windows(stem + "-after")));
      expected[index].push_back({stem + "-after", HostOwner()});
    }
  };
  std::vector<std::thread> running;
  // The index is passed by value, so each thread keeps its own number while the loop goes on.
  for (size_t index = 0; index < threads; ++index) running.emplace_back(work, index);
  for (std::thread& thread : running) thread.join();

  size_t checked = 0;
  for (const auto& files : expected) {
    for (const Expected& file : files) {
      EXPECT_EQ(OwnerOf(m_dir.native(file.name)), file.owner) << file.name;
      ++checked;
    }
  }
  // Four files per thread and round: with 8 threads that is 8 * 12 * 4 = 384. The count catches a
  // thread that recorded too little, which the loop above would not notice.
  EXPECT_EQ(checked, threads * kRounds * 4);
  EXPECT_EQ(ThreadIdentityNow(), m_host);
}

}  // namespace
