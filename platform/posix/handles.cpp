#include "platform/posix/handles.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/posix/errors.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Values are multiples of 4 like Windows handles and start well away from 0
  // and from the pseudo-handle -1.
  uintptr_t next = 0x1000;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives static destructors
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  return ReservedHandle().Fill(std::move(object));
}

ReservedHandle::ReservedHandle() {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  table.objects.emplace(table.next, nullptr);
  m_value = table.next;
  table.next += 4;
}

ReservedHandle::~ReservedHandle() {
  if (m_value == 0) return;
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  table.objects.erase(m_value);
}

HANDLE ReservedHandle::Fill(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  // Found, not inserted: the place is there already, so nothing allocates.
  table.objects.find(m_value)->second = std::move(object);
  return reinterpret_cast<HANDLE>(std::exchange(m_value, 0));
}

std::shared_ptr<KernelObject> LookupHandleObject(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) return nullptr;
  return it->second;
}

size_t OpenHandleCount() {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  return table.objects.size();
}

}  // namespace keslet::posix

namespace keslet::posix::unguarded {

/***********************************************************************
 *           CloseHandle
 */
BOOL WINAPI CloseHandle(HANDLE hObject) {
  using namespace keslet::posix;
  std::shared_ptr<KernelObject> object;
  {
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(hObject));
    // A reserved place names nothing yet.
    if (it == table.objects.end() || !it->second) return Fail(ERROR_INVALID_HANDLE);
    object = std::move(it->second);
    table.objects.erase(it);
  }
  // The object is released outside the table lock: closing a file may take
  // other locks (the share table).
  object.reset();
  return TRUE;
}

}  // namespace keslet::posix::unguarded

BOOL WINAPI CloseHandle(HANDLE hObject) {
  using namespace keslet::posix;
  return WithoutExceptions(Fail, unguarded::CloseHandle, hObject);
}
