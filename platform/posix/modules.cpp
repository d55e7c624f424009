#include "platform/posix/modules.h"

#include <atomic>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/security_acl.h"
#include "platform/posix/text.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

struct Export {
  const char* name;
  FARPROC address;
};

// Function pointers of other types pass through the generic void (*)() on
// their way to FARPROC, as GetProcAddress's callers cast them back.
template <class Function>
FARPROC AsFarProc(Function* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

// Built on first use: the casts make it a dynamic initialisation, and the
// library's own logger asks for these during its load, before the dynamic
// initialisers of this file would have run.
std::span<const Export> Advapi32Exports() {
  static const Export exports[] = {
      {"BuildExplicitAccessWithNameW", AsFarProc(&BuildExplicitAccessWithNameW)},
      {"SetEntriesInAclW", AsFarProc(&SetEntriesInAclW)},
      {"SetNamedSecurityInfoW", AsFarProc(&SetNamedSecurityInfoW)},
  };
  return exports;
}

// The handle of the one module; never dereferenced. Like a real module base
// it is aligned to 64 KiB.
const HMODULE kAdvapi32 = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7FFE00000000u));

std::atomic<long> gAdvapi32Loads{0};

// The file name without its directory; ".dll" is implied when the name has
// no extension, and a trailing dot means "no extension", as LoadLibrary has it.
bool NamesAdvapi32(std::u16string_view name) {
  size_t separator = name.find_last_of(u"\\/");
  if (separator != std::u16string_view::npos) name.remove_prefix(separator + 1);
  if (!name.empty() && name.back() == u'.') name.remove_suffix(1);
  return EqualsIgnoringCase(name, u"advapi32.dll") || EqualsIgnoringCase(name, u"advapi32");
}

bool IsLoaded(HMODULE module) {
  return module == kAdvapi32 && gAdvapi32Loads.load() > 0;
}

}  // namespace
}  // namespace keslet::posix

using namespace keslet::posix;

namespace keslet::posix::unguarded {

/***********************************************************************
 *           LoadLibraryW
 */
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  if (faults::InjectedFailure("LoadLibraryW")) return nullptr;
  if (lpLibFileName == nullptr) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!NamesAdvapi32(lpLibFileName)) {
    Fail(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++gAdvapi32Loads;
  return kAdvapi32;
}

/***********************************************************************
 *           GetProcAddress
 *
 * By name only: an ordinal (a "name" below 0x10000) names nothing here.
 */
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (faults::InjectedFailure("GetProcAddress")) return nullptr;
  if (hModule != nullptr && !IsLoaded(hModule)) {
    Fail(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (hModule == nullptr || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
    Fail(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  for (const Export& entry : Advapi32Exports()) {
    if (strcmp(entry.name, lpProcName) == 0) return entry.address;
  }
  Fail(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

}  // namespace keslet::posix::unguarded

// Both ask the fault seam, whose lock is a std::mutex.
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  return WithoutExceptions(FailWith<HMODULE>(nullptr), unguarded::LoadLibraryW, lpLibFileName);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  return WithoutExceptions(FailWith<FARPROC>(nullptr), unguarded::GetProcAddress, hModule,
                           lpProcName);
}

/***********************************************************************
 *           FreeLibrary
 */
BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  if (hLibModule != kAdvapi32) return Fail(ERROR_MOD_NOT_FOUND);
  long loads = gAdvapi32Loads.load();
  do {
    if (loads <= 0) return Fail(ERROR_MOD_NOT_FOUND);
  } while (!gAdvapi32Loads.compare_exchange_weak(loads, loads - 1));
  return TRUE;
}
