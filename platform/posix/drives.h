// Drive letters onto POSIX directories, as Wine's dosdevices do, and UNC paths.
//
// Z: is / unless configured otherwise; more drives are the keys
// HKEY_LOCAL_MACHINE\SOFTWARE\Keslet\Drives\X: of the prefix's registry.reg with
// "Path" (a POSIX directory) and "Type" ("fixed", "removable", "cdrom", "remote"
// or "ramdisk"). Both \ and / separate components; the drive letter is
// case-insensitive, the rest case-sensitive. A path without a drive is relative
// to the working directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/types.h"

UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName);
BOOL WINAPI PathIsNetworkPathW(LPCWSTR pszPath);

namespace keslet::posix {

// The POSIX path of a Windows path; nullopt with the last error set
// (ERROR_PATH_NOT_FOUND for an unknown drive, ERROR_BAD_NETPATH for a UNC path,
// ERROR_FILENAME_EXCED_RANGE or ERROR_INVALID_NAME for paths Windows refuses).
std::optional<std::string> ToPosixPath(std::u16string_view windowsPath);

// The Windows path of an absolute POSIX path, through the drive with the
// longest Path that is a prefix of it; nullopt when no drive covers it.
std::optional<std::u16string> ToWindowsPath(std::string_view posixPath);

}  // namespace keslet::posix
