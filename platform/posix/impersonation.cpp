#include "platform/posix/impersonation.h"

#include <sys/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/posix/errors.h"
#include "platform/posix/faults.h"

namespace keslet::posix {
namespace {

struct CapabilitiesFree {
  void operator()(cap_t caps) const { cap_free(caps); }
};
using UniqueCapabilities = std::unique_ptr<std::remove_pointer_t<cap_t>, CapabilitiesFree>;

// The capabilities the kernel takes from a thread whose file-system uid
// changes from 0 to another user.
constexpr cap_value_t kFileSystemCapabilities[] = {
    CAP_CHOWN,  CAP_DAC_OVERRIDE,    CAP_DAC_READ_SEARCH, CAP_FOWNER,
    CAP_FSETID, CAP_LINUX_IMMUTABLE, CAP_MAC_OVERRIDE,    CAP_MKNOD,
};

// What a thread uses for file access.
struct ThreadIdentity {
  uid_t fsuid = 0;
  gid_t fsgid = 0;
  std::vector<gid_t> groups;
  uint64_t effective = 0;  // bit n: capability n is effective
};

// The thread's own identity while it impersonates; empty otherwise.
thread_local std::optional<ThreadIdentity> tOwnIdentity;
// The impersonated identity while a ScopedOwnFileIdentity has set it aside.
thread_local std::optional<ThreadIdentity> tSetAside;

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

int LastCapability() {
  int last = static_cast<int>(cap_max_bits()) - 1;
  return last < 63 ? last : 63;
}

std::optional<uint64_t> CurrentEffective() {
  UniqueCapabilities caps(cap_get_proc());
  if (!caps) return std::nullopt;
  uint64_t mask = 0;
  for (int capability = 0; capability <= LastCapability(); ++capability) {
    cap_flag_value_t value = CAP_CLEAR;
    if (cap_get_flag(caps.get(), capability, CAP_EFFECTIVE, &value) == 0 && value == CAP_SET)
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

std::optional<ThreadIdentity> CurrentThreadIdentity() {
  auto effective = CurrentEffective();
  if (!effective) return std::nullopt;
  return ThreadIdentity{CurrentFsUid(), CurrentFsGid(), CurrentGroups(), *effective};
}

// Per-thread forms of setgroups, setfsgid and setfsuid. The last two report
// the previous value whether or not the change took, so the result is
// checked by reading the value back.
bool SetThreadGroups(const std::vector<gid_t>& groups) {
  // Even an unchanged list needs CAP_SETGID; skip it, so that a thread
  // without the capability can take on its own identity.
  if (CurrentGroups() == groups) return true;
  return syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

bool SetThreadFsGid(gid_t gid) {
  syscall(SYS_setfsgid, gid);
  return CurrentFsGid() == gid;
}

bool SetThreadFsUid(uid_t uid) {
  syscall(SYS_setfsuid, uid);
  return CurrentFsUid() == uid;
}

// Puts back a recorded identity; every part is tried even when one fails.
// The uid goes first: going back to 0 lets the kernel return the file-system
// capabilities, and the recorded effective set then settles them exactly.
bool RestoreThreadIdentity(const ThreadIdentity& identity) {
  bool restored = SetThreadFsUid(identity.fsuid);
  restored = SetThreadFsGid(identity.fsgid) && restored;
  restored = SetThreadGroups(identity.groups) && restored;
  auto effective = CurrentEffective();
  if (!effective || *effective != identity.effective)
    restored = SetEffective(identity.effective) && restored;
  return restored;
}

// Takes on an identity recorded earlier, as a whole or not at all.
bool ApplyThreadIdentity(const ThreadIdentity& identity) {
  return SetThreadGroups(identity.groups) && SetThreadFsGid(identity.fsgid) &&
         SetThreadFsUid(identity.fsuid) && SetEffective(identity.effective);
}

}  // namespace

ScopedOwnFileIdentity::ScopedOwnFileIdentity() {
  if (!tOwnIdentity || tSetAside) return;
  const int savedErrno = errno;
  auto impersonated = CurrentThreadIdentity();
  if (impersonated && RestoreThreadIdentity(*tOwnIdentity)) {
    tSetAside = std::move(impersonated);
    m_suspended = true;
  } else if (impersonated) {
    ApplyThreadIdentity(*impersonated);
  }
  errno = savedErrno;
}

ScopedOwnFileIdentity::~ScopedOwnFileIdentity() {
  if (!m_suspended) return;
  const int savedErrno = errno;
  ApplyThreadIdentity(*tSetAside);
  tSetAside.reset();
  errno = savedErrno;
}

bool ThreadImpersonatesAnotherUser() {
  return CurrentFsUid() != geteuid() || CurrentFsGid() != getegid();
}

UserIdentity ProcessOwnIdentity() {
  return UserIdentity{geteuid(), getegid(),
                      tOwnIdentity ? tOwnIdentity->groups : CurrentGroups()};
}

}  // namespace keslet::posix

/***********************************************************************
 *           ImpersonateLoggedOnUser
 *
 * A primary token needs TOKEN_QUERY and TOKEN_DUPLICATE. Without
 * CAP_SETUID and CAP_SETGID (SeImpersonatePrivilege) the kernel refuses
 * another identity; the call then fails with ERROR_PRIVILEGE_NOT_HELD and the
 * thread is exactly as it was.
 */
BOOL WINAPI ImpersonateLoggedOnUser(HANDLE hToken) {
  using namespace keslet::posix;
  if (faults::InjectedFailure("ImpersonateLoggedOnUser")) return FALSE;
  auto token = LookupHandle<TokenObject>(hToken);
  if (!token) return FALSE;
  constexpr ACCESS_MASK kNeeded = TOKEN_QUERY | TOKEN_DUPLICATE;
  if ((token->access() & kNeeded) != kNeeded) return Fail(ERROR_ACCESS_DENIED);
  auto before = CurrentThreadIdentity();
  if (!before) return Fail(ERROR_NOT_ENOUGH_MEMORY);

  const UserIdentity& user = token->identity();
  bool took = SetThreadGroups(user.groups) && SetThreadFsGid(user.gid) && SetThreadFsUid(user.uid);
  if (took && user.uid != 0) took = DropFileSystemCapabilities();
  if (!took) {
    RestoreThreadIdentity(*before);
    return Fail(ERROR_PRIVILEGE_NOT_HELD);
  }
  // A second impersonation replaces the first; RevertToSelf still returns
  // to the thread's own identity.
  if (!tOwnIdentity) tOwnIdentity = std::move(*before);
  return TRUE;
}

/***********************************************************************
 *           RevertToSelf
 *
 * Succeeds on a thread that does not impersonate, as on Windows.
 */
BOOL WINAPI RevertToSelf() {
  using namespace keslet::posix;
  if (faults::InjectedFailure("RevertToSelf")) return FALSE;
  if (!tOwnIdentity) return TRUE;
  if (!RestoreThreadIdentity(*tOwnIdentity)) return Fail(ERROR_ACCESS_DENIED);
  tOwnIdentity.reset();
  return TRUE;
}
