// The exception guard of a compiler that offers C++ exceptions only.
#include "trace/exception_guard.h"

namespace keslet::trace {

LONG RunGuarded(GuardedBody body, void* context) noexcept {
  try {
    body(context);
    return kNoException;
  } catch (...) {
    return kCppExceptionCode;
  }
}

}  // namespace keslet::trace
