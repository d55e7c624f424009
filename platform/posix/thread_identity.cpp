#include "platform/posix/thread_identity.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "platform/posix/unique_capabilities.h"

namespace keslet::posix {
namespace {

// The capabilities the kernel takes from a thread whose file-system uid
// changes from 0 to another user.
constexpr cap_value_t kFileSystemCapabilities[] = {
    CAP_CHOWN,  CAP_DAC_OVERRIDE,    CAP_DAC_READ_SEARCH, CAP_FOWNER,
    CAP_FSETID, CAP_LINUX_IMMUTABLE, CAP_MAC_OVERRIDE,    CAP_MKNOD,
};

int LastCapability() {
  int last = static_cast<int>(cap_max_bits()) - 1;
  return last < 63 ? last : 63;
}

std::optional<uint64_t> CapabilityMask(cap_flag_t set) {
  UniqueCapabilities caps(cap_get_proc());
  if (!caps) return std::nullopt;
  uint64_t mask = 0;
  for (int capability = 0; capability <= LastCapability(); ++capability) {
    cap_flag_value_t value = CAP_CLEAR;
    if (cap_get_flag(caps.get(), capability, set, &value) == 0 && value == CAP_SET)
      mask |= uint64_t{1} << capability;
  }
  return mask;
}

bool SetEffective(uint64_t mask) {
  UniqueCapabilities caps(cap_get_proc());
  if (!caps) return false;
  for (int capability = 0; capability <= LastCapability(); ++capability) {
    const cap_value_t value[] = {capability};
    const bool on = (mask >> capability) & 1;
    if (cap_set_flag(caps.get(), CAP_EFFECTIVE, 1, value, on ? CAP_SET : CAP_CLEAR) != 0)
      return false;
  }
  return cap_set_proc(caps.get()) == 0;
}

bool DropFileSystemCapabilities() {
  UniqueCapabilities caps(cap_get_proc());
  if (!caps) return false;
  constexpr int count = std::size(kFileSystemCapabilities);
  return cap_set_flag(caps.get(), CAP_EFFECTIVE, count, kFileSystemCapabilities, CAP_CLEAR) == 0 &&
         cap_set_proc(caps.get()) == 0;
}

// setgroups needs CAP_SETGID even for an unchanged list: a thread without
// the capability still takes on its own identity. The call comes first and
// the comparison only after a refusal, so that a thread that may set its
// groups needs no memory for it, and changing back never fails for want of
// it.
bool SetThreadGroups(const std::vector<gid_t>& groups) {
  if (syscall(SYS_setgroups, groups.size(), groups.data()) == 0) return true;
  return errno == EPERM && CurrentGroups() == groups;
}

// setfsuid and setfsgid report the previous value whether or not the change
// took, so the result is checked by reading the value back.
bool SetThreadFsGid(gid_t gid) {
  syscall(SYS_setfsgid, gid);
  return CurrentFsGid() == gid;
}

bool SetThreadFsUid(uid_t uid) {
  syscall(SYS_setfsuid, uid);
  return CurrentFsUid() == uid;
}

}  // namespace

// setfsuid and setfsgid change nothing for an invalid id and answer the
// current one, which makes them the only way to read the thread's value.
uid_t CurrentFsUid() { return static_cast<uid_t>(syscall(SYS_setfsuid, static_cast<uid_t>(-1))); }
gid_t CurrentFsGid() { return static_cast<gid_t>(syscall(SYS_setfsgid, static_cast<gid_t>(-1))); }

std::vector<gid_t> CurrentGroups() {
  // getgroups is a plain system call: it answers for the calling thread.
  for (;;) {
    int count = getgroups(0, nullptr);
    if (count < 0) return {};
    std::vector<gid_t> groups(static_cast<size_t>(count));
    int got = getgroups(count, groups.data());
    if (got >= 0) {
      groups.resize(static_cast<size_t>(got));
      return groups;
    }
    if (errno != EINVAL) return {};  // EINVAL: the list grew meanwhile
  }
}

std::optional<ThreadIdentity> CurrentThreadIdentity() {
  auto effective = CapabilityMask(CAP_EFFECTIVE);
  if (!effective) return std::nullopt;
  return ThreadIdentity{CurrentFsUid(), CurrentFsGid(), CurrentGroups(), *effective};
}

uint64_t PermittedCapabilities() { return CapabilityMask(CAP_PERMITTED).value_or(0); }

bool TakeOnUser(const UserIdentity& user) {
  bool took = SetThreadGroups(user.groups) && SetThreadFsGid(user.gid) && SetThreadFsUid(user.uid);
  if (took && user.uid != 0) took = DropFileSystemCapabilities();
  return took;
}

// The uid goes first: going back to 0 lets the kernel return the file-system
// capabilities, and the recorded effective set then settles them exactly.
bool RestoreThreadIdentity(const ThreadIdentity& identity) {
  bool restored = SetThreadFsUid(identity.fsuid);
  restored = SetThreadFsGid(identity.fsgid) && restored;
  restored = SetThreadGroups(identity.groups) && restored;
  auto effective = CapabilityMask(CAP_EFFECTIVE);
  if (!effective || *effective != identity.effective)
    restored = SetEffective(identity.effective) && restored;
  return restored;
}

bool ApplyThreadIdentity(const ThreadIdentity& identity) {
  return SetThreadGroups(identity.groups) && SetThreadFsGid(identity.fsgid) &&
         SetThreadFsUid(identity.fsuid) && SetEffective(identity.effective);
}

}  // namespace keslet::posix
