// The debugger output. KESLET_DEBUG_OUTPUT names the sink: unset or empty,
// nowhere (Windows with no debugger attached); "stderr"; "syslog" (LOG_DEBUG);
// anything else a POSIX file path, appended to with one write per message.
// The text is written as UTF-8 exactly as given; no line end is added.
#pragma once

#include "platform/posix/types.h"

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);
void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
