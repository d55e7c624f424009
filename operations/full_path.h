// A caller's path made whole, as Windows itself resolves it before it opens
// anything (GetFullPathNameW): relative to the working directory when it is
// relative, with either separator written as a backslash. The entry records
// this form, so that the directory and name it keeps are those of the file
// that was read and deleted.
#pragma once

#include "platform/owners.h"

namespace keslet {

// The full path of `path`, or `path` itself when the platform cannot make
// one. Throws std::bad_alloc when memory is short.
WideString FullPathOf(const WCHAR* path);

}  // namespace keslet
