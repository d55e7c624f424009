// swscanf_s for the numeric conversions the library reads: %d, %u, %lld (also
// %ld, %lu, %llu, %I64d, %I64u, %x). Leading white space is skipped, a number
// ends at the first character that cannot continue it and the rest is ignored.
// Returns the number of fields assigned, or EOF (-1) when the input ends
// before the first conversion. As in msvcrt an overflowing number wraps and a
// minus sign negates, also for unsigned fields: callers that need a range
// check it themselves. mingw's msvcrt has no vswscanf_s, so code above
// platform/ uses swscanf_s only.
#pragma once

#include "platform/posix/types.h"

int swscanf_s(const WCHAR* buffer, const WCHAR* format, ...);
int vswscanf_s(const WCHAR* buffer, const WCHAR* format, va_list args);
