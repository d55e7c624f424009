// The logger's files are the process's, whichever thread traces. A thread
// that impersonates a user would otherwise create a host's log as that user,
// who would then own it, or lose the record where only the host may write;
// the debugger output is the process's already.
#pragma once

#include "platform/owners.h"
#include "platform/win32.h"

namespace keslet::trace {

// Once entered, the calling thread has set its impersonation aside
// (RevertToSelf); it takes it back (SetThreadToken) when the scope ends. A
// thread that does not impersonate is left as it is.
class ProcessIdentityScope {
 public:
  ProcessIdentityScope() = default;
  ProcessIdentityScope(const ProcessIdentityScope&) = delete;
  ProcessIdentityScope& operator=(const ProcessIdentityScope&) = delete;
  ~ProcessIdentityScope();

  // Does its work once; later calls change nothing.
  void Enter();

 private:
  UniqueHandle m_impersonation;
};

}  // namespace keslet::trace
