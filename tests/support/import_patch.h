// Windows test executables only: replacing one import of a loaded module by a
// function of the test's own, through the module's import address table, so
// that the module's calls of it reach the replacement. Nothing of this is in
// keslet.dll.
#pragma once

#ifdef _WIN32

#include "platform/win32.h"

namespace keslet::testing {

// Points `module`'s import of `function` from `dll` (matched without regard
// to case) at `replacement`. Returns the address it pointed at before, or
// null when the module does not import that function from that DLL.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement);

}  // namespace keslet::testing

#endif
