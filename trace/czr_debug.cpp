// CZRDebug: construction and the one-time setup, copies, the switches and
// the output file, and the session lines.
#include "platform/win32.h"
#include "platform/owners.h"

#include <new>

#include "keslet.h"
#include "trace/trace_settings.h"
#include "trace/trace_text.h"

namespace {

constexpr int kDefaultMaxFileSizeMiB = 5;
constexpr DWORD kLockSpinCount = 4000;

// Set once the first constructor has finished the one-time setup, so that a
// constructor that lost the exchange (on another thread) does not trace
// through a lock that is still being made.
LONG volatile gStaticsReady = 0;

void WaitForStatics() {
  while (InterlockedCompareExchange(&gStaticsReady, 0, 0) == 0) Sleep(1);
}

}  // namespace

bool CZRDebug::sm_bDefaultDirectoryInitialized = false;
WCHAR CZRDebug::sm_szDefaultOutputPath[260] = {};
int CZRDebug::s_bKeepOldLog = 0;
LONG CZRDebug::s_bStaticsInitialised = 0;
CRITICAL_SECTION CZRDebug::s_cs;

CZRDebug::CZRDebug(int mode)
    : m_nMode(mode),
      m_nFileMode(mode),
      m_nMaxFileSize(kDefaultMaxFileSizeMiB),
      m_nTracesLogged(0),
      m_nTracesReallocated(0),
      m_nTracesFailed(0),
      m_bSilentMode(false),
      m_bSessionOpen(false) {
  if (InterlockedExchange(&s_bStaticsInitialised, 1) != 0) {
    WaitForStatics();
    return;
  }
  if (!InitializeCriticalSectionAndSpinCount(&s_cs, kLockSpinCount)) InitializeCriticalSection(&s_cs);
  if (!InitDefaultLogPath()) {
    OutputDebugStringW(TEXT("ZRUtils:ZRDebug:SetOutputFile: Default log path not initialized.\n"));
  }
  s_bKeepOldLog = keslet::trace::ReadKeepOldLog() ? 1 : 0;
  InterlockedExchange(&gStaticsReady, 1);
}

// The path is copied in the body: a copy that finds no memory for it logs
// to no file rather than throw out of the library.
CZRDebug::CZRDebug(const CZRDebug& other)
    : m_nMode(other.m_nMode),
      m_nFileMode(other.m_nFileMode),
      m_nMaxFileSize(other.m_nMaxFileSize),
      m_nTracesLogged(other.m_nTracesLogged),
      m_nTracesReallocated(other.m_nTracesReallocated),
      m_nTracesFailed(other.m_nTracesFailed),
      m_bSilentMode(other.m_bSilentMode),
      m_bSessionOpen(other.m_bSessionOpen) {
  try {
    m_strOutputFile = other.m_strOutputFile;
  } catch (const std::bad_alloc&) {
  }
}

CZRDebug& CZRDebug::operator=(const CZRDebug& other) {
  if (this == &other) return *this;
  try {
    m_strOutputFile = other.m_strOutputFile;
  } catch (const std::bad_alloc&) {
    // The target keeps its own file rather than throw out of the library.
  }
  m_nMode = other.m_nMode;
  m_nFileMode = other.m_nFileMode;
  m_nMaxFileSize = other.m_nMaxFileSize;
  m_nTracesLogged = other.m_nTracesLogged;
  m_nTracesReallocated = other.m_nTracesReallocated;
  m_nTracesFailed = other.m_nTracesFailed;
  m_bSilentMode = other.m_bSilentMode;
  m_bSessionOpen = other.m_bSessionOpen;
  return *this;
}

CZRDebug::~CZRDebug() { EndSession(); }

void CZRDebug::SetMode(int mode) {
  if (std::optional<int> limit = keslet::trace::ReadMaxLogSize()) m_nMaxFileSize = *limit;
  m_nFileMode = mode;
  m_nMode = mode;
}

void CZRDebug::SetFileMode(int mode) { m_nFileMode = mode; }

void CZRDebug::SetMaxFileSize(int nMaxFileSize) { m_nMaxFileSize = nMaxFileSize > 0 ? nMaxFileSize : 1; }

void CZRDebug::SetSilentMode(int bSilentMode) { m_bSilentMode = bSilentMode != 0; }

void CZRDebug::SetOutputFile(const WCHAR* szFileName) {
  keslet::CriticalSectionGuard lock(s_cs);
  if (szFileName == nullptr) {
    m_strOutputFile.clear();
    return;
  }
  try {
    if (wcschr(szFileName, TEXT('\\')) == nullptr && sm_bDefaultDirectoryInitialized) {
      keslet::WideString inFolder = sm_szDefaultOutputPath;
      inFolder += szFileName;
      if (inFolder.size() <= MAX_PATH) {
        m_strOutputFile = std::move(inFolder);
        return;
      }
      OutputDebugStringW(TEXT("ZRUtils:ZRDebug:SetOutputFile: Path exceeds MAX_PATH.\n"));
    }
    m_strOutputFile = szFileName;
  } catch (const std::bad_alloc&) {
    // The logger keeps the file it had rather than throw out of the library.
  }
}

void CZRDebug::StartSession() {
  if (m_bSessionOpen) return;
  m_bSessionOpen = true;
  if (!m_bSilentMode) Trace(TEXT("Debug:StartSession:[Intern] Opening debug session"));
}

void CZRDebug::EndSession() {
  if (!m_bSessionOpen) return;
  if (!m_bSilentMode) {
    Trace(TEXT("Debug:EndSession:[Intern] Closing debug session. %d traces logged. %d traces ")
          TEXT("reallocated. %d traces failed. Def buffer length is %d"),
          m_nTracesLogged, m_nTracesReallocated, m_nTracesFailed,
          static_cast<int>(keslet::trace::TraceText::kDefaultBufferLength));
  }
  m_bSessionOpen = false;
}
