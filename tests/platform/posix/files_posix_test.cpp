// The stand-in's file calls where Linux itself is the subject: the share
// table under threads, statx attributes, immutable files, a full disk, the
// fault seam, pending-deletes, capabilities, signals, and the promise that no
// failing call leaks a descriptor, a handle or a share entry.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/owners.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_object.h"
#include "platform/posix/handles.h"
#include "platform/posix/pending_deletes.h"
#include "platform/posix/privileges.h"
#include "platform/posix/share_modes.h"
#include "platform/win32.h"
#include "tests/support/file_helpers.h"
#include "tests/support/linux_conditions.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"
#include "tests/support/user_process.h"

namespace {

using keslet::UniqueHandle;
using keslet::WideString;
using namespace keslet::testing;
namespace posix = keslet::posix;
namespace faults = keslet::posix::faults;

// Put into the last error before a call under test. A later GetLastError that gives the expected
// code then proves that this call set it, not some earlier one.
constexpr DWORD kNoError = 0xdeadbeef;

// The calling thread's effective capabilities, from /proc.
bool HasCapability(int capability) {
  // Capabilities belong to a thread on Linux, so this reads the thread's own status; /proc/self
  // would show the main thread's.
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      // "CapEff:" is seven characters long, and stoull skips the tab after it before it reads the
      // hexadecimal mask. With a mask of 0000000000000200 only bit 9 is set, so the answer is true
      // for capability 9 and false for 21.
      uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> capability) & 1;
    }
  }
  // Without a readable status line the capability counts as absent, so the tests that need it skip
  // instead of failing.
  return false;
}

// The kernel's bit number for the capability, used as the shift in HasCapability.
constexpr int kCapLinuxImmutable = 9;
constexpr int kCapSysAdmin = 21;

// Runs `body` on a thread of its own whose file access is nobody's, so the
// kernel's permission checks apply even when the tests run as root. Only
// that thread changes, and it ends with the body. The machine's prefix must
// be readable by nobody, or no path maps at all.
void AsNobody(const TestMachine& machine, const std::function<void()>& body) {
  chmod(machine.prefix().c_str(), 0755);
  chmod(machine.registryFile().c_str(), 0644);
  std::thread worker([&] {
    syscall(SYS_setfsgid, kNobodyUid);
    // When a thread's file-system uid goes from 0 to another value, the kernel also clears file
    // capabilities such as CAP_DAC_OVERRIDE from its effective set. Without that, root would still
    // pass any mode bits and the refusals the bodies expect would not come.
    syscall(SYS_setfsuid, kNobodyUid);
    // setfsuid reports no errors; it returns the uid that was in force. Asking for -1 changes
    // nothing, so the answer shows whether the call above took effect. When it did not, the
    // assertion leaves the lambda and the body does not run.
    ASSERT_EQ(syscall(SYS_setfsuid, -1), kNobodyUid);
    body();
  });
  // The body uses the caller's locals by reference, so the thread has to end before this function
  // returns.
  worker.join();
}

// Sets or clears an inode flag (chattr); false when the file system or the
// capabilities refuse.
bool SetInodeFlag(const std::filesystem::path& path, int flag, bool on) {
  // Reading is enough for both ioctls, and it has to be: an immutable file cannot be opened for
  // writing, so clearing that flag would otherwise be impossible.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // FS_IOC_SETFLAGS replaces the whole set of flags, so the present ones are read first and just
  // the one bit is changed.
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | flag) : (flags & ~flag);
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

// ---- the promise of no leaks ----------------------------------------------

TEST(FilesPosix, FailingCallsLeakNoDescriptorHandleOrShareEntry) {
  TempDir dir;
  MakeFile(dir.windows("file.txt"), "x");
  MakeFile(dir.windows("locked.txt"), "x");
  chmod(dir.native("locked.txt").c_str(), 0444);
  // Opened with no sharing and held through the whole list below. It is what makes the later
  // opens, the delete and the move of file.txt fail, and it keeps one share entry alive that a
  // failing call could damage.
  UniqueHandle exclusive = OpenFile(dir.windows("file.txt"), GENERIC_READ, 0);
  ASSERT_TRUE(exclusive.valid());

  // The baselines are taken after the exclusive open, so they include its descriptor, its handle
  // and its share entry. Each failing call has to come back to exactly these numbers.
  const size_t descriptors = OpenDescriptors();
  const size_t handles = posix::OpenHandleCount();
  const size_t shared = posix::SharedFileCount();
  ULARGE_INTEGER free{};
  // Each entry returns true when its call succeeded, so the loop expects false from all of them.
  // Together they fail at different depths: at the lookup, at the share check, at the permission,
  // and on a directory where a file is needed.
  const std::vector<std::function<bool()>> failures = {
      [&] { return OpenFile(dir.windows("absent.txt"), GENERIC_READ).valid(); },
      [&] {
        return OpenFile(dir.windows("file.txt"), GENERIC_READ, kShareAll, CREATE_NEW).valid();
      },
      [&] { return OpenFile(dir.windows("file.txt"), GENERIC_READ, kShareAll).valid(); },
      [&] {
        return OpenFile(dir.windows("file.txt"), GENERIC_WRITE, kShareAll, CREATE_ALWAYS).valid();
      },
      [&] { return OpenFile(dir.windows("locked.txt"), GENERIC_WRITE).valid(); },
      [&] { return OpenFile(dir.windows(), GENERIC_READ).valid(); },
      [&] {
        // Backup semantics would let the directory be opened, so this attempt gets further than
        // the one before it and fails on the disposition.
        return OpenFile(dir.windows(), GENERIC_WRITE, kShareAll, CREATE_ALWAYS,
                        FILE_FLAG_BACKUP_SEMANTICS)
            .valid();
      },
      [&] { return DeleteFileW(dir.windows("file.txt").c_str()) != FALSE; },
      [&] {
        return MoveFileExW(dir.windows("file.txt").c_str(), dir.windows("b.txt").c_str(), 0) !=
               FALSE;
      },
      [&] {
        return GetDiskFreeSpaceExW(dir.windows("file.txt").c_str(), &free, nullptr, nullptr) !=
               FALSE;
      },
      [&] {
        return GetFileAttributesW(dir.windows("absent\\x").c_str()) != INVALID_FILE_ATTRIBUTES;
      },
      [&] { return RemoveDirectoryW(dir.windows("file.txt").c_str()) != FALSE; },
  };
  for (size_t i = 0; i < failures.size(); ++i) {
    SCOPED_TRACE("failure " + std::to_string(i));
    // The counts are compared after every single call, so the trace names the call that leaked
    // rather than the list as a whole.
    EXPECT_FALSE(failures[i]());
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(posix::OpenHandleCount(), handles);
    EXPECT_EQ(posix::SharedFileCount(), shared);
  }
  exclusive.reset();
  // The entry of the exclusive open was part of the baseline. Its going shows that the failing
  // calls neither removed it early nor added a reference to it.
  EXPECT_EQ(posix::SharedFileCount(), shared - 1);
}

// ---- the share table ------------------------------------------------------

TEST(ShareTablePosix, ExclusiveOpensOnManyThreadsNeverOverlap) {
  TempDir dir;
  const WideString path = dir.windows("contended.bin");
  MakeFile(path, "x");
  const size_t shared = posix::SharedFileCount();
  const size_t handles = posix::OpenHandleCount();
  // The number of threads that hold an open handle at this moment. With exclusive opens it may not
  // pass 1.
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> opened{0};
  // The workers count into atomics and the main thread asserts on the sums after the join, so one
  // bad round does not print thousands of failures.
  std::atomic<int> wrongErrors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        SetLastError(kNoError);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
          // Losing the race is normal here, but a sharing violation is the one acceptable reason.
          // The last error is kept per thread, so it is set and read on the same worker.
          if (GetLastError() != ERROR_SHARING_VIOLATION) ++wrongErrors;
          continue;
        }
        // The increment returns the new count: a lone holder sees 1, while a second holder at the
        // same time sees 2 and is recorded as an overlap.
        if (++inside != 1) ++overlaps;
        ++opened;
        // This has to come before CloseHandle. Once the handle is closed another thread may open
        // the file at once, and it would see 2 although the two opens did not overlap.
        --inside;
        CloseHandle(file);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(wrongErrors, 0);
  // Guards against an empty success: if every open had been refused, there would be no overlaps
  // either.
  EXPECT_GT(opened, 0);
  EXPECT_EQ(posix::SharedFileCount(), shared);
  EXPECT_EQ(posix::OpenHandleCount(), handles);
}

