#include "frame/module_state.h"

#include <atomic>

namespace keslet {

WCHAR QuarantineFolderPath[MAX_PATH];
WCHAR SessionPrefix[kSessionPrefixLength];
ULONGLONG EntryCounter;
int InitialisedFlag;
CRITICAL_SECTION NameCounterLock;
CRITICAL_SECTION BackupApiLock;
CRITICAL_SECTION UserInfoLock;
UserInfo RegisteredUser;

// As the first CZRDebug of the process it sets up the logger's statics.
CZRDebug TraceLog(0);

namespace {
std::atomic<bool> gLocksExist{false};
}

bool ModuleLocksExist() { return gLocksExist.load(std::memory_order_acquire); }

// A second KesletInit finds the locks in place and keeps them: initialising
// a critical section again would leak the first and break any holder.
void CreateModuleLocks() {
  if (ModuleLocksExist()) return;
  InitializeCriticalSection(&NameCounterLock);
  InitializeCriticalSection(&BackupApiLock);
  InitializeCriticalSection(&UserInfoLock);
  gLocksExist.store(true, std::memory_order_release);
}

void DeleteModuleLocks() {
  if (!ModuleLocksExist()) return;
  gLocksExist.store(false, std::memory_order_release);
  DeleteCriticalSection(&NameCounterLock);
  DeleteCriticalSection(&BackupApiLock);
  DeleteCriticalSection(&UserInfoLock);
}

ModuleLockGuard::ModuleLockGuard(CRITICAL_SECTION& lock, bool wanted) {
  if (!wanted || !ModuleLocksExist()) return;
  EnterCriticalSection(&lock);
  m_entered = &lock;
}

ModuleLockGuard::~ModuleLockGuard() {
  if (m_entered != nullptr) LeaveCriticalSection(m_entered);
}

}  // namespace keslet
