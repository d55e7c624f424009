/*
 * Tracks in one flag whether the thread's impersonation still has to be ended.
 */
#include "operations/user_impersonation.h"

#include "frame/impersonation.h"

namespace keslet {

bool UserImpersonation::Start() {
  m_active = StartImpersonatingUser() == 1;
  return m_active;
}

void UserImpersonation::Stop() {
  // A failed stop keeps the flag set for Leave.
  if (m_active) m_active = StopImpersonatingUser() == 0;
}

void UserImpersonation::Leave() {
  if (m_active) StopImpersonatingUser();
  m_active = false;
}

}  // namespace keslet
