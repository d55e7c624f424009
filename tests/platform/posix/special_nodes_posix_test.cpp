// FIFOs, sockets and device nodes in the place of a file: Windows has none
// among files, and an open of one could block a privileged host for ever or
// wake a driver. CreateFileW refuses every such node before opening it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/owners.h"
#include "platform/posix/handles.h"
#include "platform/win32.h"
#include "tests/support/file_helpers.h"
#include "tests/support/linux_conditions.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_process.h"

namespace {

using keslet::UniqueHandle;
using keslet::WideString;
using namespace keslet::testing;

constexpr DWORD kNoError = 0xdeadbeef;

// A Unix socket bound at `path`, kept open for the test.
class BoundSocket {
 public:
  explicit BoundSocket(const std::filesystem::path& path) {
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    m_bound = m_fd >= 0 &&
              bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  ~BoundSocket() {
    if (m_fd >= 0) close(m_fd);
  }
  bool bound() const { return m_bound; }

 private:
  int m_fd = -1;
  bool m_bound = false;
};

struct NodeOpen {
  const char* name;
  DWORD access;
  DWORD share;
  DWORD disposition;
  DWORD flags;
};

// The library's own opens of existing files, and the writing ones.
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
const NodeOpen kOpens[] = {
    {"a descriptor's", GENERIC_READ, kShareReadWrite, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL},
    {"a data file's", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN},
    {"a quarantine source's", GENERIC_READ, kShareReadWrite, OPEN_EXISTING,
     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN},
    {"for writing", GENERIC_WRITE, 0, OPEN_EXISTING, 0},
    {"OPEN_ALWAYS", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, 0},
    {"CREATE_ALWAYS", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS},
    {"attributes only", FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING, 0},
};

void ExpectEveryOpenRefused(const WideString& path) {
  const size_t handles = keslet::posix::OpenHandleCount();
  for (const NodeOpen& open : kOpens) {
    SCOPED_TRACE(open.name);
    SetLastError(kNoError);
    UniqueHandle file = OpenFile(path, open.access, open.share, open.disposition, open.flags);
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(keslet::posix::OpenHandleCount(), handles);
}

TEST(SpecialNodesPosix, AFifoIsRefusedWithoutWaitingForAPeer) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.native("pipe").c_str(), 0666), 0);
  FifoUnblocker unblocker(dir.native("pipe"));
  ExpectEveryOpenRefused(dir.windows("pipe"));
  EXPECT_FALSE(unblocker.needed()) << "an open waited for the FIFO's other end";
  SetLastError(kNoError);
  EXPECT_FALSE(OpenFile(dir.windows("pipe"), GENERIC_WRITE, 0, CREATE_NEW).valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  struct stat status {};
  ASSERT_EQ(lstat(dir.native("pipe").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "CREATE_ALWAYS replaced nothing";
}

TEST(SpecialNodesPosix, ASocketIsRefused) {
  TempDir dir;
  BoundSocket bound(dir.native("socket"));
  ASSERT_TRUE(bound.bound()) << strerror(errno);
  ExpectEveryOpenRefused(dir.windows("socket"));
}

TEST(SpecialNodesPosix, ADeviceIsRefusedWithoutOpeningIt) {
  ExpectEveryOpenRefused(WindowsPathOf("/dev/null"));

  // A character device of a major number no driver has: opening it fails
  // with ENXIO (ERROR_DEV_NOT_EXIST), so ERROR_ACCESS_DENIED shows that the
  // kernel was never asked to open it.
  TempDir dir;
  if (mknod(dir.native("device").c_str(), S_IFCHR | 0666, makedev(240, 0)) != 0) {
    GTEST_SKIP() << "mknod needs CAP_MKNOD: " << strerror(errno);
  }
  const int native = open(dir.native("device").c_str(), O_RDONLY | O_CLOEXEC);
  const int nativeError = errno;
  if (native >= 0) close(native);
  if (native >= 0 || nativeError != ENXIO) {
    GTEST_SKIP() << "a device of major 240 opens here or the folder is mounted nodev";
  }
  ExpectEveryOpenRefused(dir.windows("device"));
}

// The checked node is opened again through /proc/self/fd. Without /proc
// (a bare chroot), CreateFileW opens the name once more, still without
// following a link or waiting on a FIFO, and only when it still names the
// node that was checked.
TEST(SpecialNodesPosix, WithoutProcTheRulesStillHold) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root for a mount namespace of its own";
  TempDir dir;
  WriteWholeFile(dir.native("plain.txt"), "plain");
  ASSERT_EQ(mkfifo(dir.native("pipe").c_str(), 0666), 0);
  std::filesystem::create_symlink(dir.native("plain.txt"), dir.native("link"));
  RunInChildProcess([&] {
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    ASSERT_EQ(umount2("/proc", MNT_DETACH), 0) << strerror(errno);
    ASSERT_FALSE(std::filesystem::exists("/proc/self"));

    UniqueHandle plain = OpenFile(dir.windows("plain.txt"), GENERIC_READ | GENERIC_WRITE);
    ASSERT_TRUE(plain.valid()) << GetLastError();
    char bytes[8];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(plain.get(), bytes, sizeof bytes, &got, nullptr));
    EXPECT_EQ(std::string(bytes, got), "plain");

    FifoUnblocker unblocker(dir.native("pipe"));
    ExpectEveryOpenRefused(dir.windows("pipe"));
    EXPECT_FALSE(unblocker.needed()) << "an open waited for the FIFO's other end";
    SetLastError(kNoError);
    EXPECT_FALSE(OpenFile(dir.windows("link"), GENERIC_READ).valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
  });
}

}  // namespace
