// What the logger says when a fault abandoned a trace: the debugger output
// hears "Exceptie la afisarea logului:" and the format that failed, whatever
// the mode switch says; the log file, when there is one and it opens, gets
// the exception note. Runs still under the trace lock and never fails
// towards its caller: a fault in the report itself ends it quietly.
#pragma once

#include <cstdio>

#include "platform/win32.h"

namespace keslet::trace {

// `stream` is the record's slot, closed first if the fault left it open.
// `logPath` is empty or null when the logger has no output file.
void ReportTraceException(LONG code, const WCHAR* format, const WCHAR* logPath, FILE*& stream);

}  // namespace keslet::trace
