// The registry configuration that KesletInit reads.
#pragma once

#include "platform/win32.h"

namespace keslet {

// Reads "QuarantineFolder" into `folder` (NUL-terminated). False, with
// `folder` untouched, when the key or the value is missing, when the value is
// longer than the field (520 bytes), when it is a number (REG_DWORD,
// REG_QWORD), or when it leaves no room for the terminator, ends its text in
// half a code unit or names no folder at all.
bool ReadQuarantineFolder(WCHAR (&folder)[MAX_PATH]);

}  // namespace keslet
