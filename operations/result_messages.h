// The messages that name a ResultCode: "[KESLET] " followed by the code's
// name, exactly as the operations log them and as hosts search their logs
// for them.
#pragma once

#include "keslet.h"
#include "platform/win32.h"

namespace keslet {

// "[KESLET] KESLET_ERROR_..." for every code of the table; a value outside it
// (1, or any other) gives "[KESLET] KESLET_ERROR_UNKNOWN".
const WCHAR* ResultMessage(ResultCode code);

// Traces ResultMessage(code) on TraceLog.
void LogResult(ResultCode code);

}  // namespace keslet
