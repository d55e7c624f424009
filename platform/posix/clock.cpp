#include "platform/posix/clock.h"

#include <cstdio>
#include <ctime>

#include "platform/posix/faults.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

constexpr int64_t k100nsPerSecond = 10'000'000;
// 1970-01-01 in 100-ns intervals since 1601-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;

bool InConvertibleRange(const __time64_t* time) {
  return time != nullptr && *time >= 0 && *time <= _MAX__TIME64_T;
}

// What msvcrt leaves in a tm it could not fill.
void MarkInvalid(struct tm* tm) {
  tm->tm_sec = tm->tm_min = tm->tm_hour = -1;
  tm->tm_mday = tm->tm_mon = tm->tm_year = -1;
  tm->tm_wday = tm->tm_yday = tm->tm_isdst = -1;
}

// Whole seconds, rounded down also before 1970.
__time64_t SecondsOf(int64_t time100ns) {
  int64_t seconds = time100ns / k100nsPerSecond;
  if (time100ns % k100nsPerSecond < 0) --seconds;
  return seconds;
}

}  // namespace

int64_t CurrentUnixTime100ns() {
  if (auto fixed = faults::Answer("clock.UnixTime100ns")) return static_cast<int64_t>(*fixed);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * k100nsPerSecond + now.tv_nsec / 100;
}

}  // namespace keslet::posix

using namespace keslet::posix;

namespace keslet::posix::unguarded {

/***********************************************************************
 *           _time64
 */
__time64_t _time64(__time64_t* destTime) {
  __time64_t now = SecondsOf(CurrentUnixTime100ns());
  if (destTime != nullptr) *destTime = now;
  return now;
}

/***********************************************************************
 *           GetSystemTimeAsFileTime
 */
void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  uint64_t fileTime = static_cast<uint64_t>(CurrentUnixTime100ns() + kUnixEpochAsFileTime);
  lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(fileTime);
  lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
}

}  // namespace keslet::posix::unguarded

// The clock's calls ask the fault seam, whose lock is a std::mutex.
__time64_t _time64(__time64_t* destTime) {
  return WithoutExceptions(FailWith(__time64_t{-1}), unguarded::_time64, destTime);
}

// It has no failure to report: a time it cannot tell is the earliest one.
void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  WithoutExceptions([&](DWORD) { *lpSystemTimeAsFileTime = FILETIME{}; },
                    unguarded::GetSystemTimeAsFileTime, lpSystemTimeAsFileTime);
}

/***********************************************************************
 *           _localtime64_s
 */
errno_t _localtime64_s(struct tm* tmDest, const __time64_t* sourceTime) {
  if (tmDest == nullptr) return errno = EINVAL;
  if (!InConvertibleRange(sourceTime)) {
    MarkInvalid(tmDest);
    return errno = EINVAL;
  }
  // localtime_r need not look at TZ again; msvcrt callers expect _tzset's
  // effect, and tests change TZ on purpose.
  tzset();
  time_t time = static_cast<time_t>(*sourceTime);
  if (localtime_r(&time, tmDest) == nullptr) {
    MarkInvalid(tmDest);
    return errno = EINVAL;
  }
  return 0;
}

/***********************************************************************
 *           _wctime64_s
 *
 * The day of the month has two digits, "Jan 02", as msvcrt writes it.
 */
errno_t _wctime64_s(WCHAR* buffer, size_t numberOfElements, const __time64_t* sourceTime) {
  constexpr size_t kCtimeSize = 26;
  if (buffer == nullptr || numberOfElements == 0) return errno = EINVAL;
  buffer[0] = 0;
  if (numberOfElements < kCtimeSize) return errno = EINVAL;
  struct tm local {};
  if (_localtime64_s(&local, sourceTime) != 0) return errno = EINVAL;
  static constexpr char kDays[] = "SunMonTueWedThuFriSat";
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char text[kCtimeSize + 8];
  snprintf(text, sizeof text, "%.3s %.3s %02d %02d:%02d:%02d %04d\n", kDays + 3 * local.tm_wday,
           kMonths + 3 * local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           local.tm_year + 1900);
  for (size_t i = 0; i < kCtimeSize; ++i) buffer[i] = static_cast<unsigned char>(text[i]);
  return 0;
}

/***********************************************************************
 *           _tzset
 */
void _tzset() { tzset(); }
