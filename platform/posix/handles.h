// Kernel object handles: files, processes and tokens behind one HANDLE type.
//
// A HANDLE is a key into this process's handle table, never a pointer that is
// dereferenced, so a stale or made-up value is refused with
// ERROR_INVALID_HANDLE instead of crashing. Objects are shared: a call that
// looked a handle up keeps its object alive even if another thread closes the
// handle meanwhile, as a Windows call holds its own reference.
#pragma once

#include <memory>

#include "platform/posix/errors.h"
#include "platform/posix/types.h"

namespace keslet::posix {

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;
};

// Enters `object` into the handle table and returns its new handle.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// A handle with its place in the table, taken before a call does what it
// cannot take back (CreateFileW emptying an existing file), so that entering
// the object afterwards needs no memory. Until then the handle names nothing
// (ERROR_INVALID_HANDLE); the place goes again unless it is filled.
class ReservedHandle {
 public:
  ReservedHandle();  // std::bad_alloc when the table cannot grow
  ReservedHandle(const ReservedHandle&) = delete;
  ReservedHandle& operator=(const ReservedHandle&) = delete;
  ~ReservedHandle();

  // Enters `object` in the place taken and returns its handle; once only.
  HANDLE Fill(std::shared_ptr<KernelObject> object);

 private:
  uintptr_t m_value = 0;  // 0 once filled
};

// The live object of type T behind `handle`; null with ERROR_INVALID_HANDLE set
// when the handle is not open or names an object of another type.
std::shared_ptr<KernelObject> LookupHandleObject(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandle(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(LookupHandleObject(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Number of open handles; tests use it to prove that nothing leaks.
size_t OpenHandleCount();

}  // namespace keslet::posix

BOOL WINAPI CloseHandle(HANDLE hObject);
