// KesletSetUserInfo: the host names the interactive user.
#include "frame/module_state.h"

using namespace keslet;

namespace {

// Copies a text field of a UserInfo, bounded by the width of the field: a
// text without a terminator inside the field is cut to fit and terminated.
template <size_t N>
void CopyUserText(WCHAR (&target)[N], const WCHAR (&source)[N]) {
  const size_t length = wcsnlen(source, N - 1);
  for (size_t i = 0; i < N; ++i) target[i] = i < length ? source[i] : 0;
}

}  // namespace

// A null record registers nothing; the export has no failure result.
extern "C" KESLET_API ResultCode KesletSetUserInfo(const UserInfo* pUserInfo) {
  if (pUserInfo == nullptr) return KESLET_ERROR_SUCCESS;
  // Before the first successful KesletInit the host runs nothing else.
  ModuleLockGuard guard(UserInfoLock, InitialisedFlag != 0);
  RegisteredUser.ProcessId = pUserInfo->ProcessId;
  CopyUserText(RegisteredUser.UserName, pUserInfo->UserName);
  CopyUserText(RegisteredUser.UserPath, pUserInfo->UserPath);
  TraceLog.Trace(TEXT("[KESLET]: KesletSetUserInfo pid: %d username: %s path: %s"),
                 static_cast<int>(RegisteredUser.ProcessId), RegisteredUser.UserName,
                 RegisteredUser.UserPath);
  return KESLET_ERROR_SUCCESS;
}