// The handle table and a call in progress each hold a shared_ptr to the same FileObject, and the
// share entry lives as long as the object does. Closing the handle drops one reference; the file
// stays locked to others until the second goes.
TEST(ShareTablePosix, TheEntryGoesWithTheLastReference) {
  TempDir dir;
  const WideString path = dir.windows("held.bin");
  MakeFile(path, "x");
  HANDLE exclusive = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  // A call in progress on another thread holds the object while the handle
  // is closed; the entry stays until that call lets go.
  std::shared_ptr<posix::FileObject> inFlight = posix::LookupHandle<posix::FileObject>(exclusive);
  ASSERT_NE(inFlight, nullptr);
  // The close and the final release both run on threads other than the one that opened the file,
  // so the entry must not depend on the thread that made it.
  std::thread closer([&] { EXPECT_TRUE(CloseHandle(exclusive)); });
  closer.join();
  SetLastError(kNoError);
  // The handle is already closed here, yet the exclusive entry still refuses a new open, because
  // inFlight keeps the object alive.
  EXPECT_FALSE(OpenFile(path, GENERIC_READ).valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  std::thread releaser([&] { inFlight.reset(); });
  releaser.join();
  EXPECT_TRUE(OpenFile(path, GENERIC_READ).valid());
}

// Share modes belong to the file, not to the name it was opened by. After link() both names lead
// to one inode, so the exclusive open of a.bin also has to block opening and deleting b.bin.
TEST(ShareTablePosix, HardLinksAreOneFile) {
  TempDir dir;
  MakeFile(dir.windows("a.bin"), "x");
  ASSERT_EQ(link(dir.native("a.bin").c_str(), dir.native("b.bin").c_str()), 0);
  UniqueHandle exclusive = OpenFile(dir.windows("a.bin"), GENERIC_READ, 0);
  ASSERT_TRUE(exclusive.valid());
  SetLastError(kNoError);
  EXPECT_FALSE(OpenFile(dir.windows("b.bin"), GENERIC_READ).valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  SetLastError(kNoError);
  EXPECT_FALSE(DeleteFileW(dir.windows("b.bin").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

// The second open asks for reading only, which the reader would share. CREATE_ALWAYS empties the
// file, though, so it needs write sharing, and the reader grants none.
TEST(ShareTablePosix, TruncatingCountsAsWriting) {
  TempDir dir;
  const WideString path = dir.windows("kept.bin");
  MakeFile(path, "keep");
  UniqueHandle reader = OpenFile(path, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(reader.valid());
  SetLastError(kNoError);
  EXPECT_FALSE(OpenFile(path, GENERIC_READ, kShareAll, CREATE_ALWAYS).valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // The bytes are still there, so the share check came before the truncation. In the other order
  // the call would fail correctly and still destroy the data.
  EXPECT_EQ(ReadWholeFile(dir.native("kept.bin")), "keep");
}

// Replacing b.txt removes the file that held the name, which counts as deleting it. Its open
// handle shares reading but not deletion, so the move is refused although nobody has the source
// open.
TEST(ShareTablePosix, ReplacingATargetNeedsItsDeleteSharing) {
  TempDir dir;
  MakeFile(dir.windows("a.txt"), "new");
  MakeFile(dir.windows("b.txt"), "old");
  UniqueHandle target = OpenFile(dir.windows("b.txt"), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(target.valid());
  SetLastError(kNoError);
  EXPECT_FALSE(MoveFileExW(dir.windows("a.txt").c_str(), dir.windows("b.txt").c_str(),
                           MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(ReadWholeFile(dir.native("b.txt")), "old");
}

// ---- CreateFileW specifics ------------------------------------------------

TEST(CreateFilePosix, ADirectoryIsNeverReplacedOrTruncated) {
  TempDir dir;
  // Both dispositions would empty or replace what they find. FILE_FLAG_BACKUP_SEMANTICS is passed
  // so that the refusal comes from the disposition and not from the path being a directory, and
  // write access is asked for because TRUNCATE_EXISTING requires it.
  for (DWORD disposition :
       {static_cast<DWORD>(CREATE_ALWAYS), static_cast<DWORD>(TRUNCATE_EXISTING)}) {
    SetLastError(kNoError);
    EXPECT_FALSE(OpenFile(dir.windows(), GENERIC_READ | GENERIC_WRITE, kShareAll, disposition,
                          FILE_FLAG_BACKUP_SEMANTICS)
                     .valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
}

// A flag that would be silently ignored changes what the caller may rely on, so the open fails
// instead. The name is new and nothing else stands in the way, which leaves the flag as the cause.
TEST(CreateFilePosix, FlagsItCannotHonourAreRefused) {
  TempDir dir;
  for (DWORD flag :
       {static_cast<DWORD>(FILE_FLAG_OVERLAPPED), static_cast<DWORD>(FILE_FLAG_DELETE_ON_CLOSE)}) {
    SetLastError(kNoError);
    EXPECT_FALSE(OpenFile(dir.windows("new.bin"), GENERIC_WRITE, 0, CREATE_NEW, flag).valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  }
  // The refusal has to come before the file is created; otherwise a failed CREATE_NEW would leave
  // an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.native("new.bin")));
}

// Looks behind the handle at the FileObject and at the kernel's view of its descriptor. Both have
// to agree with the arguments of the open, since other calls go by the object while Linux enforces
// the descriptor's flags.
TEST(CreateFilePosix, TheHandleKeepsWhatItWasOpenedWith) {
  TempDir dir;
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_WRITE_THROUGH;
  UniqueHandle file =
      OpenFile(dir.windows("kept.bin"), GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, flags);
  ASSERT_TRUE(file.valid());
  auto object = posix::LookupHandle<posix::FileObject>(file.get());
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->posixPath(), dir.native("kept.bin").string());
  // The object holds the specific rights that GENERIC_WRITE stands for, not the generic bit that
  // was passed in.
  EXPECT_EQ(object->access(), posix::kFileGenericWrite);
  EXPECT_EQ(object->shareMode(), static_cast<DWORD>(FILE_SHARE_READ));
  EXPECT_EQ(object->flags(), flags);
  EXPECT_FALSE(object->isDirectory());
  int status = fcntl(object->fd(), F_GETFL);
  // The access mode is a field of two bits and not a set of flags, so it has to be masked with
  // O_ACCMODE and compared as a whole.
  EXPECT_EQ(status & O_ACCMODE, O_WRONLY);
  EXPECT_NE(status & O_DSYNC, 0) << "write-through";
  // Close-on-exec belongs to the descriptor and not to the open file, hence F_GETFD here and
  // F_GETFL above. Without it a child process would inherit the descriptor.
  EXPECT_NE(fcntl(object->fd(), F_GETFD) & FD_CLOEXEC, 0);
}

// Being held and being enabled are separate states of a privilege. The test needs it held,
// switches it off to see the refusals, then on to see the same kind of open succeed.
TEST(CreateFilePosix, SecurityRightsNeedTheRestorePrivilege) {
  if (!posix::PrivilegeHeld(posix::Privilege::Restore)) {
    GTEST_SKIP() << "the restore capabilities are not permitted to this process";
  }
  TempDir dir;
  MakeFile(dir.windows("file.bin"), "x");
  // The privilege's state outlasts this test, so it is remembered here and put back at the end.
  const bool wasEnabled = posix::PrivilegeEnabled(posix::Privilege::Restore);
  ASSERT_TRUE(posix::AdjustPrivilege(posix::Privilege::Restore, posix::PrivilegeChange::Disable));
  // FILE_ALL_ACCESS belongs in this list because it contains WRITE_DAC and WRITE_OWNER. The last
  // entry combines a plain write with the security rights, and that combination must not slip
  // through on the strength of the write alone.
  for (DWORD rights :
       {static_cast<DWORD>(WRITE_DAC), static_cast<DWORD>(WRITE_OWNER),
        static_cast<DWORD>(ACCESS_SYSTEM_SECURITY), static_cast<DWORD>(FILE_ALL_ACCESS),
        static_cast<DWORD>(GENERIC_WRITE | ACCESS_SYSTEM_SECURITY | FILE_ALL_ACCESS)}) {
    SCOPED_TRACE(rights);
    SetLastError(kNoError);
    EXPECT_FALSE(OpenFile(dir.windows("file.bin"), rights, kShareAll, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS)
                     .valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
  }
  // The control: same file and same flags, but no security right. It opens with the privilege off,
  // so the refusals above came from the rights asked for.
  EXPECT_TRUE(OpenFile(dir.windows("file.bin"), GENERIC_WRITE, kShareAll, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS)
                  .valid());
  ASSERT_TRUE(posix::AdjustPrivilege(posix::Privilege::Restore, posix::PrivilegeChange::Enable));
  EXPECT_TRUE(OpenFile(dir.windows("file.bin"),
                       GENERIC_WRITE | ACCESS_SYSTEM_SECURITY | FILE_ALL_ACCESS, 0, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS)
                  .valid())
      << GetLastError();
  if (!wasEnabled)
    posix::AdjustPrivilege(posix::Privilege::Restore, posix::PrivilegeChange::Disable);
}

TEST(CreateFilePosix, AttributesAloneNeedNoReadPermission) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TestMachine machine;
  TempDir dir;
  // The other user must be able to pass through this directory to reach the file. Only the file's
  // own mode, set to 0000 below, is meant to stand in the way.
  chmod(dir.native().c_str(), 0755);
  MakeFile(dir.windows("secret.bin"), "12345");
  chmod(dir.native("secret.bin").c_str(), 0000);
  const WideString path = dir.windows("secret.bin");
  AsNobody(machine, [&] {
    // Linux needs search permission on the directories of a path to report a file's attributes,
    // and no permission on the file itself.
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << GetLastError();
    SetLastError(kNoError);
    EXPECT_FALSE(OpenFile(path, GENERIC_READ).valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Asks for attribute rights alone, so no right to read or write data is needed. The size and
    // times below have to be available through this handle as well.
    UniqueHandle attributes = OpenFile(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    ASSERT_TRUE(attributes.valid()) << GetLastError();
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(attributes.get(), &size));
    EXPECT_EQ(size.QuadPart, 5);
    FILETIME written{};
    EXPECT_TRUE(GetFileTime(attributes.get(), nullptr, nullptr, &written));
    EXPECT_NE(FileTimeValue(written), 0u);
    // Not the owner: Linux refuses other times, as an ACL would on Windows.
    const FILETIME time = MakeFileTime(FileTimeValue(written) - 10000000);
    // The wanted time is 10000000 units of 100 nanoseconds, so one second, before the real one.
    // Linux lets the owner alone set a time of choice, so the open with FILE_WRITE_ATTRIBUTES
    // succeeds and the refusal comes at this later call.
    SetLastError(kNoError);
    EXPECT_FALSE(SetFileTime(attributes.get(), nullptr, nullptr, &time));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  });
}

// ---- attributes and times from statx --------------------------------------

TEST(FileAttributesPosix, DotNamesAreHidden) {
  TempDir dir;
  MakeFile(dir.windows(".profile"), "x");
  ASSERT_TRUE(CreateDirectoryW(dir.windows(".cache").c_str(), nullptr));
  MakeFile(dir.windows("visible.txt"), "x");
  // A file carries the archive bit beside the hidden one, while a directory, as the next check
  // shows, carries the directory bit and no archive bit.
  EXPECT_EQ(GetFileAttributesW(dir.windows(".profile").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW(dir.windows(".cache").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(dir.windows("visible.txt").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
}

TEST(FileAttributesPosix, ReadOnlyIsTheWriteBits) {
  TempDir dir;
  MakeFile(dir.windows("file.txt"), "x");
  const auto mode = [&] { return std::filesystem::status(dir.native("file.txt")).permissions(); };
  using std::filesystem::perms;
  // Starts with all three write bits set, so that the steps below can show the difference: 0666
  // becomes 0444 when read-only is set, and 0644, not 0666, when it is cleared. The group's and
  // others' write bits are not remembered.
  chmod(dir.native("file.txt").c_str(), 0666);
  ASSERT_TRUE(SetFileAttributesW(dir.windows("file.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(mode(), static_cast<perms>(0444)) << "every write bit goes";
  ASSERT_TRUE(SetFileAttributesW(dir.windows("file.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(mode(), static_cast<perms>(0644)) << "the owner's write bit comes back";
  // The other attributes have no home in the mode and change nothing.
  ASSERT_TRUE(SetFileAttributesW(dir.windows("file.txt").c_str(), FILE_ATTRIBUTE_HIDDEN |
                                                                      FILE_ATTRIBUTE_SYSTEM |
                                                                      FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(mode(), static_cast<perms>(0644));
  // Hidden and system were asked for just above but are not kept. The hidden bit comes from a
  // leading dot in the name, which file.txt lacks.
  EXPECT_EQ(GetFileAttributesW(dir.windows("file.txt").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  // A file with some write bit is not read-only: clearing the attribute keeps
  // its mode exactly, as a restore that sets the recorded mode and then the
  // recorded attributes needs.
  for (mode_t writable : {0464, 0446, 0620, 04764}) {
    // In 0464 and 0446 the owner cannot write but the group or others can, so the file is not
    // read-only and nothing is added. 04764 shows that the set-user-ID bit survives too.
    chmod(dir.native("file.txt").c_str(), writable);
    ASSERT_TRUE(SetFileAttributesW(dir.windows("file.txt").c_str(), FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(mode(), static_cast<perms>(writable)) << std::oct << writable;
  }
  chmod(dir.native("file.txt").c_str(), 0644);

  ASSERT_TRUE(CreateDirectoryW(dir.windows("sub").c_str(), nullptr));
  // A directory follows the same rule: with no write bit left in 0555 it reports read-only.
  chmod(dir.native("sub").c_str(), 0555);
  EXPECT_EQ(GetFileAttributesW(dir.windows("sub").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
  chmod(dir.native("sub").c_str(), 0755);
}

TEST(FileAttributesPosix, CompressedComesFromStatx) {
  TempDir dir;
  MakeFile(dir.windows("packed.bin"), "x");
  if (!SetInodeFlag(dir.native("packed.bin"), FS_COMPR_FL, true)) {
    GTEST_SKIP() << "the file system refuses the compression flag";
  }
  struct statx status {};
  ASSERT_EQ(statx(AT_FDCWD, dir.native("packed.bin").c_str(), 0, STATX_BASIC_STATS, &status), 0);
  // The mask tells which attributes the file system reports at all, so a clear attribute bit
  // outside it says nothing. A file system may accept the flag through the ioctl and still not
  // show it in statx, and then there is nothing to compare.
  if (!(status.stx_attributes_mask & STATX_ATTR_COMPRESSED) ||
      !(status.stx_attributes & STATX_ATTR_COMPRESSED)) {
    GTEST_SKIP() << "the file system does not report compression through statx";
  }
  EXPECT_NE(GetFileAttributesW(dir.windows("packed.bin").c_str()) & FILE_ATTRIBUTE_COMPRESSED, 0u);
  EXPECT_EQ(GetFileAttributesW(dir.windows("packed.bin").c_str()) & FILE_ATTRIBUTE_ENCRYPTED, 0u);
}

TEST(FileAttributesPosix, EncryptedComesFromFscrypt) {
  if (!HasCapability(kCapSysAdmin)) GTEST_SKIP() << "mounting needs CAP_SYS_ADMIN";
  EncryptedFolder encrypted;
  if (!encrypted.ready()) GTEST_SKIP() << encrypted.reason();
  WriteWholeFile(encrypted.folder() / "secret.bin", "x");
  // The control: an ordinary folder, whose file must not come out as encrypted.
  TempDir plain;
  WriteWholeFile(plain.native("open.bin"), "x");
  const struct {
    std::filesystem::path path;
    DWORD attributes;
  } cases[] = {
      {encrypted.folder() / "secret.bin", FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_ARCHIVE},
      {encrypted.folder(), FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_DIRECTORY},
      {plain.native("open.bin"), FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetFileAttributesW(WindowsPathOf(c.path).c_str()), c.attributes);
    // The attributes are asked for by both calls, since a caller may use either and they have to
    // agree.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(
        GetFileAttributesExW(WindowsPathOf(c.path).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, c.attributes);
  }
}

// Where the file system has no fscrypt, a test marks one path encrypted
// through the seam; the attributes of every other path stay what they are.
TEST(FileAttributesPosix, TheSeamAddsAttributesToOnePath) {
  faults::ScopedFaults scope;
  TempDir dir;
  MakeFile(dir.windows("marked.bin"), "x");
  MakeFile(dir.windows("other.bin"), "x");
  // The path is part of the answer's key, which is what limits it to one file. The value is added
  // to the real attributes and does not replace them, so the archive bit is still expected below.
  faults::SetAnswer("GetFileAttributesW.Added:" + dir.native("marked.bin").string(),
                    FILE_ATTRIBUTE_ENCRYPTED);
  EXPECT_EQ(GetFileAttributesW(dir.windows("marked.bin").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_ARCHIVE));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(dir.windows("marked.bin").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes,
            static_cast<DWORD>(FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW(dir.windows("other.bin").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  // Once the answer is cleared the real attributes show again, so the mark was never written to
  // the file.
  faults::ClearAnswer("GetFileAttributesW.Added:" + dir.native("marked.bin").string());
  EXPECT_EQ(GetFileAttributesW(dir.windows("marked.bin").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
}

// Checks the conversion in both directions. A FILETIME counts units of 100 nanoseconds from 1601,
// and 116444736000000000 of them lie between that start and 1970.
TEST(FileTimePosix, FileTimesAreStatxTimesInHundredsOfNanoseconds) {
  TempDir dir;
  MakeFile(dir.windows("file.bin"), "x");
  // 2001-09-09 01:46:40.123456789 and 1969-12-31 23:59:59.5 UTC.
  const struct timespec times[2] = {{1000000000, 123456789}, {-1, 500000000}};
  // The first element is the access time and the second the modification time. The nanosecond part
  // counts forward from the second, so half a second before 1970 is -1 and 500000000.
  ASSERT_EQ(utimensat(AT_FDCWD, dir.native("file.bin").c_str(), times, 0), 0);
  UniqueHandle file = OpenFile(dir.windows("file.bin"), GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(file.valid());
  FILETIME creation{}, access{}, write{};
  ASSERT_TRUE(GetFileTime(file.get(), &creation, &access, &write));
  // 1000000000 seconds are 10000000000000000 units, and 123456789 nanoseconds become 1234567
  // units; the last 89 nanoseconds are cut off, not rounded.
  EXPECT_EQ(FileTimeValue(access), 116444736000000000ULL + 10000000000000000ULL + 1234567);
  // -1 second plus 500000000 nanoseconds is -10000000 + 5000000 units, so 5000000 before 1970.
  EXPECT_EQ(FileTimeValue(write), 116444736000000000ULL - 5000000);

  struct statx status {};
  ASSERT_EQ(statx(AT_FDCWD, dir.native("file.bin").c_str(), 0, STATX_BTIME, &status), 0);
  // Not every file system records a birth time. The returned mask tells whether the field was
  // filled in; without the bit its value means nothing, and the creation time is expected to be 0.
  if (status.stx_mask & STATX_BTIME) {
    EXPECT_EQ(FileTimeValue(creation), static_cast<uint64_t>(status.stx_btime.tv_sec) * 10000000 +
                                           status.stx_btime.tv_nsec / 100 + 116444736000000000ULL);
  } else {
    EXPECT_EQ(FileTimeValue(creation), 0u) << "no birth time on this file system";
  }

  // And back: a time before 1970 lands on the right second.
  const FILETIME before1970 = MakeFileTime(116444736000000000ULL - 15000000);  // -1.5 s
  // The null in the middle stands for the access time and asks for it to be left as it is, which
  // the last check confirms.
  ASSERT_TRUE(SetFileTime(file.get(), &before1970, nullptr, &before1970));
  struct stat after {};
  ASSERT_EQ(stat(dir.native("file.bin").c_str(), &after), 0);
  // -1.5 seconds has to be split as -2 seconds plus 500000000 nanoseconds, because the nanosecond
  // part may not be negative. Division that rounds towards zero would give -1 here and land on the
  // wrong second.
  EXPECT_EQ(after.st_mtim.tv_sec, -2);
  EXPECT_EQ(after.st_mtim.tv_nsec, 500000000);
  EXPECT_EQ(after.st_atim.tv_sec, 1000000000) << "the access time was left alone";
}

// Linux offers no way to set a birth time. A caller that passes all its recorded times at once
// still has to get the others set, so the creation time is dropped without an error.
TEST(FileTimePosix, TheCreationTimeCannotBeSet) {
  TempDir dir;
  MakeFile(dir.windows("file.bin"), "x");
  UniqueHandle file = OpenFile(dir.windows("file.bin"), GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(file.valid());
  FILETIME before{}, after{}, written{};
  ASSERT_TRUE(GetFileTime(file.get(), &before, nullptr, nullptr));
  // This value lies one unit below a whole second, so losing any digit of the 100-nanosecond
  // precision would show when it is read back.
  const FILETIME wanted = MakeFileTime(125911583999999999ULL);
  SetLastError(kNoError);
  EXPECT_TRUE(SetFileTime(file.get(), &wanted, nullptr, &wanted))
      << "the times that can be set are, and the call succeeds";
  ASSERT_TRUE(GetFileTime(file.get(), &after, nullptr, &written));
  EXPECT_EQ(FileTimeValue(after), FileTimeValue(before)) << "the birth time stays";
  EXPECT_EQ(FileTimeValue(written), 125911583999999999ULL);
}

// ---- deletion refused by Linux --------------------------------------------

TEST(FileOpsPosix, AnImmutableFileIsAccessDenied) {
  if (!HasCapability(kCapLinuxImmutable)) GTEST_SKIP() << "needs CAP_LINUX_IMMUTABLE";
  TempDir dir;
  MakeFile(dir.windows("fixed.txt"), "x");
  if (!SetInodeFlag(dir.native("fixed.txt"), FS_IMMUTABLE_FL, true)) {
    GTEST_SKIP() << "the file system refuses the immutable flag";
  }
  // Clears the flag however the test ends. It is declared after the folder and so destroyed before
  // it; while the flag is set, the file could not be removed with the folder.
  struct Unlock {
    std::filesystem::path path;
    ~Unlock() { SetInodeFlag(path, FS_IMMUTABLE_FL, false); }
  } unlock{dir.native("fixed.txt")};
  // Puts the marker value back after each check, so the next call cannot pass on the error left by
  // the one before.
  const auto check = [](BOOL result, const char* what) {
    EXPECT_FALSE(result) << what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << what;
    SetLastError(kNoError);
  };
  SetLastError(kNoError);
  check(DeleteFileW(dir.windows("fixed.txt").c_str()), "DeleteFileW");
  check(MoveFileExW(dir.windows("fixed.txt").c_str(), dir.windows("moved.txt").c_str(), 0),
        "MoveFileExW");
  check(SetFileAttributesW(dir.windows("fixed.txt").c_str(), FILE_ATTRIBUTE_READONLY),
        "SetFileAttributesW");
  check(OpenFile(dir.windows("fixed.txt"), GENERIC_WRITE).valid(), "CreateFileW");
  EXPECT_TRUE(std::filesystem::exists(dir.native("fixed.txt")));
}

TEST(FileOpsPosix, ADirectoryWithoutWritePermissionKeepsItsFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TestMachine machine;
  TempDir dir;
  chmod(dir.native().c_str(), 0755);
  ASSERT_TRUE(CreateDirectoryW(dir.windows("sealed").c_str(), nullptr));
  MakeFile(dir.windows("sealed\\inside.txt"), "x");
  // The file goes in first and the folder is sealed afterwards. Creating, removing and renaming
  // names needs write permission on the directory, whatever the mode of the file itself.
  chmod(dir.native("sealed").c_str(), 0555);
  AsNobody(machine, [&] {
    // Makes sure the other user can reach the file at all. Otherwise the denials below could come
    // from the path and not from the sealed folder.
    ASSERT_NE(GetFileAttributesW(dir.windows("sealed\\inside.txt").c_str()),
              INVALID_FILE_ATTRIBUTES)
        << GetLastError();
    const auto check = [](BOOL result, const char* what) {
      EXPECT_FALSE(result) << what;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << what;
      SetLastError(kNoError);
    };
    SetLastError(kNoError);
    check(DeleteFileW(dir.windows("sealed\\inside.txt").c_str()), "DeleteFileW");
    check(CreateDirectoryW(dir.windows("sealed\\sub").c_str(), nullptr), "CreateDirectoryW");
    check(OpenFile(dir.windows("sealed\\new.txt"), GENERIC_WRITE, 0, CREATE_NEW).valid(),
          "CreateFileW");
    check(MoveFileExW(dir.windows("sealed\\inside.txt").c_str(),
                      dir.windows("sealed\\b.txt").c_str(), 0),
          "MoveFileExW");
  });
  chmod(dir.native("sealed").c_str(), 0755);
  EXPECT_TRUE(std::filesystem::exists(dir.native("sealed/inside.txt")));
}

// ---- a full disk ----------------------------------------------------------

TEST(DiskFullPosix, WritingPastTheEndOfASmallVolumeIsDiskFull) {
  if (!HasCapability(kCapSysAdmin)) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  SmallTmpfs volume("256k");
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const TempDir& dir = volume.dir();

  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(dir.windows().c_str(), &available, &total, &free));
  // 256k is 262144 bytes, and nothing has been written yet, so all three figures have to be equal.
  EXPECT_EQ(total.QuadPart, 256u * 1024);
  EXPECT_EQ(free.QuadPart, 256u * 1024);
  EXPECT_EQ(available.QuadPart, 256u * 1024);

  UniqueHandle file = OpenFile(dir.windows("big.bin"), GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_TRUE(file.valid());
  const std::string chunk(100000, 'x');
  DWORD written = 0;
  uint64_t total_written = 0;
  BOOL ok = TRUE;
  // Two chunks take 200000 of the 262144 bytes, which leaves the third at most 62144, so the loop
  // ends well before its limit of ten. The limit keeps the test finite if the volume does not fill
  // up.
  for (int i = 0; i < 10 && ok; ++i) {
    SetLastError(kNoError);
    ok = WriteFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr);
    // Added after the failing write too. Its partial count is needed for the sum to match the
    // file's size, since a write may store some bytes and then report the full disk.
    total_written += written;
  }
  ASSERT_FALSE(ok);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_LT(written, chunk.size()) << "the bytes that fitted are reported";
  EXPECT_EQ(total_written, std::filesystem::file_size(dir.native("big.bin")));

  ASSERT_TRUE(GetDiskFreeSpaceExW(dir.windows().c_str(), nullptr, nullptr, &free));
  // Less than one 4096-byte page is left, so the write stopped because the space was used up and
  // not earlier.
  EXPECT_LT(free.QuadPart, 4096u);
}

// ---- durability --------------------------------------------------------------

// A quarantine flushes its data file and descriptor before it deletes the
// source: a new file's name must be as durable as its bytes then. The
// directory's sync is the step "FlushFileBuffers.Directory" of the seam,
// which shows which flushes make it.
TEST(FlushPosix, ANewFileMakesItsNameDurableOnce) {
  struct Case {
    const char* name;
    DWORD disposition;
    const char* before;  // nullptr: nothing; "link": a symbolic link; else the bytes
    bool syncsDirectory;
  };
  const Case cases[] = {
      {"CREATE_NEW", CREATE_NEW, nullptr, true},
      {"CREATE_ALWAYS, missing", CREATE_ALWAYS, nullptr, true},
      {"OPEN_ALWAYS, missing", OPEN_ALWAYS, nullptr, true},
      {"CREATE_ALWAYS over a link", CREATE_ALWAYS, "link", true},
      {"CREATE_ALWAYS over a file", CREATE_ALWAYS, "old", false},
      {"OPEN_EXISTING", OPEN_EXISTING, "old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scope for each case matters: where no directory sync happens, the arranged failure is
    // not used up, and it would otherwise hit the next case.
    faults::ScopedFaults scope;
    TempDir dir;
    if (c.before != nullptr && std::string(c.before) == "link") {
      // The link's target does not exist. The case is expected to behave like a new name, unlike
      // CREATE_ALWAYS over a plain file, whose name was there already.
      std::filesystem::create_symlink(dir.native("elsewhere"), dir.native("file.bin"));
    } else if (c.before != nullptr) {
      WriteWholeFile(dir.native("file.bin"), c.before);
    }
    UniqueHandle file = OpenFile(dir.windows("file.bin"), GENERIC_WRITE, 0, c.disposition);
    ASSERT_TRUE(file.valid()) << GetLastError();
    // The arranged failure works as a detector: the flush returns FALSE exactly when it reaches
    // the directory step, and TRUE when it skips it.
    faults::FailCall("FlushFileBuffers.Directory", ERROR_WRITE_FAULT);
    SetLastError(kNoError);
    EXPECT_EQ(FlushFileBuffers(file.get()), c.syncsDirectory ? FALSE : TRUE);
    if (!c.syncsDirectory) continue;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
    // The failure was good for one call, so this flush gets through. A failed sync must not count
    // as done, or the name would be taken as durable too early.
    EXPECT_TRUE(FlushFileBuffers(file.get())) << GetLastError();
    // Arranged once more after a successful flush. This time the call has to succeed because the
    // directory step is no longer taken.
    faults::FailCall("FlushFileBuffers.Directory", ERROR_WRITE_FAULT);
    EXPECT_TRUE(FlushFileBuffers(file.get())) << "the name is durable already";
  }
}

TEST(FlushPosix, ANewFileInAFolderItsMakerCannotReadIsFlushed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TestMachine machine;
  TempDir dir;
  chmod(dir.native().c_str(), 0755);
  ASSERT_TRUE(CreateDirectoryW(dir.windows("drop").c_str(), nullptr));
  chmod(dir.native("drop").c_str(), 0333);  // write and enter, no listing
  AsNobody(machine, [&] {
    // Syncing a directory needs a descriptor on it, and opening it for reading is denied here: the
    // mode 0333 allows creating files but not listing them. The flush of the new file still has to
    // succeed.
    UniqueHandle file = OpenFile(dir.windows("drop\\new.bin"), GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_TRUE(file.valid()) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), "data", 4, &written, nullptr));
    SetLastError(kNoError);
    EXPECT_TRUE(FlushFileBuffers(file.get())) << GetLastError();
  });
  chmod(dir.native("drop").c_str(), 0755);
  EXPECT_EQ(ReadWholeFile(dir.native("drop/new.bin")), "data");
}

// A handle opened for sequential access hands each 8 MiB of what it writes
// to writeback at once. Only a hint: whatever the writes, where they fall
// against the windows and wherever the file pointer is, the file holds
// exactly what was written and the pointer is where Windows leaves it.
TEST(WriteBehindPosix, ASequentialWriterGetsExactlyItsBytes) {
  TempDir dir;
  UniqueHandle file =
      OpenFile(dir.windows("data.bin"), GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_SEQUENTIAL_SCAN);
  ASSERT_TRUE(file.valid()) << GetLastError();
  std::string expected;
  // The loop ends after 320 chunks with 20971540 bytes. The extra 20 bytes of the first chunk
  // shift all later ones: the first window ends at 8388608, which is 128 times 65536, but the
  // 128th write ends at 8388628.
  for (size_t i = 0; expected.size() < (20u << 20); ++i) {
    // A first chunk of a record and then whole transfer buffers, as a
    // quarantine writes them, so that no write ends on a window's edge.
    const std::string chunk(i == 0 ? 65536 + 20 : 65536, char('a' + i % 26));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), chunk.data(), DWORD(chunk.size()), &written, nullptr)) << GetLastError();
    ASSERT_EQ(written, chunk.size());
    expected += chunk;
  }
  // A write at an offset, back across the first window's end.
  const std::string patch(3u << 20, 'Z');
  OVERLAPPED at{};
  // The patch begins at 8387608, which is 1000 bytes before the first window's end, and covers
  // 3145728 bytes. It ends at 11533336, inside data already written, so the file does not grow.
  at.Offset = (8u << 20) - 1000;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), patch.data(), DWORD(patch.size()), &written, &at)) << GetLastError();
  expected.replace(at.Offset, patch.size(), patch);
  LARGE_INTEGER position{};
  // Moving by zero from the current place is the way to ask for the file pointer. After a write at
  // a given offset on a synchronous handle it stands behind the bytes written, here at 11533336,
  // and not at its former place at the end.
  ASSERT_TRUE(SetFilePointerEx(file.get(), LARGE_INTEGER{}, &position, FILE_CURRENT));
  EXPECT_EQ(uint64_t(position.QuadPart), at.Offset + patch.size());
  file.reset();
  // Compared inside EXPECT_TRUE, so that a mismatch does not print two strings of 20 MiB.
  EXPECT_TRUE(ReadWholeFile(dir.native("data.bin")) == expected);
}

// ---- the fault seam -------------------------------------------------------

TEST(FaultSeamPosix, EveryFileCallAsksTheSeamAndDoesNothingWhenItFails) {
  TempDir dir;
  MakeFile(dir.windows("file.bin"), "data");
  ASSERT_TRUE(CreateDirectoryW(dir.windows("sub").c_str(), nullptr));
  // Opened before any failure is arranged, because the calls that take a handle need a working
  // one.
  UniqueHandle file = OpenFile(dir.windows("file.bin"), GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(file.valid());
  char buffer[8];
  DWORD count = 0;
  const FILETIME time = MakeFileTime(132593079671234567ULL);
  ULARGE_INTEGER free{};
  struct Call {
    const char* name;
    std::function<bool()> run;
  };
  // The order matters, since each call runs twice, first failing and then succeeding, and the
  // successes build on one another: CreateFileW makes the new.bin that DeleteFileW removes, and
  // CreateDirectoryW makes the sub2 that MoveFileExW renames to sub3.
  const std::vector<Call> calls = {
      {"CreateFileW",
       [&] { return OpenFile(dir.windows("new.bin"), GENERIC_WRITE, 0, CREATE_NEW).valid(); }},
      {"ReadFile",
       [&] { return ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr) != FALSE; }},
      {"WriteFile", [&] { return WriteFile(file.get(), "more", 4, &count, nullptr) != FALSE; }},
      {"SetFilePointerEx",
       [&] { return SetFilePointerEx(file.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN) != FALSE; }},
      {"FlushFileBuffers", [&] { return FlushFileBuffers(file.get()) != FALSE; }},
      {"SetFileTime", [&] { return SetFileTime(file.get(), nullptr, nullptr, &time) != FALSE; }},
      {"SetFileAttributesW",
       [&] {
         return SetFileAttributesW(dir.windows("file.bin").c_str(), FILE_ATTRIBUTE_READONLY) !=
                FALSE;
       }},
      {"DeleteFileW", [&] { return DeleteFileW(dir.windows("new.bin").c_str()) != FALSE; }},
      {"CreateDirectoryW",
       [&] { return CreateDirectoryW(dir.windows("sub2").c_str(), nullptr) != FALSE; }},
      {"MoveFileExW",
       [&] {
         return MoveFileExW(dir.windows("sub2").c_str(), dir.windows("sub3").c_str(), 0) != FALSE;
       }},
      {"GetDiskFreeSpaceExW",
       [&] {
         return GetDiskFreeSpaceExW(dir.windows().c_str(), &free, nullptr, nullptr) != FALSE;
       }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    faults::ScopedFaults scope;
    faults::FailCall(call.name, ERROR_NOT_ENOUGH_MEMORY);
    // Read anew for each call, because the successful second run of WriteFile has changed the file
    // for the calls after it.
    const std::string before = ReadWholeFile(dir.native("file.bin"));
    SetLastError(kNoError);
    EXPECT_FALSE(call.run());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    // A failed call must leave no trace: the error alone would not show whether the write had
    // happened before the failure was reported.
    EXPECT_EQ(ReadWholeFile(dir.native("file.bin")), before);
    EXPECT_TRUE(call.run()) << "only the arranged call fails: " << GetLastError();
  }
  // Shows that the second runs did real work: the new file was made and deleted again, and the
  // folder arrived under its last name.
  EXPECT_FALSE(std::filesystem::exists(dir.native("new.bin")));
  EXPECT_TRUE(std::filesystem::exists(dir.native("sub3")));
  SetFileAttributesW(dir.windows("file.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Each of the three figures has its own key and can be answered by itself, so a test can make a
// volume look nearly full without filling one. A figure without an answer keeps coming from the
// file system.
TEST(FaultSeamPosix, FreeSpaceFiguresCanBeAnswered) {
  faults::ScopedFaults scope;
  TempDir dir;
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(dir.windows().c_str(), &available, &total, &free));
  const uint64_t realTotal = total.QuadPart;
  faults::SetAnswer("GetDiskFreeSpaceExW.FreeBytesAvailable", 1000);
  faults::SetAnswer("GetDiskFreeSpaceExW.TotalNumberOfFreeBytes", 1024 + 77);
  ASSERT_TRUE(GetDiskFreeSpaceExW(dir.windows().c_str(), &available, &total, &free));
  EXPECT_EQ(available.QuadPart, 1000u);
  EXPECT_EQ(free.QuadPart, 1024u + 77);
  EXPECT_EQ(total.QuadPart, realTotal) << "a figure without an answer is the real one";
  faults::SetAnswer("GetDiskFreeSpaceExW.TotalNumberOfBytes", 5);
  // The caller may pass null for the figures it does not want, and the answered one still arrives.
  ASSERT_TRUE(GetDiskFreeSpaceExW(dir.windows().c_str(), nullptr, &total, nullptr));
  EXPECT_EQ(total.QuadPart, 5u);
}

// ---- pending-deletes ------------------------------------------------------

// Each call appends one record: the path, and the file it holds now by what
// its owner cannot set (pending_deletes_test.cpp has the format).
TEST(PendingDeletesPosix, EachCallAppendsOneRecordOfThePathAndItsFile) {
  TestMachine machine;
  TempDir dir;
  MakeFile(dir.windows("first.txt"), "x");
  ASSERT_TRUE(MoveFileExW(dir.windows("first.txt").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // A path with nothing behind it is accepted as well. Its record carries the path but no file.
  ASSERT_TRUE(
      MoveFileExW(dir.windows("never there.txt").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  const std::filesystem::path list = machine.prefix() / "pending-deletes";
  const std::vector<keslet::posix::PendingDelete> records =
      keslet::posix::DecodePendingDeletes(ReadWholeFile(list));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path, dir.native("first.txt").string());
  ASSERT_TRUE(records[0].file.has_value());
  struct stat first {};
  // The inode recorded must be that of the file now at the path, which is how a later reader can
  // tell this file from another one put under the same name.
  ASSERT_EQ(stat(dir.native("first.txt").c_str(), &first), 0);
  EXPECT_EQ(records[0].file->inode, first.st_ino);
  EXPECT_EQ(records[1].path, dir.native("never there.txt").string());
  EXPECT_FALSE(records[1].file.has_value()) << "nothing there to fingerprint";
  // The call only notes the deletion; the file itself stays until later.
  EXPECT_TRUE(std::filesystem::exists(dir.native("first.txt")));
  EXPECT_EQ(std::filesystem::status(list).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(PendingDeletesPosix, AMissingPrefixIsMadeAndARelativePathAnchored) {
  TestMachine machine;
  TempDir dir;
  // Two missing levels, so making just the last directory would not be enough.
  const std::filesystem::path nested = machine.prefix() / "not" / "yet";
  setenv("KESLET_PREFIX", nested.c_str(), 1);  // the TestMachine puts its own back
  const std::filesystem::path previous = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is put back right after the call.
  // The call is checked with EXPECT and not ASSERT for the same reason: a failure must not skip
  // that step.
  std::filesystem::current_path(dir.native());
  const WCHAR relative[] = {'r', 'e', 'l', '.', 't', 'x', 't', 0};
  EXPECT_TRUE(MoveFileExW(relative, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  std::filesystem::current_path(previous);
  const std::vector<keslet::posix::PendingDelete> records =
      keslet::posix::DecodePendingDeletes(ReadWholeFile(nested / "pending-deletes"));
  ASSERT_EQ(records.size(), 1u);
  // The record holds an absolute path. Whoever reads the list later has another current directory,
  // where the relative name would mean a different file.
  EXPECT_EQ(records[0].path, dir.native("rel.txt").string());
}

// A record has room for a path and the file it holds, but not for a new name. Accepting the move
// would turn it into something else at boot, so it is refused and no list is created.
TEST(PendingDeletesPosix, ARenameAtBootHasNoRecordAndIsRefused) {
  TestMachine machine;
  TempDir dir;
  MakeFile(dir.windows("a.txt"), "x");
  SetLastError(kNoError);
  EXPECT_FALSE(MoveFileExW(dir.windows("a.txt").c_str(), dir.windows("b.txt").c_str(),
                           MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(std::filesystem::exists(machine.prefix() / "pending-deletes"));
}

// A host deletes at boot whatever pending-deletes names, with its own rights:
// a list that another user could have planted or written is never used.
TEST(PendingDeletesPosix, AListThatIsNotTheProcesssOwnIsRefused) {
  using Plant = std::function<void(const std::filesystem::path& list, const TempDir& dir)>;
  struct Case {
    const char* name;
    bool needsRoot;  // to give the list another owner
    Plant plant;
  };
  // Builds a plant step for a regular file with the given mode and owner. Both are captured by
  // value because the returned function outlives this call.
  const auto file = [](mode_t mode, uid_t owner) -> Plant {
    return [mode, owner](const std::filesystem::path& list, const TempDir&) {
      WriteWholeFile(list, "planted");
      // Set explicitly after the file is written, since the mode given at creation is cut down by
      // the umask.
      chmod(list.c_str(), mode);
      if (owner != geteuid()) {
        // A group of -1 leaves the group as it is, so the owner is the one thing that differs from
        // an acceptable list.
        ASSERT_EQ(chown(list.c_str(), owner, static_cast<gid_t>(-1)), 0);
      }
    };
  };
  const std::vector<Case> cases = {
      {"a link to a file", false,
       [](const std::filesystem::path& list, const TempDir& dir) {
         WriteWholeFile(dir.native("victim"), "planted");
         std::filesystem::create_symlink(dir.native("victim"), list);
       }},
      {"a link to nowhere", false,
       [](const std::filesystem::path& list, const TempDir& dir) {
         std::filesystem::create_symlink(dir.native("victim"), list);
       }},
      {"a FIFO", false,
       [](const std::filesystem::path& list, const TempDir&) {
         ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
       }},
      {"a directory", false,
       [](const std::filesystem::path& list, const TempDir&) {
         std::filesystem::create_directory(list);
       }},
      {"mode 0644", false, file(0644, geteuid())},
      {"mode 0620", false, file(0620, geteuid())},
      {"another owner", true, file(0600, kNobodyUid)},
  };
  // What a path holds: nothing, or a file's bytes (anything else as "other").
  const auto contents = [](const std::filesystem::path& path) -> std::string {
    // Looks at the name itself and does not follow a link. A link therefore gives "(other)", even
    // one that leads nowhere, and not the bytes of its target.
    const auto status = std::filesystem::symlink_status(path);
    if (!std::filesystem::exists(status)) return "(nothing)";
    // Also keeps a FIFO from being opened for reading, which would wait for a writer.
    if (!std::filesystem::is_regular_file(status)) return "(other)";
    return ReadWholeFile(path);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;
    // Each case gets its own prefix and folder, so no planted list is left over for the next.
    TestMachine machine;
    TempDir dir;
    const std::filesystem::path list = machine.prefix() / "pending-deletes";
    c.plant(list, dir);
    const std::string listBefore = contents(list);
    // Where a link is planted, this is the place it points to. Its state is compared again after
    // the call, because writing through the link would change it while the list itself looked the
    // same.
    const std::string victimBefore = contents(dir.native("victim"));
    // Set up before the call, because opening a FIFO may block until the other end is opened. The
    // check on needed() below turns such a wait into a failure of the test.
    FifoUnblocker unblocker(list);
    SetLastError(kNoError);
    EXPECT_FALSE(MoveFileExW(dir.windows("doomed.txt").c_str(), nullptr,
                             MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(unblocker.needed()) << "the call waited on the FIFO";
    EXPECT_EQ(contents(list), listBefore);
    EXPECT_EQ(contents(dir.native("victim")), victimBefore) << "nothing written where a link points";
  }
}

TEST(PendingDeletesPosix, AStricterModeIsTheOwnersAsWell) {
  TestMachine machine;
  const std::filesystem::path list = machine.prefix() / "pending-deletes";
  WriteWholeFile(list, "");
  // Root passes the permission check and can append even with mode 0400. Another user needs the
  // write bit to append at all, so for such a user this is the ordinary 0600.
  chmod(list.c_str(), geteuid() == 0 ? 0400 : 0600);
  TempDir dir;
  SetLastError(kNoError);
  EXPECT_TRUE(
      MoveFileExW(dir.windows("doomed.txt").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
      << GetLastError();
  // The list was there already and empty, so it was accepted as a list without records, and the
  // new record was added to it.
  ASSERT_EQ(keslet::posix::DecodePendingDeletes(ReadWholeFile(list)).size(), 1u);
  EXPECT_EQ(keslet::posix::DecodePendingDeletes(ReadWholeFile(list))[0].path,
            dir.native("doomed.txt").string());
}

// ---- bad handles and bad paths --------------------------------------------

class NotAFile : public posix::KernelObject {};

TEST(FilesPosix, AHandleOfAnotherKindIsInvalid) {
  // The handle table takes any KernelObject, so this handle is valid in itself. The file calls
  // look for a FileObject behind it and have to refuse what they find, not treat it as a file.
  UniqueHandle other(posix::InsertHandle(std::make_shared<NotAFile>()));
  char buffer[4];
  DWORD count = 0;
  SetLastError(kNoError);
  EXPECT_FALSE(ReadFile(other.get(), buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(kNoError);
  EXPECT_FALSE(FlushFileBuffers(other.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(FilesPosix, PathsTooLongForLinuxAreFilenameExceedsRange) {
  TempDir dir;
  // Longer than the 255 bytes that Linux file systems commonly allow for one name.
  const std::string longName(300, 'n');
  std::string deep;
  // Here each name is short enough, but 30 times 201 characters plus 8 make 6038, which is more
  // than the 4096 bytes Linux allows for a whole path. Both limits have to give the same error.
  for (int i = 0; i < 30; ++i) deep += std::string(200, 'd') + "\\";
  deep += "file.txt";
  for (const std::string& relative : {longName, deep}) {
    SCOPED_TRACE(relative.size());
    const WideString path = dir.windows(relative);
    const auto check = [](bool failed, const char* what) {
      EXPECT_TRUE(failed) << what;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE)) << what;
      SetLastError(kNoError);
    };
    SetLastError(kNoError);
    // The argument says that the call failed, so results that signal success are negated, while
    // GetFileAttributesW is compared with its own failure value.
    check(!OpenFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS).valid(), "CreateFileW");
    check(GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES, "GetFileAttributesW");
    check(!DeleteFileW(path.c_str()), "DeleteFileW");
    check(!CreateDirectoryW(path.c_str(), nullptr), "CreateDirectoryW");
  }
}

TEST(FilesPosix, AnUnknownDriveIsPathNotFound) {
  TestMachine machine;
  const WCHAR path[] = {'Q', ':', '\\', 'x', '.', 't', 'x', 't', 0};
  SetLastError(kNoError);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE and not with null, so the result is
  // compared with that value; the expectation is that they are equal.
  EXPECT_FALSE(CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) !=
               INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  ULARGE_INTEGER free{};
  SetLastError(kNoError);
  EXPECT_FALSE(GetDiskFreeSpaceExW(path, nullptr, nullptr, &free));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// ---- signals: interrupted calls are retried --------------------------------

std::atomic<int> gSignals{0};
// Runs inside a signal handler, where very little is allowed, so it does no more than raise an
// atomic counter.
void CountSignal(int) { ++gSignals; }

// SIGUSR1 without SA_RESTART for the life of the guard, so that blocking
// calls return EINTR.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    // The former action is saved here for the destructor to put back.
    sigaction(SIGUSR1, &action, &m_previous);
  }
  // A copy would put the former action back when it is destroyed, while the first guard is still
  // meant to be in force.
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;
  ~InterruptingSignal() { sigaction(SIGUSR1, &m_previous, nullptr); }

 private:
  struct sigaction m_previous {};
};

// A handle on one end of a FIFO, whose reads and writes block as long as the
// test wants. CreateFileW opens no FIFO (Windows has none among files), so
// the handle's object is made here around a descriptor of the test's own;
// like the open of a FIFO, this waits until the other end is open.
UniqueHandle FifoEnd(const std::filesystem::path& fifo, DWORD access) {
  posix::OpenedFile opened;
  const int flags = (access & GENERIC_WRITE) ? O_WRONLY : O_RDONLY;
  // This open can itself wait for the other end, and a signal that arrives meanwhile ends it with
  // EINTR, so it is repeated.
  opened.fd.reset(posix::RetryOnEintr([&] { return open(fifo.c_str(), flags | O_CLOEXEC); }));
  // The caller gets an empty handle and has to check valid() before using it.
  if (!opened.fd) return UniqueHandle();
  opened.posixPath = fifo.string();
  opened.access = posix::MapGenericFileAccess(access);
  // The descriptor moves into the FileObject, so closing the handle also closes this end of the
  // FIFO, which the other end sees as the end of the data.
  return UniqueHandle(posix::InsertHandle(std::make_shared<posix::FileObject>(std::move(opened))));
}

TEST(FilesPosix, InterruptedReadsAndWritesGoOn) {
  // Declared first and so destroyed last, after both threads have been joined. The default action
  // of SIGUSR1 ends the process, so no signal may arrive without the handler in place.
  InterruptingSignal signal;
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.native("pipe").c_str(), 0600), 0);
  const std::filesystem::path path = dir.native("pipe");
  // One MiB is far more than a pipe normally holds, so a single WriteFile has to wait for the
  // reader many times, and the signals have many chances to interrupt it.
  std::string sent(1 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 4096-byte chunks. A chunk lost
  // or delivered twice would therefore shift the pattern and show up.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i % 251);

  std::atomic<bool> writerDone{false};
  DWORD written = 0;
  BOOL wrote = FALSE;
  std::thread writer([&] {
    UniqueHandle pipe = FifoEnd(path, GENERIC_WRITE);
    if (pipe.valid()) {
      wrote =
          WriteFile(pipe.get(), sent.data(), static_cast<DWORD>(sent.size()), &written, nullptr);
    }
    writerDone = true;
  });
  // The reader opens natively and reads slowly, so the writer blocks often
  // and the signals find it inside write().
  int reader = open(dir.native("pipe").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string received;
  char chunk[4096];
  for (;;) {
    // The writer may finish between the check and the signal. Its thread handle is still valid
    // then, because the thread is joined only after the loop.
    if (!writerDone) pthread_kill(writer.native_handle(), SIGUSR1);
    ssize_t got = read(reader, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // Zero means that the writer's handle has been closed and everything in the pipe was read,
    // which is the normal way out of the loop.
    if (got <= 0) break;
    received.append(chunk, static_cast<size_t>(got));
  }
  close(reader);
  writer.join();
  EXPECT_TRUE(wrote) << GetLastError();
  // A signal may interrupt a write that has already passed on part of the data. The call has to go
  // on with the rest and report the full 1048576 bytes, neither stopping short nor starting again.
  EXPECT_EQ(written, sent.size());
  EXPECT_TRUE(received == sent);

  // A read that a signal interrupts before any data comes waits on.
  std::string got;
  std::atomic<bool> readerStarted{false};
  std::thread slowReader([&] {
    UniqueHandle pipe = FifoEnd(path, GENERIC_READ);
    // Set after the FIFO is open, so the signals below are aimed at the read and not at the wait
    // in the open.
    readerStarted = true;
    char four[4];
    DWORD count = 0;
    if (pipe.valid() && ReadFile(pipe.get(), four, sizeof four, &count, nullptr))
      got.assign(four, count);
  });
  // Both opens of the FIFO wait for each other, so this one returns when the thread has reached
  // its own.
  int feeder = open(dir.native("pipe").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(feeder, 0);
  while (!readerStarted) std::this_thread::yield();
  // The first half of the test has raised the counter already, so only signals from here on may
  // count.
  const int before = gSignals;
  // Nothing has been written yet, so the read has no data to return while these arrive. The pauses
  // give it time to go back to waiting, so that more than one signal can interrupt it.
  for (int i = 0; i < 5; ++i) {
    pthread_kill(slowReader.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(write(feeder, "ping", 4), 4);
  close(feeder);
  slowReader.join();
  EXPECT_EQ(got, "ping");
  // Without a handled signal the read would have succeeded uninterrupted and shown nothing about
  // the retry.
  EXPECT_GT(gSignals, before);
}

}  // namespace
