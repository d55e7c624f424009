// Whether the Windows build runs under Wine, whose answers differ from
// Windows' in a few places; the tests that meet one skip that case and say why.
#pragma once

#include "platform/win32.h"

namespace keslet::testing {

inline bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(TEXT("ntdll.dll"));
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace keslet::testing
