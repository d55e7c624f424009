// The library's entry routine. TraceLog and the rest of the module-wide state
// are constructed by the loader before it runs (the C++ run-time on Windows,
// the ELF initialisers on Linux, where thread notifications do not exist and
// nothing calls this routine).
#include "keslet.h"
#include "platform/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID /*lpvReserved*/) {
  if (fdwReason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(hinstDLL);
  return TRUE;
}
