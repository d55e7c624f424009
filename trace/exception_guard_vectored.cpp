// The exception guard of the Windows build: C++ exceptions, and the faults of
// the guarded thread through a vectored exception handler.
//
// The handler is installed once and stays: it takes part only while a guard
// is open on the faulting thread, and only for faults of the processor and
// the run-time's invalid-parameter report. Everything else (debug-print
// notifications, C++ exceptions, which g++ raises as exceptions too, stack
// overflows, which leave no guard page to continue on) goes on to the
// handlers after it. It jumps straight back into RunGuarded with
// __builtin_longjmp: no unwinding runs through the frames it leaves, which is
// why the body keeps nothing there that needs releasing.
#include "trace/exception_guard.h"

namespace keslet::trace {
namespace {

constexpr DWORD kInvalidCrtParameter = 0xC0000417;  // STATUS_INVALID_CRUNTIME_PARAMETER

struct GuardFrame {
  void* jump[5];  // __builtin_setjmp's buffer
  DWORD code;
  GuardFrame* outer;
};

// The innermost open guard of each thread, in a TLS slot: a Win32 call is all
// the handler needs to find it.
DWORD GuardSlot() {
  static const DWORD slot = TlsAlloc();
  return slot;
}

GuardFrame* InnermostGuard() {
  return GuardSlot() == TLS_OUT_OF_INDEXES ? nullptr
                                           : static_cast<GuardFrame*>(TlsGetValue(GuardSlot()));
}

void SetInnermostGuard(GuardFrame* frame) {
  if (GuardSlot() != TLS_OUT_OF_INDEXES) TlsSetValue(GuardSlot(), frame);
}

bool IsCaughtFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case kInvalidCrtParameter: return true;
    default: return false;
  }
}

LONG CALLBACK ReturnToGuard(EXCEPTION_POINTERS* pointers) {
  GuardFrame* frame = InnermostGuard();
  DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if (frame == nullptr || !IsCaughtFault(code)) return EXCEPTION_CONTINUE_SEARCH;
  frame->code = code;
  SetInnermostGuard(frame->outer);
  __builtin_longjmp(frame->jump, 1);
}

void InstallHandlerOnce() {
  static const PVOID handler = AddVectoredExceptionHandler(1, ReturnToGuard);
  (void)handler;
}

// Kept out of RunGuarded: a function that calls __builtin_setjmp is best
// left without exception tables of its own.
__attribute__((noinline)) LONG RunCatchingCppExceptions(GuardedBody body, void* context) noexcept {
  try {
    body(context);
    return kNoException;
  } catch (...) {
    return kCppExceptionCode;
  }
}

}  // namespace

LONG RunGuarded(GuardedBody body, void* context) noexcept {
  InstallHandlerOnce();
  GuardFrame frame{};
  frame.outer = InnermostGuard();
  if (__builtin_setjmp(frame.jump) != 0) return static_cast<LONG>(frame.code);
  SetInnermostGuard(&frame);
  LONG result = RunCatchingCppExceptions(body, context);
  SetInnermostGuard(frame.outer);
  return result;
}

}  // namespace keslet::trace
