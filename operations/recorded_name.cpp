#include "operations/recorded_name.h"

namespace keslet {

bool IsPlainFileName(WideStringView name) {
  if (name.empty() || name == TEXT(".") || name == TEXT("..")) return false;
  for (WCHAR c : name) {
    if (c == WCHAR('\\') || c == WCHAR('/') || c == WCHAR(':') || c == 0) return false;
  }
  return true;
}

}  // namespace keslet
