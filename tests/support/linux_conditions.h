// Real Linux conditions for the Linux-only tests: a small tmpfs that fills up
// (or is read-only), a folder that fscrypt encrypts, a FIFO that nothing may
// wait on, and the text of a file's POSIX access list.
#pragma once

#include <fcntl.h>
#include <linux/fscrypt.h>
#include <linux/loop.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <acl/libacl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace keslet::testing {

// A tmpfs of `size` mounted on a temporary directory of its own, detached when
// the test ends. Mounting needs CAP_SYS_ADMIN: check mounted() and skip.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const char* size = "16k", unsigned long flags = 0) {
    std::string options = std::string("size=") + size + ",mode=0755";
    m_mounted = mount("keslet-test", m_dir.native().c_str(), "tmpfs", MS_NOSUID | MS_NODEV | flags,
                      options.c_str()) == 0;
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs() {
    if (m_mounted) umount2(m_dir.native().c_str(), MNT_DETACH);
  }

  bool mounted() const { return m_mounted; }
  const TempDir& dir() const { return m_dir; }

 private:
  TempDir m_dir;
  bool m_mounted = false;
};

// A folder under an fscrypt policy whose key is present, on a small ext4 of
// its own (an image made by mkfs.ext4 and mounted through a loop device):
// what is made in it is encrypted, and statx says so (STATX_ATTR_ENCRYPTED).
// Needs CAP_SYS_ADMIN, loop devices, mkfs.ext4 and a kernel with fscrypt:
// check ready() and skip with reason().
class EncryptedFolder {
 public:
  EncryptedFolder() { m_ready = SetUp(); }
  EncryptedFolder(const EncryptedFolder&) = delete;
  EncryptedFolder& operator=(const EncryptedFolder&) = delete;
  ~EncryptedFolder() {
    // Unmounting forgets the key; the loop device clears itself then.
    if (m_mounted) umount2(mountPoint().c_str(), MNT_DETACH);
    if (m_loop >= 0) close(m_loop);
  }

  bool ready() const { return m_ready; }
  const std::string& reason() const { return m_reason; }
  std::filesystem::path folder() const { return mountPoint() / "encrypted"; }

 private:
  std::filesystem::path image() const { return m_dir.native() / "image"; }
  std::filesystem::path mountPoint() const { return m_dir.native() / "mnt"; }

  bool Refuse(const std::string& why) {
    m_reason = why + (errno != 0 ? std::string(": ") + strerror(errno) : std::string());
    return false;
  }

  bool SetUp() {
    errno = 0;
    std::filesystem::create_directory(mountPoint());
    {
      int fd = open(image().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ftruncate(fd, 16 << 20) != 0) return Refuse("cannot make an image");
      close(fd);
    }
    const std::string mkfs = "mkfs.ext4 -q -F -O encrypt '" + image().string() + "' >/dev/null 2>&1";
    errno = 0;
    if (std::system(mkfs.c_str()) != 0) return Refuse("mkfs.ext4 -O encrypt failed");
    if (!AttachLoop()) return false;
    if (mount(m_loopPath.c_str(), mountPoint().c_str(), "ext4", 0, nullptr) != 0) {
      return Refuse("cannot mount the image");
    }
    m_mounted = true;
    return SetPolicy();
  }

  bool AttachLoop() {
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return Refuse("no /dev/loop-control");
    int image = open(this->image().c_str(), O_RDWR | O_CLOEXEC);
    for (int attempt = 0; attempt < 8 && m_loop < 0 && image >= 0; ++attempt) {
      // Another process may take the free device first: ask again.
      int number = ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      m_loopPath = "/dev/loop" + std::to_string(number);
      int loop = open(m_loopPath.c_str(), O_RDWR | O_CLOEXEC);
      if (loop < 0) continue;
      loop_config config{};
      config.fd = static_cast<__u32>(image);
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
        m_loop = loop;
      } else {
        close(loop);
      }
    }
    if (image >= 0) close(image);
    close(control);
    return m_loop >= 0 || Refuse("no free loop device");
  }

  bool SetPolicy() {
    std::vector<unsigned char> argument(sizeof(fscrypt_add_key_arg) + FSCRYPT_MAX_KEY_SIZE);
    auto* key = reinterpret_cast<fscrypt_add_key_arg*>(argument.data());
    key->key_spec.type = FSCRYPT_KEY_SPEC_TYPE_IDENTIFIER;
    key->raw_size = FSCRYPT_MAX_KEY_SIZE;
    for (unsigned i = 0; i < FSCRYPT_MAX_KEY_SIZE; ++i) key->raw[i] = static_cast<unsigned char>(i * 7);
    int root = open(mountPoint().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool added = root >= 0 && ioctl(root, FS_IOC_ADD_ENCRYPTION_KEY, key) == 0;
    if (root >= 0) close(root);
    if (!added) return Refuse("the kernel does not take an fscrypt key");
    if (mkdir(folder().c_str(), 0755) != 0) return Refuse("cannot make the folder");
    fscrypt_policy_v2 policy{};
    policy.version = FSCRYPT_POLICY_V2;
    policy.contents_encryption_mode = FSCRYPT_MODE_AES_256_XTS;
    policy.filenames_encryption_mode = FSCRYPT_MODE_AES_256_CTS;
    policy.flags = FSCRYPT_POLICY_FLAGS_PAD_32;
    memcpy(policy.master_key_identifier, key->key_spec.u.identifier,
           FSCRYPT_KEY_IDENTIFIER_SIZE);
    int folder = open(this->folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool set = folder >= 0 && ioctl(folder, FS_IOC_SET_ENCRYPTION_POLICY, &policy) == 0;
    if (folder >= 0) close(folder);
    return set || Refuse("cannot set an encryption policy");
  }

  TempDir m_dir;
  std::string m_loopPath;
  std::string m_reason;
  int m_loop = -1;
  bool m_mounted = false;
  bool m_ready = false;
};

// Should a call that must not wait on a FIFO block on it after all, this
// opens the FIFO's other end after a while, so that the test fails instead of
// hanging.
class FifoUnblocker {
 public:
  explicit FifoUnblocker(std::filesystem::path fifo)
      : m_thread([this, fifo = std::move(fifo)] {
          for (int i = 0; i < 200 && !m_done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          if (m_done) return;
          m_needed = true;
          // O_RDWR never waits on a FIFO, and counts as a reader and a writer.
          int fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (fd >= 0) close(fd);
        }) {}
  FifoUnblocker(const FifoUnblocker&) = delete;
  FifoUnblocker& operator=(const FifoUnblocker&) = delete;
  ~FifoUnblocker() {
    m_done = true;
    m_thread.join();
  }
  bool needed() const { return m_needed; }

 private:
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_needed{false};
  std::thread m_thread;
};

// The access list (ACL_TYPE_ACCESS) or default list (ACL_TYPE_DEFAULT) of
// `path` in short text form, e.g. "user::rwx,group::r-x,group:users:rwx,...".
inline std::string AclText(const std::filesystem::path& path, acl_type_t type) {
  acl_t acl = acl_get_file(path.c_str(), type);
  if (acl == nullptr) return "error " + std::to_string(errno);
  char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE);
  std::string result = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return result;
}

}  // namespace keslet::testing
