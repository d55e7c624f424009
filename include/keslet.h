// keslet: the quarantine store of an anti-malware product.
//
// The host loads the library, calls KesletInit once, then quarantines files
// with KesletCopyAndCrypt and brings them back with KesletDecryptAndRestore,
// from as many threads as it likes, and finally calls KesletUninit. Every
// export returns a ResultCode and throws nothing. Texts are UTF-16.
//
// The library also exports its diagnostic logger, CZRDebug, for host
// components that want log files of their own.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
// The few Win32 types this header names, as the library's Linux platform
// defines them (repeating an identical typedef is allowed).
typedef char16_t WCHAR;
typedef int32_t LONG;
typedef struct _RTL_CRITICAL_SECTION CRITICAL_SECTION;
#endif

#if defined(_WIN32)
#if defined(KESLET_BUILDING_LIBRARY)
#define KESLET_API __declspec(dllexport)
#else
#define KESLET_API __declspec(dllimport)
#endif
#else
#define KESLET_API __attribute__((visibility("default")))
#endif

// The result of every export. The value 1 is not used.
enum ResultCode : int32_t {
  KESLET_ERROR_SUCCESS = 0,
  KESLET_ERROR_SOURCE_NOT_FOUND = 2,
  KESLET_ERROR_NOT_ENOUGH_SPACE = 3,
  KESLET_ERROR_DEST_PATH_TO_BIG = 4,
  KESLET_ERROR_CANNOT_WRITE_DESTINATION = 5,
  KESLET_ERROR_CANNOT_SAVE_XML = 6,
  KESLET_ERROR_CANNOT_READ_SOURCE = 7,
  KESLET_ERROR_XML_NO_FILE_ENTRIES = 8,
  KESLET_ERROR_XML_DUPLICATE_ENTRY_NOT_FOUND = 9,
  KESLET_ERROR_CANNOT_LOAD_XML = 10,
  KESLET_ERROR_CRYPTED_MD5_MISMATCH = 11,
  KESLET_ERROR_FILE_SIZE_MISMATCH = 12,
  KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS = 13,
  KESLET_ERROR_ORIGINAL_MD5_MISMATCH = 14,
  KESLET_ERROR_NEED_REBOOT = 15,
  KESLET_ERROR_NO_QUARANTINE_FOLDER = 16,
  KESLET_ERROR_CANNOT_DELETE_SOURCE = 17,
};

// The interactive user whose identity a restore borrows when the host's own
// cannot write the target. Little-endian, 624 bytes, no padding.
struct UserInfo {
  WCHAR UserName[50];   // NUL-terminated within the field; only logged
  WCHAR UserPath[260];  // NUL-terminated within the field; only logged
  uint32_t ProcessId;   // a process running as the user; 0 = no user registered
};
static_assert(sizeof(WCHAR) == 2, "WCHAR is a UTF-16 code unit");
static_assert(offsetof(UserInfo, UserName) == 0, "UserInfo layout");
static_assert(offsetof(UserInfo, UserPath) == 100, "UserInfo layout");
static_assert(offsetof(UserInfo, ProcessId) == 620, "UserInfo layout");
static_assert(sizeof(UserInfo) == 624, "UserInfo layout");

extern "C" {

// Reads the quarantine folder from the registry and prepares the library;
// mode nonzero switches the library's trace output on. 0 or
// KESLET_ERROR_NO_QUARANTINE_FOLDER.
KESLET_API ResultCode KesletInit(int mode);

// Releases the library's locks. Always 0; no export may be called afterwards.
KESLET_API ResultCode KesletUninit(void);

// Moves a file into the quarantine. nFlags bit 0x1 deletes the source once the
// entry is written; bit 0x40 records the entry flags 2 instead of 4.
KESLET_API ResultCode KesletCopyAndCrypt(const WCHAR* szFilePath, const WCHAR* szVirusName,
                                         int nFlags);

// Restores the file named szName in directory szPath of the entry whose
// descriptor is szDescriptorPath, into szDestPath or, when that is null or
// empty, its own directory.
KESLET_API ResultCode KesletDecryptAndRestore(const WCHAR* szDescriptorPath, const WCHAR* szName,
                                              const WCHAR* szPath, const WCHAR* szDestPath,
                                              int bKeepEntry, int bOverwrite);

// Registers the interactive user (a copy is kept). Always 0.
KESLET_API ResultCode KesletSetUserInfo(const UserInfo* pUserInfo);

}  // extern "C"

// The diagnostic logger. Each trace is a printf-style wide message ("%s" takes
// a wide string) sent to the debugger output when the mode switch is on, and
// written as a time-stamped UTF-8 line to the output file when the file switch
// is on and a file is set; the file is rotated by size. A trace never fails
// towards its caller.
class CZRDebug {
 public:
  KESLET_API CZRDebug(int mode = 0);
  KESLET_API CZRDebug(const CZRDebug& other);
  KESLET_API CZRDebug& operator=(const CZRDebug& other);
  KESLET_API ~CZRDebug();

  // Reads "MaxLogSize" from the registry, then sets both output switches.
  KESLET_API void SetMode(int mode);
  KESLET_API void SetFileMode(int mode);
  // A bare file name goes into the default log folder; null stops file output.
  KESLET_API void SetOutputFile(const WCHAR* szFileName);
  // The size limit of the log file in MiB; 0 or less sets 1.
  KESLET_API void SetMaxFileSize(int nMaxFileSize);
  KESLET_API void SetSilentMode(int bSilentMode);

  // Prepares the machine-wide default log folder; true when it is ready.
  KESLET_API static bool InitDefaultLogPath();

  // Not an exported entry point: compiled into the code that traces.
  void Trace(const WCHAR* szFormat, ...) {
    if (m_nMode == 0 && m_nFileMode == 0) return;
    va_list args;
    va_start(args, szFormat);
    TraceImpl(szFormat, args);
    va_end(args);
  }

  KESLET_API static bool sm_bDefaultDirectoryInitialized;
  KESLET_API static WCHAR sm_szDefaultOutputPath[260];

 protected:
  KESLET_API void TraceImpl(const WCHAR* szFormat, va_list args);
  KESLET_API void StartSession();
  KESLET_API void EndSession();

 private:
  int m_nMode;
  std::basic_string<WCHAR> m_strOutputFile;
  int m_nFileMode;
  int m_nMaxFileSize;
  int m_nTracesLogged;
  int m_nTracesReallocated;
  int m_nTracesFailed;
  bool m_bSilentMode;
  bool m_bSessionOpen;

  KESLET_API static int s_bKeepOldLog;
  KESLET_API static LONG s_bStaticsInitialised;
  KESLET_API static CRITICAL_SECTION s_cs;
};
