#include "frame/distrust_trace.h"

#include <new>

#include "frame/module_state.h"

namespace keslet {

void TraceDistrust(WideStringView path, const TrustVerdict& verdict, const WCHAR* more) noexcept {
  try {
    WideString text = DescribeTrust(path, verdict);
    if (more != nullptr) text += more;
    TraceLog.Trace(TEXT("[KESLET] refused: %s\n"), text.c_str());
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace keslet
