#include "platform/posix/shell.h"

#include <optional>
#include <string>

#include "platform/posix/drives.h"
#include "platform/posix/errors.h"
#include "platform/posix/faults.h"
#include "platform/posix/path_errors.h"
#include "platform/posix/prefix.h"
#include "platform/posix/trusted_files.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

constexpr DWORD kReportedMajorVersion = 6;
constexpr DWORD kReportedMinorVersion = 2;
constexpr DWORD kReportedBuildNumber = 9200;
// The 276 bytes of OSVERSIONINFOW plus a tail of 8: three WORDs and two BYTEs.
constexpr DWORD kVersionInfoExSize = 284;
constexpr BYTE kNtWorkstation = 1;  // VER_NT_WORKSTATION

// Five DWORDs (20 bytes) and 128 WCHARs of 2 bytes (256). Callers state this size themselves, so
// the layout must match it.
static_assert(sizeof(OSVERSIONINFOW) == 276, "OSVERSIONINFOW layout");

}  // namespace
}  // namespace keslet::posix

using namespace keslet::posix;

namespace keslet::posix::unguarded {

/***********************************************************************
 *           SHGetFolderPathW
 */
HRESULT WINAPI SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD dwFlags, LPWSTR pszPath) {
  if (pszPath == nullptr) return E_INVALIDARG;
  *pszPath = 0;
  if ((csidl & ~CSIDL_FLAG_CREATE) != CSIDL_COMMON_APPDATA) return E_INVALIDARG;
  if (dwFlags != SHGFP_TYPE_CURRENT && dwFlags != SHGFP_TYPE_DEFAULT) return E_INVALIDARG;
  if (faults::InjectedFailure("SHGetFolderPathW")) {
    DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error);
  }

  // The folder is made last, once its Windows path is known, so that a call
  // that fails before makes nothing. A folder on no drive is
  // ERROR_PATH_NOT_FOUND; drives or a working directory that cannot be read
  // (memory, registry.reg) set their own error.
  std::string folder = PrefixPath("ProgramData");
  SetLastError(ERROR_PATH_NOT_FOUND);
  std::optional<std::u16string> windows = ToWindowsPath(folder);
  if (!windows) return HRESULT_FROM_WIN32(GetLastError());
  if (windows->size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  // Programs keep their state there as the process, and the logger makes its
  // folder there: one that someone else could have made or can write would
  // hand them what they keep. Looked at before anything is made, so that a
  // refusal makes nothing; what is missing is made as the process.
  if (TrustedOpen trusted = OpenTrustedFolder(folder);
      !trusted && !(trusted.problem == TrustedOpen::Problem::kMissing && trusted.creatable) &&
      trusted.error != ENOTDIR) {
    const DWORD error = trusted.refused() || trusted.problem == TrustedOpen::Problem::kMissing
                            ? DWORD{ERROR_ACCESS_DENIED}
                            : Win32ErrorForPath(trusted.error, folder, ErrnoContext::CreateDirectory);
    return HRESULT_FROM_WIN32(error);
  }
  if (int error = MakePrefixDirectory("ProgramData"); error != 0) {
    DWORD win32Error = Win32ErrorForPath(error, folder, ErrnoContext::CreateDirectory);
    return HRESULT_FROM_WIN32(win32Error);
  }
  windows->copy(pszPath, windows->size());
  pszPath[windows->size()] = 0;
  return S_OK;
}

/***********************************************************************
 *           GetVersionExW
 */
BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  if (faults::InjectedFailure("GetVersionExW")) return FALSE;
  if (lpVersionInformation == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  // The size tells which structure the caller allocated. Nothing is written before it is known,
  // and the tail is filled only for the larger one, since it would run past the end of the
  // smaller.
  if (size != sizeof(OSVERSIONINFOW) && size != kVersionInfoExSize) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  lpVersionInformation->dwMajorVersion = kReportedMajorVersion;
  lpVersionInformation->dwMinorVersion = kReportedMinorVersion;
  lpVersionInformation->dwBuildNumber = kReportedBuildNumber;
  lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  lpVersionInformation->szCSDVersion[0] = 0;
  if (size == kVersionInfoExSize) {
    // OSVERSIONINFOEXW's tail: no service pack, no suites, a workstation.
    BYTE* tail = reinterpret_cast<BYTE*>(lpVersionInformation) + sizeof(OSVERSIONINFOW);
    memset(tail, 0, kVersionInfoExSize - sizeof(OSVERSIONINFOW));
    // Offset 6 lies behind the three WORDs for service pack and suites and is wProductType.
    tail[6] = kNtWorkstation;
  }
  return TRUE;
}

}  // namespace keslet::posix::unguarded

HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags,
                                LPWSTR pszPath) {
  // This call reports errors in its return value, so the failure function must yield an HRESULT;
  // GetVersionExW passes Fail for its BOOL.
  const auto failedWith = [](DWORD error) { return HRESULT_FROM_WIN32(error); };
  return WithoutExceptions(failedWith, unguarded::SHGetFolderPathW, hwnd, csidl, hToken, dwFlags,
                           pszPath);
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  return WithoutExceptions(Fail, unguarded::GetVersionExW, lpVersionInformation);
}
