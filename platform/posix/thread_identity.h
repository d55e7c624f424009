// A thread's identity for file access, read and changed for the calling
// thread alone.
//
// Linux keeps the file-system uid and gid, the supplementary groups and the
// capabilities per thread, which is what lets one thread act as a user while
// the others stay the host. glibc's wrappers of setgroups, setfsuid and
// setfsgid change every thread of the process, so these go through raw
// system calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace keslet::posix {

// The identity a token stands for: effective uid and gid, supplementary groups.
struct UserIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// What a thread uses for file access.
struct ThreadIdentity {
  uid_t fsuid = 0;
  gid_t fsgid = 0;
  std::vector<gid_t> groups;
  uint64_t effective = 0;  // bit n: capability n is effective

  bool operator==(const ThreadIdentity&) const = default;
};

uid_t CurrentFsUid();
gid_t CurrentFsGid();
std::vector<gid_t> CurrentGroups();
// Empty when the capabilities cannot be read.
std::optional<ThreadIdentity> CurrentThreadIdentity();
// Bit n: capability n is permitted to the calling thread; 0 when unreadable.
uint64_t PermittedCapabilities();

// Takes on `user` for file access: groups, fsgid, fsuid and, for a user other
// than root, without the capabilities that override file permissions (the
// kernel itself takes those from a thread whose fsuid leaves 0). False when a
// part did not take; the thread may then be half changed, and the caller puts
// back the identity it recorded.
bool TakeOnUser(const UserIdentity& user);

// Puts back a recorded identity; every part is tried even when one fails.
bool RestoreThreadIdentity(const ThreadIdentity& identity);

// Takes on a recorded identity as a whole, or stops at the first part that
// does not take.
bool ApplyThreadIdentity(const ThreadIdentity& identity);

}  // namespace keslet::posix
