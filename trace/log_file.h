// The file sink of the logger. The file is opened around each record with
// the mode "at+, ccs=UTF-8" (append, text, UTF-8 with a byte-order mark at
// the start of a new file, a line feed stored as CR LF) and deny-write
// sharing, so that readers may look while it is written; no handle is kept
// between records.
//
// The open stream is kept in a slot of the caller's: when a fault abandons a
// record half-way, the caller's exception guard closes what was left open.
#pragma once

#include <cstdio>

#include "platform/win32.h"

namespace keslet::trace {

struct LogFileSettings {
  const WCHAR* path;
  int maxSizeMiB;     // rotate first when the file is larger than this
  bool keepOldLogs;   // rotated logs get time-stamped names
};

// Null when the file cannot be opened: the record is then lost, silently.
FILE* OpenLogFile(const WCHAR* path);
void CloseLogFile(FILE*& stream);

// Writes one record: the prefix, then `text`. A file larger than the limit
// is moved aside first (or deleted when that fails) and a new one begun; the
// size is looked at before the record, so a file may pass the limit by its
// last record. A record that a failed write cut short leaves its line open:
// the next record to the file ends that line first (and is lost with it when
// even the line end cannot be written), so that every record starts a line.
void WriteLogRecord(const LogFileSettings& settings, const WCHAR* text, FILE*& stream);

// After a fault: "A dat exceptie la afisarea logului(<code>): <format>" at the
// end of the log, with no prefix and no line end.
void AppendExceptionNote(const WCHAR* path, LONG code, const WCHAR* format, FILE*& stream);

}  // namespace keslet::trace
