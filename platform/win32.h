// The Win32 subset that keslet is written against.
//
// Every file above platform/ includes this header and nothing else of the
// operating system. On Windows it is the system headers, in their UNICODE form;
// elsewhere it is our stand-in (platform/posix/), which declares the same names
// with the same values and keeps the same contracts.
#pragma once

#ifdef _WIN32

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <share.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#else

#include "platform/posix/types.h"
#include "platform/posix/errors.h"
#include "platform/posix/text.h"
#include "platform/posix/format.h"
#include "platform/posix/scan.h"
#include "platform/posix/utf8.h"
#include "platform/posix/handles.h"
#include "platform/posix/files.h"
#include "platform/posix/file_info.h"
#include "platform/posix/file_information.h"
#include "platform/posix/file_locks.h"
#include "platform/posix/file_ops.h"
#include "platform/posix/final_path.h"
#include "platform/posix/backup_streams.h"
#include "platform/posix/volumes.h"
#include "platform/posix/drives.h"
#include "platform/posix/full_path_name.h"
#include "platform/posix/registry.h"
#include "platform/posix/sync.h"
#include "platform/posix/process.h"
#include "platform/posix/debug_output.h"
#include "platform/posix/clock.h"
#include "platform/posix/wide_stdio.h"
#include "platform/posix/shell.h"
#include "platform/posix/modules.h"
#include "platform/posix/security_acl.h"
#include "platform/posix/sids.h"
#include "platform/posix/security_info.h"
#include "platform/posix/tokens.h"
#include "platform/posix/token_privileges.h"
#include "platform/posix/impersonation.h"

#endif
