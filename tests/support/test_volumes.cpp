#include "tests/support/test_volumes.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace keslet::testing {
namespace {

// Each image is small: the tests write a few files of a few KiB.
constexpr off_t kImageSize = 32 << 20;

bool Runnable(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

const char* VolumeKindName(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::kFat: return "fat";
    case VolumeKind::kExfat: return "exfat";
    case VolumeKind::kNtfs: return "ntfs";
    case VolumeKind::kTmpfs: return "tmpfs";
    case VolumeKind::kRamfs: return "ramfs";
    case VolumeKind::kReadOnly: return "read-only";
  }
  return "?";
}

TestVolume::TestVolume(VolumeKind kind)
    : m_kind(kind), m_mountPoint(m_dir.native() / ("keslet-volume-" + std::to_string(getpid()))) {
  std::filesystem::create_directory(m_mountPoint);
  if (m_kind == VolumeKind::kReadOnly) std::filesystem::create_directory(m_dir.native() / "backing");
  m_ready = SetUp();
}

TestVolume::~TestVolume() {
  if (m_loop >= 0) close(m_loop);
  if (m_mounted) {
    // A FUSE driver ends once its volume is unmounted; one still busy goes
    // from the tree at once and when its last user lets go.
    for (int attempt = 0; attempt < 20 && umount2(m_mountPoint.c_str(), 0) != 0; ++attempt) {
      if (errno != EBUSY) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    umount2(m_mountPoint.c_str(), MNT_DETACH);
  }
}

std::filesystem::path TestVolume::backing() const {
  return m_kind == VolumeKind::kReadOnly ? m_dir.native() / "backing" : m_mountPoint;
}

bool TestVolume::Refuse(const std::string& why) {
  m_reason = std::string(VolumeKindName(m_kind)) + ": " + why +
             (errno != 0 ? std::string(" (") + strerror(errno) + ")" : std::string());
  return false;
}

bool TestVolume::SetUp() {
  errno = 0;
  if (geteuid() != 0) return Refuse("mounting needs root");
  switch (m_kind) {
    case VolumeKind::kTmpfs:
    case VolumeKind::kRamfs: {
      const bool tmpfs = m_kind == VolumeKind::kTmpfs;
      if (mount("keslet-test", m_mountPoint.c_str(), tmpfs ? "tmpfs" : "ramfs", MS_NOSUID | MS_NODEV,
                tmpfs ? "size=4m,mode=0755" : "mode=0755") != 0) {
        return Refuse("cannot mount");
      }
      m_mounted = true;
      return true;
    }
    case VolumeKind::kReadOnly: {
      if (mount(backing().c_str(), m_mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return Refuse("cannot bind-mount");
      }
      m_mounted = true;
      if (mount(nullptr, m_mountPoint.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return Refuse("cannot make the bind mount read-only");
      }
      return true;
    }
    case VolumeKind::kFat:
      return MountImage("mkfs.vfat", "fusefat -o rw+", false);
    case VolumeKind::kExfat:
      // exfat-fuse takes block devices only.
      return MountImage("mkfs.exfat", "mount.exfat-fuse", true);
    case VolumeKind::kNtfs:
      return MountImage("mkntfs -F -Q", "ntfs-3g", false);
  }
  return Refuse("unknown kind");
}

bool TestVolume::MountImage(const char* mkfs, const char* driverCommand, bool throughLoop) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return Refuse("no /dev/fuse");
  const std::string driver(driverCommand, std::strcspn(driverCommand, " "));
  const std::string maker(mkfs, std::strcspn(mkfs, " "));
  errno = 0;
  if (!Runnable(driver.c_str())) return Refuse(driver + " is not installed");
  if (!Runnable(maker.c_str())) return Refuse(maker + " is not installed");
  const std::filesystem::path image = m_dir.native() / "image";
  {
    int fd = open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ftruncate(fd, kImageSize) == 0;
    if (fd >= 0) close(fd);
    if (!sized) return Refuse("cannot make an image");
  }
  errno = 0;
  const std::string make = std::string("timeout 60 ") + mkfs + " " + Quoted(image) + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return Refuse(maker + " failed");
  std::string device = image.string();
  if (throughLoop) {
    if (!AttachLoop(image)) return false;
    device = m_loopPath;
  }
  errno = 0;
  const std::string run = std::string("timeout 60 ") + driverCommand + " '" + device + "' " + Quoted(m_mountPoint) +
                          " >/dev/null 2>&1";
  const int status = std::system(run.c_str());
  if (m_loop >= 0) close(std::exchange(m_loop, -1));
  // The driver's own process may still be finishing the mount when the
  // command returns.
  for (int i = 0; i < 100; ++i) {
    struct stat point {}, above {};
    if (stat(m_mountPoint.c_str(), &point) == 0 && stat(m_dir.native().c_str(), &above) == 0 &&
        point.st_dev != above.st_dev) {
      m_mounted = true;
      return true;
    }
    if (status != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Refuse(driver + " did not mount the image");
}

// A loop device that clears itself once its last user (the driver) closes it.
bool TestVolume::AttachLoop(const std::filesystem::path& image) {
  errno = 0;
  int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) return Refuse("no /dev/loop-control");
  int file = open(image.c_str(), O_RDWR | O_CLOEXEC);
  int attached = -1;
  for (int attempt = 0; attempt < 8 && attached < 0 && file >= 0; ++attempt) {
    // Another process may take the free device first: ask again.
    int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    m_loopPath = "/dev/loop" + std::to_string(number);
    int loop = open(m_loopPath.c_str(), O_RDWR | O_CLOEXEC);
    if (loop < 0) continue;
    loop_config config{};
    config.fd = static_cast<__u32>(file);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
      attached = loop;
    } else {
      close(loop);
    }
  }
  if (file >= 0) close(file);
  close(control);
  if (attached < 0) return Refuse("no free loop device");
  // Held until the driver has it open, so that the device does not clear
  // itself before.
  m_loop = attached;
  return true;
}

}  // namespace keslet::testing
