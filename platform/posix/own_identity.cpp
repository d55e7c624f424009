#include "platform/posix/own_identity.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

namespace keslet::posix {
namespace {

// The thread's own identity while it impersonates.
thread_local std::optional<ThreadIdentity> tOwnIdentity;
// The thread has taken on the process's identity, or found it had it.
thread_local bool tSettled = false;

// Whether a thread of the process has begun to impersonate, and the groups
// and capabilities it had then: the process's own, as far as a thread can
// tell (Linux has no process-wide capability set).
std::atomic<bool> gImpersonationBegun{false};
std::mutex gProcessLock;
ThreadIdentity gProcessIdentity;

bool HasProcessFileIds() { return CurrentFsUid() == geteuid() && CurrentFsGid() == getegid(); }

bool SettleHandedIdentity() {
  if (!gImpersonationBegun.load(std::memory_order_acquire) || tOwnIdentity || HasProcessFileIds()) {
    tSettled = true;
    return true;
  }
  ThreadIdentity process;
  {
    std::lock_guard<std::mutex> lock(gProcessLock);
    process = gProcessIdentity;
  }
  process.fsuid = geteuid();
  process.fsgid = getegid();
  // The creator's permitted set came along unchanged; what it did not permit
  // cannot be raised.
  process.effective &= PermittedCapabilities();
  if (!RestoreThreadIdentity(process)) return false;
  tSettled = true;
  return true;
}

}  // namespace

bool SettleThreadIdentity() { return tSettled || SettleHandedIdentity(); }

UserIdentity ProcessOwnIdentity() {
  SettleThreadIdentity();
  return UserIdentity{geteuid(), getegid(), tOwnIdentity ? tOwnIdentity->groups : CurrentGroups()};
}

bool ThreadImpersonatesAnotherUser() {
  SettleThreadIdentity();
  return !HasProcessFileIds();
}

const ThreadIdentity* OwnIdentityWhileImpersonating() {
  return tOwnIdentity ? &*tOwnIdentity : nullptr;
}

void BeginImpersonating(ThreadIdentity own) {
  {
    std::lock_guard<std::mutex> lock(gProcessLock);
    gProcessIdentity = own;
  }
  // Set before the thread changes, so that a thread it starts afterwards
  // sees it.
  gImpersonationBegun.store(true, std::memory_order_release);
  tOwnIdentity = std::move(own);
  tSettled = true;
}

void EndImpersonating() { tOwnIdentity.reset(); }

}  // namespace keslet::posix
