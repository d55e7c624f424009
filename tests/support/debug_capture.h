// Captures what the library sends to the debugger output while it lives.
// Linux: KESLET_DEBUG_OUTPUT points at a temporary file. Windows: a vectored
// exception handler takes the debug-print exceptions that OutputDebugString
// raises (the wide one on Windows, the narrow one under Wine).
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace keslet::testing {

class DebugOutputCapture {
 public:
  DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;
  ~DebugOutputCapture();

  // Everything sent so far, as UTF-8, messages concatenated.
  std::string Text() const;
  void Clear();

 private:
#ifndef _WIN32
  TempDir m_dir;
#endif
};

}  // namespace keslet::testing
