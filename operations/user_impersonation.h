// The restore's use of the registered user's identity: whether the calling
// thread impersonates the user now, so that every way out of the call ends
// it exactly once.
#pragma once

namespace keslet {

class UserImpersonation {
 public:
  UserImpersonation() = default;
  UserImpersonation(const UserImpersonation&) = delete;
  UserImpersonation& operator=(const UserImpersonation&) = delete;
  // Only a way out that skipped Leave gets here impersonating.
  ~UserImpersonation() { Leave(); }

  bool active() const { return m_active; }

  // StartImpersonatingUser; active when it returned 1.
  bool Start();
  // StopImpersonatingUser when active; still active only when it failed.
  void Stop();
  // StopImpersonatingUser when active, and no longer active whatever it
  // returned: nothing more is to be tried on this thread.
  void Leave();

 private:
  bool m_active = false;
};

}  // namespace keslet
