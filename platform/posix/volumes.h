// Free space of the volume that holds a path, from statvfs: available to the
// caller f_bavail x f_frsize, total f_blocks x f_frsize, free f_bfree x
// f_frsize. The path must name a directory (ERROR_DIRECTORY otherwise); a null
// one means the working directory. Tests may have the fault seam answer each
// figure ("GetDiskFreeSpaceExW.FreeBytesAvailable", ".TotalNumberOfBytes",
// ".TotalNumberOfFreeBytes").
#pragma once

#include "platform/posix/types.h"

BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                PULARGE_INTEGER lpTotalNumberOfBytes,
                                PULARGE_INTEGER lpTotalNumberOfFreeBytes);
