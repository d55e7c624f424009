// The prefix of a log record: "2009-03-14 09:26:53.058 [1234] [ 567] ", the
// local date and time of one reading of the clock with its milliseconds, and
// the ids of this process and thread. Support tools parse it: the format
// "%04d-%02d-%02d %.8s.%03d [%4d] [%4d] " must never change.
#pragma once

#include <cstddef>

#include "platform/win32.h"

namespace keslet::trace {

inline constexpr size_t kRecordPrefixLength = 64;

// When the clock reads a time the run-time cannot convert to local time, the
// date and time read 0000-00-00 00:00:00.
void FormatRecordPrefix(WCHAR (&prefix)[kRecordPrefixLength]);

}  // namespace keslet::trace
