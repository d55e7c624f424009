#include "platform/posix/token_privileges.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/privileges.h"
#include "platform/posix/text.h"
#include "platform/posix/tokens.h"
#include "platform/posix/utf8.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

// Null, empty, or this machine's name (with or without the leading "\\",
// the host name whole or its first label, in any case).
bool IsLocalSystem(LPCWSTR name) {
  if (name == nullptr || name[0] == 0) return true;
  if (name[0] == u'\\' && name[1] == u'\\') name += 2;
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) return false;
  const std::string_view full(host);
  const std::u16string fullName = Utf8ToUtf16(full);
  const std::u16string shortName = Utf8ToUtf16(full.substr(0, full.find('.')));
  return _wcsicmp(name, fullName.c_str()) == 0 || _wcsicmp(name, shortName.c_str()) == 0;
}

struct Modification {
  Privilege privilege;
  PrivilegeChange change;
  bool wasEnabled;
};

// The privileges an adjustment changes, with their state before it; entries
// for privileges the token does not hold set *notAllAssigned. Entries are
// taken in order, so a privilege named twice ends in its last state.
std::vector<Modification> PlanAdjustment(BOOL disableAll, const TOKEN_PRIVILEGES* newState,
                                         bool* notAllAssigned) {
  struct State {
    bool held;
    bool enabled;
    bool touched = false;
    bool wasEnabled = false;
    PrivilegeChange change = PrivilegeChange::Disable;
  };
  std::array<State, 3> states{};
  for (const PrivilegeDefinition& definition : AllPrivileges()) {
    State& state = states[static_cast<size_t>(definition.privilege)];
    state.held = PrivilegeHeld(definition.privilege);
    state.enabled = state.held && PrivilegeEnabled(definition.privilege);
    state.wasEnabled = state.enabled;
  }
  auto apply = [&](Privilege privilege, PrivilegeChange change) {
    State& state = states[static_cast<size_t>(privilege)];
    if (!state.held) {
      *notAllAssigned = true;
      return;
    }
    const bool enable = change == PrivilegeChange::Enable;
    if (change != PrivilegeChange::Remove && state.enabled == enable) return;
    state.touched = true;
    state.change = change;
    state.enabled = enable;
    if (change == PrivilegeChange::Remove) state.held = false;
  };
  if (disableAll) {
    for (const PrivilegeDefinition& definition : AllPrivileges())
      if (states[static_cast<size_t>(definition.privilege)].held)
        apply(definition.privilege, PrivilegeChange::Disable);
  } else {
    for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& entry = newState->Privileges[i];
      const PrivilegeDefinition* definition = FindPrivilegeByLuid(entry.Luid);
      if (definition == nullptr) {
        *notAllAssigned = true;
        continue;
      }
      apply(definition->privilege, (entry.Attributes & SE_PRIVILEGE_REMOVED) ? PrivilegeChange::Remove
                                   : (entry.Attributes & SE_PRIVILEGE_ENABLED)
                                       ? PrivilegeChange::Enable
                                       : PrivilegeChange::Disable);
    }
  }
  std::vector<Modification> plan;
  for (const PrivilegeDefinition& definition : AllPrivileges()) {
    const State& state = states[static_cast<size_t>(definition.privilege)];
    if (state.touched) plan.push_back({definition.privilege, state.change, state.wasEnabled});
  }
  return plan;
}

DWORD PrivilegesSize(size_t count) {
  return static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                            count * sizeof(LUID_AND_ATTRIBUTES));
}

}  // namespace
}  // namespace keslet::posix

namespace keslet::posix::unguarded {

/***********************************************************************
 *           LookupPrivilegeValueW
 *
 * Knows the three privileges the library uses; any other name fails with
 * ERROR_NO_SUCH_PRIVILEGE. Another machine cannot be asked.
 */
BOOL WINAPI LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
  using namespace keslet::posix;
  if (faults::InjectedFailure("LookupPrivilegeValueW")) return FALSE;
  if (!IsLocalSystem(lpSystemName)) return Fail(RPC_S_SERVER_UNAVAILABLE);
  if (lpName == nullptr || lpLuid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const PrivilegeDefinition* definition = FindPrivilegeByName(lpName);
  if (definition == nullptr) return Fail(ERROR_NO_SUCH_PRIVILEGE);
  *lpLuid = definition->luid;
  return TRUE;
}

/***********************************************************************
 *           AdjustTokenPrivileges
 *
 * Enabling raises the privilege's capabilities in the effective set, which
 * needs them permitted; a privilege that is not permitted is skipped, and the
 * call still returns TRUE with ERROR_NOT_ALL_ASSIGNED, the Windows partial
 * success. PreviousState receives the privileges that changed, as they were;
 * when it is too small nothing changes and the call fails with
 * ERROR_INSUFFICIENT_BUFFER and the size needed. Only this process's token
 * can be adjusted: Linux has no way to change another process's capabilities.
 */
BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                  PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                  PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
  using namespace keslet::posix;
  if (faults::InjectedFailure("AdjustTokenPrivileges")) return FALSE;
  auto token = LookupHandle<TokenObject>(TokenHandle);
  if (!token) return FALSE;
  ACCESS_MASK needed = TOKEN_ADJUST_PRIVILEGES | (PreviousState != nullptr ? TOKEN_QUERY : 0);
  if ((token->access() & needed) != needed) return Fail(ERROR_ACCESS_DENIED);
  if (!DisableAllPrivileges && NewState == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (PreviousState != nullptr && ReturnLength == nullptr) return Fail(ERROR_NOACCESS);
  if (!token->ofThisProcess()) return Fail(ERROR_NOT_SUPPORTED);

  bool notAllAssigned = false;
  const std::vector<Modification> plan =
      PlanAdjustment(DisableAllPrivileges, NewState, &notAllAssigned);
  if (PreviousState != nullptr) {
    // NewState and PreviousState may be the same buffer: the plan was made
    // before anything is written.
    *ReturnLength = PrivilegesSize(plan.size());
    if (BufferLength < *ReturnLength) return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  for (const Modification& modification : plan) {
    if (!AdjustPrivilege(modification.privilege, modification.change)) notAllAssigned = true;
  }
  if (PreviousState != nullptr) {
    PreviousState->PrivilegeCount = static_cast<DWORD>(plan.size());
    for (size_t i = 0; i < plan.size(); ++i) {
      PreviousState->Privileges[i].Luid = DefinitionOf(plan[i].privilege).luid;
      PreviousState->Privileges[i].Attributes = plan[i].wasEnabled ? SE_PRIVILEGE_ENABLED : 0;
    }
  }
  SetLastError(notAllAssigned ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
  return TRUE;
}

}  // namespace keslet::posix::unguarded

using keslet::posix::Fail;
using keslet::posix::WithoutExceptions;

BOOL WINAPI LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
  return WithoutExceptions(Fail, keslet::posix::unguarded::LookupPrivilegeValueW, lpSystemName,
                           lpName, lpLuid);
}

BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                  PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                  PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
  return WithoutExceptions(Fail, keslet::posix::unguarded::AdjustTokenPrivileges, TokenHandle,
                           DisableAllPrivileges, NewState, BufferLength, PreviousState,
                           ReturnLength);
}
