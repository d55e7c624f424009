// The C run-time's wide file streams, as msvcrt writes them, for log files.
//
// _wfsopen takes msvcrt's modes: "r", "w" or "a", then any of "+", "t", "b",
// and optionally ", ccs=UTF-8" (spaces allowed, the name in any case). A
// stream in text mode stores a line feed as CR LF; with ccs=UTF-8 a stream
// that can write puts the UTF-8 byte-order mark EF BB BF at the start of a
// file that is empty when it is opened. Wide text is written as UTF-8 (the
// only code page of the stand-in), whether or not ccs is given. The other
// encodings of ccs (UNICODE, UTF-16LE) and streams that only read are not
// part of the subset: they fail with EINVAL. Reading through a stream that
// can also write fails with EBADF: the library never reads its logs back.
//
// The share flag (_SH_DENYRW, _SH_DENYWR, _SH_DENYRD, _SH_DENYNO) takes part
// in the share table of CreateFileW, so a stream and a file handle of this
// process exclude each other as on Windows; the entry goes with fclose. A
// failing open returns null with errno set as msvcrt sets it (EACCES for a
// sharing violation, ENOENT for a missing file or folder, ...) and the Win32
// error behind it as the last error.
//
// fflush, fclose and the narrow functions are glibc's own and work on these
// streams; fputws below is an overload for WCHAR next to glibc's wchar_t
// form. There is no fwprintf on purpose: in mingw-w64's C++ mode the ISO
// names follow C99, where %s is a narrow string, so code above the platform
// formats with _snwprintf_s and writes the text with fputws.
#pragma once

#include <cstdio>

#include "platform/posix/types.h"

FILE* _wfsopen(const WCHAR* filename, const WCHAR* mode, int shflag);
FILE* _wfopen(const WCHAR* filename, const WCHAR* mode);

// 0, or EOF (errno set) when the text could not be written.
int fputws(const WCHAR* str, FILE* stream);

// 64-bit positions in bytes: 0 or -1, and the position or -1.
int _fseeki64(FILE* stream, long long offset, int origin);
long long _ftelli64(FILE* stream);
