// Logs whose last record a failed write cut short (a full disk), so that the
// next record starts on a line of its own instead of running on behind what
// reached the file of the cut one. The process keeps them, under the trace
// lock; a log that another process cut is not known here.
#pragma once

#include "platform/win32.h"

namespace keslet::trace {

// The record to `path` that began when the file held `sizeBefore` bytes did
// not reach the file whole.
void NoteCutRecord(const WCHAR* path, long long sizeBefore);

// True when the last record to `path` was cut and some of it reached the
// file, which now holds `size` bytes.
bool EndsInCutRecord(const WCHAR* path, long long size);

// The last record to `path` reached the file whole.
void ForgetCutRecord(const WCHAR* path);

}  // namespace keslet::trace
