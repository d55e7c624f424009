// What becomes of the source once its entry is complete, done through the
// handle the quarantine read it by, never again by its path: its attributes
// are cleared and, when the caller asks, it is deleted, retried without the
// read-only attribute, or scheduled for deletion at the next restart. A
// source that cannot be deleted from a network path or an optical drive, or
// whose name no longer holds it, takes its entry back out of the
// quarantine. The attributes cleared for the deletion are put back when
// the file stays, or lives on under another of its names.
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
  // The data file, still open and locked against removal: closed before it
  // goes with its entry.
  UniqueHandle& dataFile;
};

// The source as the quarantine holds it.
struct HeldSource {
  const WCHAR* path;  // its full path, as the entry records it
  HANDLE file;        // open for reading, with DELETE and FILE_WRITE_ATTRIBUTES where granted
  DWORD attributes;   // as the open handle showed them
  DWORD links;        // its hard links then
  // The error that kept the handle from the right to delete the file (a
  // sharing violation), which any deletion of it now meets; 0 when the
  // handle has that right.
  DWORD deleteRefusal;
};

// Logs every step and the final result; returns KESLET_ERROR_SUCCESS,
// KESLET_ERROR_NEED_REBOOT (the entry stays) or
// KESLET_ERROR_CANNOT_DELETE_SOURCE (the entry's two files are deleted).
ResultCode DisposeOfSource(const HeldSource& source, bool deleteSource, const CompleteEntry& entry);

}  // namespace keslet
