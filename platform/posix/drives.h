// Drive letters onto POSIX directories, as Wine's dosdevices do, and UNC
// paths: the drive calls, and the two mappings the other path calls use.
//
// drive_table.h says which drives there are, to_posix_path.h how a Windows
// path maps onto a POSIX path, to_windows_path.h the way back, path_names.h
// how one name maps either way.
#pragma once

#include "platform/posix/to_posix_path.h"
#include "platform/posix/to_windows_path.h"
#include "platform/posix/types.h"

UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName);
BOOL WINAPI PathIsNetworkPathW(LPCWSTR pszPath);
