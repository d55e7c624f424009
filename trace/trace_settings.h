// The logger's registry values under HKEY_LOCAL_MACHINE "SOFTWARE\Corvane".
#pragma once

#include <optional>

#include "platform/win32.h"

namespace keslet::trace {

// "MaxLogSize", any type but a text: the signed number in the first four
// bytes, the rest zero when the data is shorter; nullopt when the key or
// value is missing, the data is longer than four bytes, or the value is a
// text (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ).
std::optional<int> ReadMaxLogSize();

// "DTRACEOLD": true for a nonzero REG_DWORD; any other type, or nothing, is false.
bool ReadKeepOldLog();

}  // namespace keslet::trace
