/*
 * Presents three Windows privileges as groups of Linux capabilities. Windows keeps privileges in a
 * process token, while Linux capabilities belong to each thread, so an adjustment is recorded in
 * process-wide atomics and counted by a generation. Each thread replays the records onto its own
 * capabilities when it next asks about or adjusts a privilege. A thread that impersonates another
 * user puts the replay off until it is itself again.
 */
#include "platform/posix/privileges.h"

#include <array>
#include <atomic>
#include <type_traits>

#include "platform/posix/own_identity.h"
#include "platform/posix/text.h"
#include "platform/posix/unique_capabilities.h"

namespace keslet::posix {
namespace {

constexpr int kBackupCapabilities[] = {CAP_DAC_READ_SEARCH};
constexpr int kRestoreCapabilities[] = {CAP_DAC_OVERRIDE, CAP_CHOWN, CAP_FOWNER, CAP_FSETID};
constexpr int kImpersonateCapabilities[] = {CAP_SETUID, CAP_SETGID};
static_assert(std::is_same_v<cap_value_t, int>, "capability numbers are kept as int");

// DefinitionOf indexes this table by the enumerator's value, and gRecorded shares that index, so
// the rows must stand in the order of those values.
const std::array<PrivilegeDefinition, 3> kPrivileges = {{
    {Privilege::Backup, TEXT("SeBackupPrivilege"), {17, 0}, kBackupCapabilities},
    {Privilege::Restore, TEXT("SeRestorePrivilege"), {18, 0}, kRestoreCapabilities},
    {Privilege::Impersonate, TEXT("SeImpersonatePrivilege"), {29, 0}, kImpersonateCapabilities},
}};

// The process token: the last adjustment of each privilege, and a generation
// that tells a thread whether it has taken up the latest ones.
enum class Recorded : int { Nothing, Enabled, Disabled, Removed };
std::array<std::atomic<Recorded>, kPrivileges.size()> gRecorded{};
std::atomic<unsigned> gGeneration{0};
// Starts equal to gGeneration, so a thread replays nothing until the first adjustment is made.
thread_local unsigned tGenerationTakenUp = 0;

size_t IndexOf(Privilege privilege) { return static_cast<size_t>(privilege); }

// A capability that cannot be read counts as not set, and one missing capability makes the whole
// privilege missing.
bool AllCapabilities(cap_t caps, cap_flag_t set, std::span<const int> capabilities) {
  for (int capability : capabilities) {
    cap_flag_value_t value = CAP_CLEAR;
    if (cap_get_flag(caps, capability, set, &value) != 0 || value != CAP_SET) return false;
  }
  return true;
}

// Changes the calling thread's own capabilities (capset acts on the caller
// only; libcap's cap_set_proc does too unless libpsx is linked, and it is not).
bool ApplyToThread(const PrivilegeDefinition& definition, PrivilegeChange change) {
  // A working copy: until cap_set_proc at the end, the thread's capabilities are untouched, so an
  // early return changes nothing.
  UniqueCapabilities caps(cap_get_proc());
  if (!caps) return false;
  const auto& list = definition.capabilities;
  const int count = static_cast<int>(list.size());
  switch (change) {
    case PrivilegeChange::Enable:
      // The kernel refuses an effective capability that is not permitted, so a privilege held only
      // in part is turned down here.
      if (!AllCapabilities(caps.get(), CAP_PERMITTED, list)) return false;
      if (AllCapabilities(caps.get(), CAP_EFFECTIVE, list)) return true;
      if (cap_set_flag(caps.get(), CAP_EFFECTIVE, count, list.data(), CAP_SET) != 0) return false;
      break;
    case PrivilegeChange::Disable:
      if (cap_set_flag(caps.get(), CAP_EFFECTIVE, count, list.data(), CAP_CLEAR) != 0) return false;
      break;
    case PrivilegeChange::Remove:
      // Both sets are cleared together, since effective may not exceed permitted. A thread cannot
      // raise a permitted capability again once it has dropped it.
      if (cap_set_flag(caps.get(), CAP_EFFECTIVE, count, list.data(), CAP_CLEAR) != 0 ||
          cap_set_flag(caps.get(), CAP_PERMITTED, count, list.data(), CAP_CLEAR) != 0)
        return false;
      break;
  }
  return cap_set_proc(caps.get()) == 0;
}

// Brings the calling thread in line with the process token. An impersonating
// thread waits until RevertToSelf: raising capabilities there would hand the
// impersonated user the host's rights.
void TakeUpProcessAdjustments() {
  SettleThreadIdentity();
  // Read before the records: an adjustment that arrives during the loop leaves this number behind
  // the counter, and the next call replays. Replaying twice does no harm, as each record is a
  // state and not a step.
  const unsigned generation = gGeneration.load(std::memory_order_acquire);
  if (tGenerationTakenUp == generation || ThreadImpersonatesAnotherUser()) return;
  for (const PrivilegeDefinition& definition : kPrivileges) {
    switch (gRecorded[IndexOf(definition.privilege)].load(std::memory_order_acquire)) {
      case Recorded::Nothing: break;
      case Recorded::Enabled: ApplyToThread(definition, PrivilegeChange::Enable); break;
      case Recorded::Disabled: ApplyToThread(definition, PrivilegeChange::Disable); break;
      case Recorded::Removed: ApplyToThread(definition, PrivilegeChange::Remove); break;
    }
  }
  tGenerationTakenUp = generation;
}

bool ThreadHasAll(Privilege privilege, cap_flag_t set) {
  UniqueCapabilities caps(cap_get_proc());
  return caps && AllCapabilities(caps.get(), set, DefinitionOf(privilege).capabilities);
}

}  // namespace

std::span<const PrivilegeDefinition> AllPrivileges() { return kPrivileges; }

const PrivilegeDefinition& DefinitionOf(Privilege privilege) {
  return kPrivileges[IndexOf(privilege)];
}

const PrivilegeDefinition* FindPrivilegeByName(const WCHAR* name) {
  if (name == nullptr) return nullptr;
  for (const PrivilegeDefinition& definition : kPrivileges) {
    if (_wcsicmp(definition.name, name) == 0) return &definition;
  }
  return nullptr;
}

const PrivilegeDefinition* FindPrivilegeByLuid(const LUID& luid) {
  for (const PrivilegeDefinition& definition : kPrivileges) {
    if (definition.luid.LowPart == luid.LowPart && definition.luid.HighPart == luid.HighPart)
      return &definition;
  }
  return nullptr;
}

bool PrivilegeHeld(Privilege privilege) {
  TakeUpProcessAdjustments();
  return ThreadHasAll(privilege, CAP_PERMITTED);
}

bool PrivilegeEnabled(Privilege privilege) {
  TakeUpProcessAdjustments();
  return ThreadHasAll(privilege, CAP_EFFECTIVE);
}

bool AdjustPrivilege(Privilege privilege, PrivilegeChange change) {
  TakeUpProcessAdjustments();
  // Refused before anything is recorded, so other threads are not told to raise a privilege this
  // thread does not hold.
  if (change == PrivilegeChange::Enable && !ThreadHasAll(privilege, CAP_PERMITTED)) return false;
  const Recorded recorded = change == PrivilegeChange::Enable    ? Recorded::Enabled
                            : change == PrivilegeChange::Disable ? Recorded::Disabled
                                                                 : Recorded::Removed;
  // Stored before the generation is raised, so a thread that sees the new number also sees this
  // record.
  gRecorded[IndexOf(privilege)].store(recorded, std::memory_order_release);
  // If the counter goes from 4 to 5 here, a thread that had taken up 4 is marked 5. If another
  // adjustment took 5 first, this one gets 6, the thread stays at 4 and replays both next time.
  const unsigned generation = gGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
  // While impersonating, the change is only recorded; the generation is not taken up, so it is
  // applied after the thread reverts.
  if (ThreadImpersonatesAnotherUser()) return true;
  const bool applied = ApplyToThread(DefinitionOf(privilege), change);
  // This thread is in line now, unless another adjustment came in meanwhile.
  if (tGenerationTakenUp == generation - 1) tGenerationTakenUp = generation;
  return applied;
}

bool PrivilegeInForce(Privilege privilege) {
  // Unlike PrivilegeEnabled, this is false throughout impersonation, whatever capabilities the
  // thread still has.
  if (ThreadImpersonatesAnotherUser()) return false;
  return PrivilegeEnabled(privilege);
}

}  // namespace keslet::posix
