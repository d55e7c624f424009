#include "platform/posix/faults.h"

#include <signal.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keslet::posix::faults {

namespace detail {
std::atomic<bool> gArmed{false};
}

namespace {

// A failure or a shortening waiting for its call: `value` is the error or
// the byte count it gives the call.
struct Arranged {
  std::string function;
  DWORD value;
  // Arranging the 2nd call with times 2 stores 1 here and 2 in callsLeft: the first call passes,
  // the next two are hit, and the entry is then erased.
  unsigned callsToSkip;
  unsigned callsLeft;
};

// The value that the first due arrangement for `function` gives this call.
// Arrangements still skipping count the call too, so that each one's nth is
// counted over every call of the function.
std::optional<DWORD> TakeArranged(std::vector<Arranged>& arranged, std::string_view function) {
  std::optional<DWORD> value;
  for (auto it = arranged.begin(); it != arranged.end();) {
    if (it->function != function) {
      ++it;
      continue;
    }
    if (it->callsToSkip > 0) {
      --it->callsToSkip;
      ++it;
      continue;
    }
    // When two arrangements are due at once, the one added first gives the value. The other is not
    // used up and stays due for the next call.
    if (!value) {
      value = it->value;
      if (--it->callsLeft == 0) {
        it = arranged.erase(it);
        continue;
      }
    }
    ++it;
  }
  return value;
}

struct Seam {
  std::mutex lock;
  std::vector<Arranged> failures;
  std::vector<Arranged> shortenings;
  std::map<std::string, uint64_t, std::less<>> answers;
  bool counting = false;
  std::vector<std::string> counted;
  unsigned callsBeforeKill = 0;  // 0: none arranged
  unsigned callsBeforeAction = 0;
  std::function<void()> action;

  void UpdateArmed() {
    detail::gArmed.store(!failures.empty() || !shortenings.empty() || !answers.empty() || counting ||
                         callsBeforeKill != 0 || callsBeforeAction != 0);
  }
  // Every call that asks the seam passes here first; what it gives back is
  // run once the seam's lock is released.
  std::function<void()> Asked(std::string_view function) {
    if (counting) counted.emplace_back(function);
    if (callsBeforeKill != 0 && --callsBeforeKill == 0) raise(SIGKILL);
    if (callsBeforeAction != 0 && --callsBeforeAction == 0) return std::exchange(action, nullptr);
    return nullptr;
  }
};

Seam& TheSeam() {
  static Seam* seam = new Seam;  // never destroyed: stand-in calls may run during exit
  return *seam;
}

}  // namespace

void FailCall(std::string_view function, DWORD error, unsigned nth, unsigned times) {
  // Zero is refused because nth - 1, or the count down from times, would wrap around to a huge
  // unsigned number.
  if (nth == 0 || times == 0) return;
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  seam.failures.push_back({std::string(function), error, nth - 1, times});
  seam.UpdateArmed();
}

void SetAnswer(std::string_view name, uint64_t value) {
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  seam.answers.insert_or_assign(std::string(name), value);
  seam.UpdateArmed();
}

void ClearAnswer(std::string_view name) {
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  if (auto it = seam.answers.find(name); it != seam.answers.end()) seam.answers.erase(it);
  seam.UpdateArmed();
}

void ShortenCall(std::string_view function, DWORD bytes, unsigned nth, unsigned times) {
  if (nth == 0 || times == 0) return;
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  seam.shortenings.push_back({std::string(function), bytes, nth - 1, times});
  seam.UpdateArmed();
}

void StartCounting() {
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  seam.counting = true;
  // Names left from an earlier count that was not stopped are dropped.
  seam.counted.clear();
  seam.UpdateArmed();
}

std::vector<std::string> StopCounting() {
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  seam.counting = false;
  seam.UpdateArmed();
  return std::exchange(seam.counted, {});
}

// The count starts afresh from this call, and 0 cancels a kill arranged before.
void KillAtCall(unsigned nth) {
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  seam.callsBeforeKill = nth;
  seam.UpdateArmed();
}

void RunAtCall(unsigned nth, std::function<void()> action) {
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  seam.callsBeforeAction = action ? nth : 0;
  seam.action = std::move(action);
  seam.UpdateArmed();
}

void Reset() {
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  seam.callsBeforeAction = 0;
  seam.action = nullptr;
  seam.failures.clear();
  seam.shortenings.clear();
  seam.answers.clear();
  seam.counting = false;
  seam.counted.clear();
  seam.callsBeforeKill = 0;
  seam.UpdateArmed();
}

namespace detail {

bool TakeFailure(std::string_view function, DWORD* error) {
  Seam& seam = TheSeam();
  std::function<void()> action;
  std::optional<DWORD> failure;
  {
    std::lock_guard guard(seam.lock);
    action = seam.Asked(function);
    failure = TakeArranged(seam.failures, function);
    seam.UpdateArmed();
  }
  if (action) {
    // The action must not disturb the call's own last error.
    const DWORD saved = GetLastError();
    action();
    SetLastError(saved);
  }
  if (failure) *error = *failure;
  return failure.has_value();
}

// Does not pass through Asked, so a call that asks for both a failure and a shortening is counted
// once.
std::optional<DWORD> TakeShortening(std::string_view function) {
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  std::optional<DWORD> limit = TakeArranged(seam.shortenings, function);
  seam.UpdateArmed();
  return limit;
}

std::optional<uint64_t> LookupAnswer(std::string_view name) {
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  if (auto it = seam.answers.find(name); it != seam.answers.end()) return it->second;
  return std::nullopt;
}

}  // namespace detail
}  // namespace keslet::posix::faults
