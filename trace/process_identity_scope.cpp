#include "trace/process_identity_scope.h"

namespace keslet::trace {

void ProcessIdentityScope::Enter() {
  if (m_impersonation) return;
  // Opened as the process: the impersonated user need not be allowed to.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, m_impersonation.receive())) {
    return;
  }
  // A thread that cannot set its impersonation aside keeps it, and there is
  // nothing to take back.
  if (!RevertToSelf()) m_impersonation.reset();
}

ProcessIdentityScope::~ProcessIdentityScope() {
  if (m_impersonation) SetThreadToken(nullptr, m_impersonation.get());
}

}  // namespace keslet::trace
