/*
 * Builds critical sections on recursive pthread mutexes, interlocked operations on sequentially
 * consistent atomic builtins, and Sleep on nanosleep. The mutex lives inside the caller's
 * CRITICAL_SECTION, so nothing is allocated. A section has to be initialised before it is entered,
 * and deleted only when no thread holds it.
 */
#include "platform/posix/sync.h"

#include <pthread.h>
#include <time.h>

namespace {

// MutexOf reinterprets the opaque bytes as a mutex, so they must be large enough to hold one.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(pthread_mutex_t) <= 8);

pthread_mutex_t* MutexOf(LPCRITICAL_SECTION cs) {
  return reinterpret_cast<pthread_mutex_t*>(cs->opaque);
}

}  // namespace

/***********************************************************************
 *           InitializeCriticalSection
 *
 * Critical sections are re-entrant: the owning thread may enter again and
 * must leave as often as it entered.
 */
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  InitializeCriticalSectionAndSpinCount(lpCriticalSection, 0);
}

/***********************************************************************
 *           InitializeCriticalSectionAndSpinCount
 *
 * The spin count is kept for the record; glibc's mutex does its own
 * adaptive spinning.
 */
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                                  DWORD dwSpinCount) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // With a normal mutex, a thread that entered a section it already owns would block itself
  // forever.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(MutexOf(lpCriticalSection), &attributes);
  pthread_mutexattr_destroy(&attributes);
  lpCriticalSection->SpinCount = dwSpinCount;
  lpCriticalSection->initialised = 1;
  return TRUE;
}

/***********************************************************************
 *           EnterCriticalSection
 */
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_lock(MutexOf(lpCriticalSection));
}

/***********************************************************************
 *           TryEnterCriticalSection
 */
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // Never waits. The owning thread succeeds too, and that entry needs its own
  // LeaveCriticalSection.
  return pthread_mutex_trylock(MutexOf(lpCriticalSection)) == 0 ? TRUE : FALSE;
}

/***********************************************************************
 *           LeaveCriticalSection
 */
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_unlock(MutexOf(lpCriticalSection));
}

/***********************************************************************
 *           DeleteCriticalSection
 */
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // The flag makes a second deletion, or one of a zero-filled section, do nothing.
  if (!lpCriticalSection->initialised) return;
  pthread_mutex_destroy(MutexOf(lpCriticalSection));
  lpCriticalSection->initialised = 0;
}

/***********************************************************************
 *           Interlocked*
 */
LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

// The builtin writes the value it found into Comparand when the comparison fails; when it
// succeeds, Comparand already equals the old value. Either way the old value is returned: with 5
// stored, Comparand 5 and Exchange 9, 9 is stored and 5 returned; with 7 stored, 7 stays and is
// returned. The argument false asks for the strong form, which does not fail spuriously.
LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return Comparand;
}

LONG WINAPI InterlockedIncrement(LONG volatile* Addend) {
  return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

// Returns the new value, so the caller that takes a count from 1 to 0 sees 0.
LONG WINAPI InterlockedDecrement(LONG volatile* Addend) {
  return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

/***********************************************************************
 *           Sleep
 */
void WINAPI Sleep(DWORD dwMilliseconds) {
  // 2500 ms becomes 2 s and 500000000 ns; the remainder keeps the nanoseconds below the 10^9 that
  // nanosleep refuses.
  timespec wait{static_cast<time_t>(dwMilliseconds / 1000),
                static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  // An interrupted nanosleep stores the time left in wait, so the loop sleeps only the rest.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}
