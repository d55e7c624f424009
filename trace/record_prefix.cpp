/*
 * Builds the text in front of a log record from a single clock reading, so that date, time of day
 * and milliseconds belong together. The reading is split into seconds and milliseconds; the
 * seconds pass through the run-time's local-time conversions, and one fixed format prints the
 * result.
 */
#include "trace/record_prefix.h"

namespace keslet::trace {
namespace {

constexpr const WCHAR* kRecordPrefixFormat = TEXT("%04d-%02d-%02d %.8s.%03d [%4d] [%4d] ");
// 1970-01-01 in 100-ns intervals since 1601-01-01.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;
constexpr size_t kCtimeLength = 26;
constexpr size_t kCtimeTimeOfDay = 11;  // "Tue Jul 14 10:05:00 2009\n": hh:mm:ss

struct Instant {
  __time64_t seconds;
  int milliseconds;
};

Instant Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  long long sinceEpoch = static_cast<long long>(ticks - kUnixEpochAsFileTime);
  long long seconds = sinceEpoch / 10'000'000;
  long long rest = sinceEpoch % 10'000'000;
  // Division rounds toward zero, so a clock before 1970 needs a borrow: -1 tick gives seconds 0
  // and rest -1, which become -1 and 9999999, or 999 ms.
  if (rest < 0) {
    rest += 10'000'000;
    --seconds;
  }
  return {static_cast<__time64_t>(seconds), static_cast<int>(rest / 10'000)};
}

}  // namespace

void FormatRecordPrefix(WCHAR (&prefix)[kRecordPrefixLength]) {
  Instant now = Now();
  struct tm local {};
  WCHAR ctimeText[kCtimeLength] = {};
  int year = 0, month = 0, day = 0;
  const WCHAR* timeOfDay = TEXT("00:00:00");
  if (_localtime64_s(&local, &now.seconds) == 0 &&
      _wctime64_s(ctimeText, kCtimeLength, &now.seconds) == 0) {
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    // The year still follows the seconds here; the precision in %.8s is what stops the output
    // before it.
    timeOfDay = ctimeText + kCtimeTimeOfDay;
  }
  _snwprintf_s(prefix, kRecordPrefixLength, _TRUNCATE, kRecordPrefixFormat, year, month, day,
               timeOfDay, now.milliseconds, static_cast<int>(GetCurrentProcessId()),
               static_cast<int>(GetCurrentThreadId()));
}

}  // namespace keslet::trace
