// The guard around one trace: whatever the formatting or the file work of a
// trace raises is caught here and never reaches the code that traced.
//
// Every build catches C++ exceptions. Where the compiler has no structured
// exception handling of its own (mingw-w64 g++ has no __try), the Windows
// build also catches the processor's faults of the tracing thread (an access
// violation from an argument that does not match its placeholder, a
// division by zero, ...) through a vectored exception handler that jumps
// back to the guard; the Linux build leaves faults to the process, as a
// library cannot take over the signal handlers of its host.
#pragma once

#include "platform/win32.h"

namespace keslet::trace {

// What RunGuarded returns when the body ran to its end.
inline constexpr LONG kNoException = 0;

// The code a C++ exception is reported with: the one Windows gives the C++
// exceptions of Microsoft's compiler, so that a log reads the same whichever
// compiler built the library.
inline constexpr LONG kCppExceptionCode = static_cast<LONG>(0xE06D7363);

using GuardedBody = void (*)(void* context);

// Runs body(context) and returns kNoException, or the code of the exception
// that abandoned it. A fault leaves the body's frames without unwinding them,
// so whatever needs releasing afterwards lives in `context`, outside the body.
// Guards nest: the innermost one on the thread catches.
LONG RunGuarded(GuardedBody body, void* context) noexcept;

}  // namespace keslet::trace
