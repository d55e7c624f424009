// The logger's registry values under HKEY_LOCAL_MACHINE "SOFTWARE\Corvane".
#pragma once

#include <optional>

#include "platform/win32.h"

namespace keslet::trace {

// "MaxLogSize", any type: the signed number in the first four bytes, the rest
// zero when the data is shorter; nullopt when the key or value is missing or
// the data is longer than four bytes.
std::optional<int> ReadMaxLogSize();

// "DTRACEOLD": true for a nonzero REG_DWORD; any other type, or nothing, is false.
bool ReadKeepOldLog();

}  // namespace keslet::trace
