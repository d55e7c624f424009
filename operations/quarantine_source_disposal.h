// What becomes of the source once its entry is complete: its attributes are
// cleared and, when the caller asks, it is deleted, retried without the
// read-only attribute, or scheduled for deletion at the next restart. A
// source that cannot be deleted from a network path or an optical drive
// takes its entry back out of the quarantine.
#pragma once

#include "keslet.h"
#include "platform/owners.h"

namespace keslet {

// The two files of the entry just written. Held by reference: nothing is
// allocated once the entry is complete, so no shortage of memory can fail
// the call with the entry left behind.
struct CompleteEntry {
  const WideString& descriptorPath;
  const WideString& dataFilePath;
};

// Logs every step and the final result; returns KESLET_ERROR_SUCCESS,
// KESLET_ERROR_NEED_REBOOT (the entry stays) or
// KESLET_ERROR_CANNOT_DELETE_SOURCE (the entry's two files are deleted).
ResultCode DisposeOfSource(const WCHAR* sourcePath, bool deleteSource, const CompleteEntry& entry);

}  // namespace keslet
