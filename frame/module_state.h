// The library's module-wide state: one of each per loaded library, all zero
// when the library loads. KesletInit writes the configuration before any
// other export runs, so the quarantine and the restore read it without a
// lock; what changes while they run is guarded by the locks named beside it.
#pragma once

#include <stddef.h>

// keslet.h first: it brings in <string>, which must come before the
// stand-in's wide string functions.
#include "keslet.h"
#include "platform/win32.h"

namespace keslet {

inline constexpr size_t kSessionPrefixLength = 50;

// The folder of the data files and entry descriptors, NUL-terminated.
extern WCHAR QuarantineFolderPath[MAX_PATH];
// "ZRQF_" and the seconds of the last successful KesletInit: the first part of
// every data-file name of this session.
extern WCHAR SessionPrefix[kSessionPrefixLength];
// The number of the next data file of this session; NameCounterLock.
extern ULONGLONG EntryCounter;
// 1 once a KesletInit has succeeded; never cleared.
extern int InitialisedFlag;

// Created by KesletInit, deleted by KesletUninit. No code holds two of them.
extern CRITICAL_SECTION NameCounterLock;  // EntryCounter and the name formed from it
extern CRITICAL_SECTION BackupApiLock;    // opening a source
extern CRITICAL_SECTION UserInfoLock;     // RegisteredUser

// The last UserInfo the host registered; UserInfoLock.
extern UserInfo RegisteredUser;

// The library's trace log: constructed with mode 0 when the library loads,
// switched by KesletInit, destroyed when the library is unloaded.
extern CZRDebug TraceLog;

// True from KesletInit's creation of the three locks to their deletion by
// KesletUninit.
bool ModuleLocksExist();
void CreateModuleLocks();
void DeleteModuleLocks();

// Holds one of the three module locks for its lifetime, or nothing when the
// locks do not exist (before KesletInit, after KesletUninit): then the host
// runs no other export, so there is nobody to exclude, and a deleted lock
// must not be entered.
class ModuleLockGuard {
 public:
  explicit ModuleLockGuard(CRITICAL_SECTION& lock, bool wanted = true);
  ModuleLockGuard(const ModuleLockGuard&) = delete;
  ModuleLockGuard& operator=(const ModuleLockGuard&) = delete;
  ~ModuleLockGuard();

 private:
  CRITICAL_SECTION* m_entered = nullptr;
};

}  // namespace keslet
