#include "platform/posix/impersonation.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace keslet::posix {
namespace {

// setfsuid and setfsgid change nothing for an invalid id and answer the
// current one, which makes them the only way to read the thread's value.
uid_t CurrentFsUid() { return static_cast<uid_t>(syscall(SYS_setfsuid, static_cast<uid_t>(-1))); }
gid_t CurrentFsGid() { return static_cast<gid_t>(syscall(SYS_setfsgid, static_cast<gid_t>(-1))); }

}  // namespace

bool ThreadImpersonatesAnotherUser() {
  return CurrentFsUid() != geteuid() || CurrentFsGid() != getegid();
}

}  // namespace keslet::posix
