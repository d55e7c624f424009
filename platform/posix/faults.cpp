#include "platform/posix/faults.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace keslet::posix::faults {

namespace detail {
std::atomic<bool> gArmed{false};
}

namespace {

struct ArrangedFailure {
  std::string function;
  DWORD error;
  unsigned callsToSkip;
  unsigned callsToFail;
};

struct Seam {
  std::mutex lock;
  std::vector<ArrangedFailure> failures;
  std::map<std::string, uint64_t, std::less<>> answers;

  void UpdateArmed() { detail::gArmed.store(!failures.empty() || !answers.empty()); }
};

Seam& TheSeam() {
  static Seam* seam = new Seam;  // never destroyed: stand-in calls may run during exit
  return *seam;
}

}  // namespace

void FailCall(std::string_view function, DWORD error, unsigned nth, unsigned times) {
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

void Reset() {
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  seam.failures.clear();
  seam.answers.clear();
  seam.UpdateArmed();
}

namespace detail {

bool TakeFailure(std::string_view function, DWORD* error) {
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  bool fails = false;
  for (auto it = seam.failures.begin(); it != seam.failures.end();) {
    if (it->function != function) {
      ++it;
      continue;
    }
    if (it->callsToSkip > 0) {
      --it->callsToSkip;
      ++it;
      continue;
    }
    if (!fails) {
      fails = true;
      *error = it->error;
      if (--it->callsToFail == 0) {
        it = seam.failures.erase(it);
        continue;
      }
    }
    ++it;
  }
  seam.UpdateArmed();
  return fails;
}

std::optional<uint64_t> LookupAnswer(std::string_view name) {
  Seam& seam = TheSeam();
  std::lock_guard guard(seam.lock);
  if (auto it = seam.answers.find(name); it != seam.answers.end()) return it->second;
  return std::nullopt;
}

}  // namespace detail
}  // namespace keslet::posix::faults
