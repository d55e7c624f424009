// CZRDebug::InitDefaultLogPath: the machine-wide folder for log files given
// as bare names, <common application data>\Corvane\DTrace\, which processes
// of every account may write to.
#include "platform/win32.h"
#include "platform/owners.h"

#include "keslet.h"

namespace {

void Complain(const WCHAR* message) { OutputDebugStringW(message); }

// Appends `tail`, or fails when the result and its terminator would not fit.
bool AppendBounded(WCHAR* path, const WCHAR* tail) {
  return wcsncat_s(path, MAX_PATH, tail, _TRUNCATE) == 0;
}

// GetProcAddress's result as the function it names (through the generic
// function pointer type, which converts to every other without complaint).
template <class Function>
Function* ProcAs(FARPROC proc) {
  return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(proc));
}

// Gives the Users group full access to `folder` and to everything that will
// be created in it. Only loading advapi32.dll can fail the pass: a folder
// whose access list could not be set is still used, with the access it has.
bool GrantUsersFullAccess(WCHAR* folder) {
  keslet::UniqueModule advapi(LoadLibraryW(TEXT("advapi32.dll")));
  if (!advapi) {
    Complain(TEXT("ZRUtils:ZRDebug:InitDefaultLogPath: Failed loading advapi32.dll\n"));
    return false;
  }
  auto* buildAccess = ProcAs<decltype(BuildExplicitAccessWithNameW)>(
      GetProcAddress(advapi.get(), "BuildExplicitAccessWithNameW"));
  auto* setEntries =
      ProcAs<decltype(SetEntriesInAclW)>(GetProcAddress(advapi.get(), "SetEntriesInAclW"));
  auto* setSecurity = ProcAs<decltype(SetNamedSecurityInfoW)>(
      GetProcAddress(advapi.get(), "SetNamedSecurityInfoW"));
  if (buildAccess == nullptr || setEntries == nullptr || setSecurity == nullptr) {
    Complain(TEXT("ZRUtils:ZRDebug:InitDefaultLogPath: Invalid advapi32.dll\n"));
    return true;
  }
  WCHAR trustee[] = TEXT("Users");
  EXPLICIT_ACCESS_W access{};
  buildAccess(&access, trustee, FILE_ALL_ACCESS, SET_ACCESS,
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  PACL acl = nullptr;
  if (setEntries(1, &access, nullptr, &acl) != ERROR_SUCCESS) {
    Complain(TEXT("ZRUtils:ZRDebug:InitDefaultLogPath: Failed to set entry in ACL\n"));
    return true;
  }
  keslet::UniqueLocalMemory ownedAcl(acl);
  DWORD result = setSecurity(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                             acl, nullptr);
  ownedAcl.reset();
  if (result != ERROR_SUCCESS) {
    Complain(TEXT("ZRUtils:ZRDebug:InitDefaultLogPath: Failed to set named security info\n"));
  }
  return true;
}

}  // namespace

bool CZRDebug::InitDefaultLogPath() {
  if (sm_bDefaultDirectoryInitialized) return true;
  WCHAR* path = sm_szDefaultOutputPath;
  path[0] = 0;

  WCHAR common[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common))) {
    Complain(TEXT("ZRUtils:ZRDebug:InitDefaultLogPath: CommonAppData folder get failed.\n"));
    return false;
  }
  wcsncpy_s(path, MAX_PATH, common, _TRUNCATE);
  if (!AppendBounded(path, TEXT("\\Corvane\\"))) {
    Complain(TEXT("ZRUtils:ZRDebug:InitDefaultLogPath: Path exceeds MAX_PATH(1).\n"));
    return false;
  }
  if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    Complain(TEXT("ZRUtils:ZRDebug:InitDefaultLogPath: Failed to create ZR directory.\n"));
    return false;
  }
  if (!AppendBounded(path, TEXT("DTrace\\"))) {
    Complain(TEXT("ZRUtils:ZRDebug:InitDefaultLogPath: Path exceeds MAX_PATH(2).\n"));
    return false;
  }
  if (!CreateDirectoryW(path, nullptr)) {
    // An existing folder keeps the access list it has.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      sm_bDefaultDirectoryInitialized = true;
      return true;
    }
    Complain(TEXT("ZRUtils:ZRDebug:InitDefaultLogPath: Failed to create Logs directory.\n"));
    return false;
  }

  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) {
    Complain(TEXT("ZRUtils:ZRDebug:InitDefaultLogPath: Failed getting version info.\n"));
    return false;
  }
  if (version.dwPlatformId >= VER_PLATFORM_WIN32_NT && !GrantUsersFullAccess(path)) return false;
  sm_bDefaultDirectoryInitialized = true;
  return true;
}
