// The clock and local time: the system time and the C run-time's calls in
// msvcrt's 64-bit forms.
//
// Every call reads one clock: CLOCK_REALTIME, or the instant a test fixes
// with the fault seam's answer "clock.UnixTime100ns" (100-ns intervals since
// 1970-01-01 UTC, read as a signed 64-bit number so that instants before 1970
// can be had too). Local time follows the TZ environment variable, which is
// read again at every call, so a test or host may change it at any time.
//
// As msvcrt, the conversions refuse times before 1970 and after the end of
// the year 3000 (UTC) with EINVAL.
#pragma once

#include <ctime>

#include "platform/posix/types.h"

typedef long long __time64_t;

// The last second msvcrt converts: 3000-12-31 23:59:59 UTC.
#define _MAX__TIME64_T 0x793406fffLL

// The current time in seconds; also stored in *destTime when it is not null.
__time64_t _time64(__time64_t* destTime);

// The current time as a FILETIME: 100-ns intervals since 1601-01-01 UTC.
void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);

// The local time of *sourceTime. 0, or EINVAL (errno too) for a null
// argument or a time out of range; all fields of *tmDest are then -1.
errno_t _localtime64_s(struct tm* tmDest, const __time64_t* sourceTime);

// The C ctime text of *sourceTime in local time, "Tue Jul 14 10:05:00 2009\n"
// (26 characters with the NUL). EINVAL for a null buffer, a size of 0 (buffer
// untouched), a size under 26, a null time or one out of range (buffer "").
errno_t _wctime64_s(WCHAR* buffer, size_t numberOfElements, const __time64_t* sourceTime);

// Reads TZ again. The calls above do so themselves; msvcrt needs it.
void _tzset();

namespace keslet::posix {

// The one clock of the stand-in: 100-ns intervals since 1970-01-01 UTC.
int64_t CurrentUnixTime100ns();

}  // namespace keslet::posix
