// The name a log file is moved to when it rotates. Support staff look for
// these names: the formats must never change.
//   "<log>.old"                      DTRACEOLD 0 or absent: one earlier log
//   "<log>_2009-7-14-11-5.old"       DTRACEOLD 1: local year, month, day, hour
//                                    plus the daylight-saving flag, minute
//   "<log>-1247565900.old"           DTRACEOLD 1 and no local time: seconds
//                                    since 1970 (UTC)
#pragma once

#include "platform/win32.h"

namespace keslet::trace {

// The name for the log at `logPath`, read from the clock now. A time-stamped
// name that does not fit MAX_PATH falls back to the ".old" name, which keeps
// the earlier log at least; false when no name fits, and the rotation then
// deletes the log as when its move fails.
bool BuildRotatedName(const WCHAR* logPath, bool keepOldLogs, WCHAR (&name)[MAX_PATH]);

}  // namespace keslet::trace
