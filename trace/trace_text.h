// The text of one trace: formatted into the fixed default buffer when it
// fits there, else into one heap buffer sized from the counted length and
// capped at kMaxTraceLength characters; it always ends in a line feed.
#pragma once

#include <cstddef>

#include "platform/owners.h"
#include "platform/win32.h"

namespace keslet::trace {

// The logger's counters, changed as each step of the formatting happens: a
// fault that abandons a trace half-way keeps what was counted before it.
struct TraceCounters {
  int* logged;       // formatted in full
  int* reallocated;  // needed the heap buffer
  int* failed;       // formatting or allocation failed
};

class TraceText {
 public:
  // Room for 254 characters, the terminator and the appended line feed; the
  // closing line of a session reports this figure.
  static constexpr size_t kDefaultBufferLength = 256;
  static constexpr size_t kMaxTraceLength = 8192;

  TraceText() = default;
  TraceText(const TraceText&) = delete;
  TraceText& operator=(const TraceText&) = delete;

  // Formats the trace and returns its text, or null when there is nothing to
  // output (the counting or the allocation failed; the debugger output has
  // been told). A text longer than kMaxTraceLength is cut to it and counted
  // as failed.
  const WCHAR* Format(const WCHAR* format, va_list args, const TraceCounters& counters);

 private:
  WCHAR m_default[kDefaultBufferLength] = {};
  UniqueLocalMemory m_heap;
};

}  // namespace keslet::trace
