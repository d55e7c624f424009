// A file's statx as the Win32 calls report it: attributes, FILETIMEs, and
// FILETIMEs back as the timespecs that futimens takes. Shared by the path
// calls (file_info.cpp) and the handle calls (file_information.cpp).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "platform/posix/types.h"

namespace keslet::posix {

class FileObject;

// What every statx of the file calls asks for.
inline constexpr unsigned kFileStatxMask = STATX_BASIC_STATS | STATX_BTIME;

FILETIME ToFileTime(const struct statx_timestamp& stamp);

// The birth time; 0 where the file system keeps none.
FILETIME CreationTime(const struct statx& status);

// A FILETIME as futimens takes it. A null pointer or a zero FILETIME leaves
// the time as it is (UTIME_OMIT), and so does 0xFFFFFFFF'FFFFFFFF, which on
// Windows stops the system from changing it.
struct timespec ToTimespec(const FILETIME* time);

// True for the FILETIME 0xFFFFFFFF'FFFFFFFF: stop updating this time.
bool IsPreserveTime(const FILETIME* time);

// The attributes of a file with this status whose POSIX path is
// `posixPath` (its last component decides HIDDEN, and the fault seam may
// add attributes for the path).
DWORD AttributesOf(const struct statx& status, std::string_view posixPath);

// statx of an open descriptor (also an O_PATH one); 0 or the errno.
int StatDescriptor(int fd, struct statx* status);

// futimens of the file object's descriptor (through /proc for an O_PATH
// one); UTIME_OMIT in both leaves everything as it is. 0 or the errno.
int SetDescriptorTimes(const FileObject& file, struct timespec accessed,
                       struct timespec written);

// Stops the kernel from updating the access time through `fd`
// (O_NOATIME), where the process may: the file is its own, or it holds
// CAP_FOWNER. Elsewhere the time moves as it would.
void PreserveAccessTime(int fd);

}  // namespace keslet::posix
