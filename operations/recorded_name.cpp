#include "operations/recorded_name.h"

namespace keslet {

std::optional<NameFault> FaultOfFileName(WideStringView name) {
  if (name.empty()) return NameFault::kEmpty;
  for (WCHAR c : name) {
    if (c == 0) return NameFault::kNul;
    if (c == WCHAR('\\') || c == WCHAR('/')) return NameFault::kSeparator;
    if (c == WCHAR(':')) return NameFault::kColon;
  }
  if (name == TEXT(".") || name == TEXT("..")) return NameFault::kDotOrDotDot;
  return std::nullopt;
}

}  // namespace keslet
