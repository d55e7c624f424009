// The file systems people restore onto and quarantine from, mounted for one
// test on a temporary directory of its own: FAT, exFAT and NTFS through
// Debian's FUSE drivers (fusefat, exfat-fuse, ntfs-3g) on a small image,
// a tmpfs with a size, a ramfs (which reports no size at all), and a
// read-only bind mount of a folder the test fills first. Mounting needs
// root, and the FUSE ones /dev/fuse, a loop device (exFAT) and the driver:
// check ready() and skip with reason(). Every mount is taken away when the
// volume goes, also when the test failed; a test process that dies leaves
// its mount points (".../keslet-volume-PID"), which the CTest fixture
// test_volumes_cleanup (unmount_dead_test_volumes.sh) takes away after the
// suites that mount them.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace keslet::testing {

enum class VolumeKind { kFat, kExfat, kNtfs, kTmpfs, kRamfs, kReadOnly };

// "fat", "exfat", "ntfs", "tmpfs", "ramfs", "read-only": for test names.
const char* VolumeKindName(VolumeKind kind);

class TestVolume {
 public:
  explicit TestVolume(VolumeKind kind);
  TestVolume(const TestVolume&) = delete;
  TestVolume& operator=(const TestVolume&) = delete;
  ~TestVolume();

  bool ready() const { return m_ready; }
  const std::string& reason() const { return m_reason; }
  VolumeKind kind() const { return m_kind; }

  // Where the volume is mounted, natively and as the library names it.
  std::filesystem::path root() const { return m_mountPoint; }
  WideString windows() const { return WindowsPathOf(m_mountPoint); }
  // For the read-only bind mount: the writable folder it shows, for the
  // test to fill (what is made there appears below root()); root() itself
  // for the others.
  std::filesystem::path backing() const;

 private:
  bool SetUp();
  bool MountImage(const char* mkfs, const char* driverCommand, bool throughLoop);
  bool AttachLoop(const std::filesystem::path& image);
  bool Refuse(const std::string& why);

  VolumeKind m_kind;
  TempDir m_dir;
  std::filesystem::path m_mountPoint;
  std::string m_loopPath;
  int m_loop = -1;
  std::string m_reason;
  bool m_mounted = false;
  bool m_ready = false;
};

}  // namespace keslet::testing
