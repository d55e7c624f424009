// The fault seam: conditions that real Linux calls cannot be made to produce on
// demand (a write failing with ERROR_NOT_ENOUGH_MEMORY, exactly N free bytes, a
// create that fails twice and then succeeds). Tests arrange them; the stand-in
// asks at the top of the calls that support it. With nothing arranged a check
// costs one relaxed load and an untaken branch.
//
// Prefer the real condition where Linux has one (a small tmpfs for a full disk,
// chattr +i for an undeletable file, a directory without write permission).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/errors.h"

namespace keslet::posix::faults {

// Tests: the `nth` call of `function` from now on (1 = the next one), and the
// `times` - 1 calls after it, fail with `error`. The name is the API's name, e.g.
// "WriteFile"; a call that is arranged to fail does nothing else.
void FailCall(std::string_view function, DWORD error, unsigned nth = 1, unsigned times = 1);

// Tests: query `name` answers `value` instead of the system, e.g.
// "GetDiskFreeSpaceExW.FreeBytesAvailable" or "clock.UnixTime100ns".
void SetAnswer(std::string_view name, uint64_t value);
void ClearAnswer(std::string_view name);

// Tests: the `nth` call of `function` from now on, and the `times` - 1 calls
// after it, transfer at most `bytes` bytes and succeed: a short read or
// write. Asked by ReadFile, WriteFile, BackupRead and BackupWrite.
void ShortenCall(std::string_view function, DWORD bytes, unsigned nth = 1, unsigned times = 1);

// Tests: from now on every call that asks the seam is written down by name,
// in order, until StopCounting gives the list. A fault sweep runs an
// operation once this way, then fails each of its calls in turn with
// FailCall(name, error, n), n counting that name's calls up to it.
void StartCounting();
std::vector<std::string> StopCounting();

// Tests, in a child process: the process kills itself with SIGKILL as the
// `nth` call from now on that asks the seam (whatever its name) begins, so
// that everything the calls before it did has happened and nothing of that
// one. A crash test runs an operation this way for n = 1, 2, ...
void KillAtCall(unsigned nth);

// Tests: `action` runs as the `nth` call from now on that asks the seam
// (whatever its name) begins, before that call does anything, on the thread
// that makes it. A swap sweep runs an operation this way for n = 1, 2, ...,
// its action changing the file system under the operation (a directory
// replaced by a link, a file by another) exactly between two of its calls.
void RunAtCall(unsigned nth, std::function<void()> action);

// Forgets everything arranged.
void Reset();

// Resets the seam when a test scope ends.
class ScopedFaults {
 public:
  ScopedFaults() = default;
  ScopedFaults(const ScopedFaults&) = delete;
  ScopedFaults& operator=(const ScopedFaults&) = delete;
  ~ScopedFaults() { Reset(); }
};

namespace detail {
extern std::atomic<bool> gArmed;
bool TakeFailure(std::string_view function, DWORD* error);
std::optional<DWORD> TakeShortening(std::string_view function);
std::optional<uint64_t> LookupAnswer(std::string_view name);
}  // namespace detail

// Stand-in side: true when this call of `function` is arranged to fail; the
// last error is then already set.
inline bool InjectedFailure(std::string_view function) {
  if (!detail::gArmed.load(std::memory_order_relaxed)) return false;
  DWORD error = ERROR_SUCCESS;
  if (!detail::TakeFailure(function, &error)) return false;
  SetLastError(error);
  return true;
}

// Stand-in side, for the POSIX steps inside a call that the seam names
// "Call.step" (e.g. "BackupWrite.fsetxattr"): the errno arranged for this
// one, or 0. Tests arrange it with FailCall(name, errno).
inline int InjectedErrno(std::string_view step) {
  if (!detail::gArmed.load(std::memory_order_relaxed)) return 0;
  DWORD error = 0;
  if (!detail::TakeFailure(step, &error)) return 0;
  return static_cast<int>(error);
}

// Stand-in side: the most bytes this call of `function` may transfer, when
// a short transfer is arranged for it.
inline std::optional<DWORD> ShortTransfer(std::string_view function) {
  if (!detail::gArmed.load(std::memory_order_relaxed)) return std::nullopt;
  return detail::TakeShortening(function);
}

// Stand-in side: the arranged answer of query `name`, if any.
inline std::optional<uint64_t> Answer(std::string_view name) {
  if (!detail::gArmed.load(std::memory_order_relaxed)) return std::nullopt;
  return detail::LookupAnswer(name);
}

}  // namespace keslet::posix::faults
