// No C++ exception leaves a call of the stand-in, as none leaves a Win32 call
// or the C run-time: a call that runs out of memory fails with
// ERROR_NOT_ENOUGH_MEMORY like any other failure, with its failure value.
//
// A call whose body can throw (it allocates, takes a std::mutex, or calls
// what does) is written twice in its file: the body, under the call's own
// name in namespace keslet::posix::unguarded, and the call the tree links
// to, which hands its arguments to the body through WithoutExceptions
// together with the way the call reports a failure. Bodies may call one
// another unguarded. The calls that cannot throw have no second form: the
// text, formatting (which fails on its own when its one allocation does) and
// scanning functions, local time, critical sections and interlocked
// operations, process and thread ids, stream positions, FreeLibrary,
// LocalFree and BuildExplicitAccessWithNameW.
//
// A body that throws has undone what it did before: what it acquires has an
// owner (UniqueFd, a ShareRegistration, a handle entered last or through a
// ReservedHandle), a file it made goes again (CreatedFileUndo), and it
// allocates before a change it could not take back (emptying a file, a
// rename, the identity of a thread).
#pragma once

#include <cxxabi.h>

#include "platform/posix/errors.h"

namespace keslet::posix {

// The Win32 error that the exception being handled stands for:
// ERROR_NOT_ENOUGH_MEMORY for std::bad_alloc and std::length_error (a size
// that no container can hold), the error of its errno for a std::system_error
// (a lock, a stream, a file system call), ERROR_INTERNAL_ERROR for anything
// else. Only inside a handler.
DWORD Win32ErrorOfCurrentException() noexcept;

// Runs body(args...); when it throws, returns what report(error) gives for
// the Win32 error of the exception. A report is the call's own way of
// failing: Fail (errors.h) for the calls that return a BOOL, FailWith for
// other failure values, ErrorAsResult for the calls that return their error,
// DropFailure for those without a result.
template <class Report, class Body, class... Args>
auto WithoutExceptions(Report report, Body body, Args... args) -> decltype(body(args...)) {
  try {
    return body(args...);
  } catch (abi::__forced_unwind&) {
    throw;  // a thread being cancelled unwinds on: that is no failure of the call
  } catch (...) {
    return report(Win32ErrorOfCurrentException());
  }
}

// The report of a call that fails with `failure` and the last error
// (INVALID_HANDLE_VALUE, INVALID_FILE_ATTRIBUTES, 0, a null pointer).
template <class Result>
auto FailWith(Result failure) {
  return [failure](DWORD error) {
    SetLastError(error);
    return failure;
  };
}

// The report of a call that returns its error and leaves the last error
// alone (the registry, the access-list calls).
template <class Result>
Result ErrorAsResult(DWORD error) {
  return static_cast<Result>(error);
}

// The report of a call without a result (OutputDebugStringW): there is
// nothing to report, and the last error stays as it was.
inline void DropFailure(DWORD) {}

}  // namespace keslet::posix
