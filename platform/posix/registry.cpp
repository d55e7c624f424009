#include "platform/posix/registry.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/posix/registry_file.h"
#include "platform/posix/without_exceptions.h"

namespace keslet::posix {
namespace {

// Not among the subset's constants: a subkey that starts with a backslash.
constexpr LSTATUS kErrorBadPathname = 161;

constexpr uintptr_t kClassesRoot = 0xFFFFFFFF80000000u;
constexpr uintptr_t kCurrentUser = 0xFFFFFFFF80000001u;
constexpr uintptr_t kLocalMachine = 0xFFFFFFFF80000002u;
constexpr uintptr_t kUsers = 0xFFFFFFFF80000003u;
constexpr uintptr_t kCurrentConfig = 0xFFFFFFFF80000005u;

// Opened keys get values of their own pattern, far from kernel handles and
// the predefined roots.
constexpr uintptr_t kFirstKeyValue = 0x00004B4500000000u;
constexpr uintptr_t kKeyValueStep = 4;

struct OpenKey {
  bool machine = true;  // false: a key of an empty hive (another root)
  std::shared_ptr<const RegistryHive> hive;
  std::u16string path;  // folded
  bool mayQuery = false;
};

struct KeyTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<const OpenKey>> keys;
  uintptr_t next = kFirstKeyValue;
};

KeyTable& Keys() {
  static KeyTable table;
  return table;
}

uintptr_t ValueOf(HKEY key) { return reinterpret_cast<uintptr_t>(key); }

bool IsPredefined(uintptr_t value) {
  return value == kClassesRoot || value == kCurrentUser || value == kLocalMachine || value == kUsers ||
         value == kCurrentConfig;
}

bool GrantsQuery(REGSAM access) {
  return (access & (KEY_QUERY_VALUE | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED)) != 0;
}

// What `key` names: a predefined root as it stands now, or an opened key.
// Null for a key that is not open; `status` says why not.
std::shared_ptr<const OpenKey> Resolve(HKEY key, LSTATUS* status) {
  uintptr_t value = ValueOf(key);
  if (IsPredefined(value)) {
    auto root = std::make_shared<OpenKey>();
    root->machine = value == kLocalMachine;
    root->mayQuery = true;
    if (root->machine) {
      *status = LoadRegistryHive(&root->hive);
      if (*status != ERROR_SUCCESS) return nullptr;
    }
    return root;
  }
  KeyTable& table = Keys();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.keys.find(value);
  if (it == table.keys.end()) {
    *status = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return it->second;
}

HKEY Insert(std::shared_ptr<const OpenKey> key) {
  KeyTable& table = Keys();
  std::lock_guard<std::mutex> guard(table.lock);
  uintptr_t value = table.next;
  table.next += kKeyValueStep;
  table.keys.emplace(value, std::move(key));
  return reinterpret_cast<HKEY>(value);
}

LSTATUS OpenKeyBelow(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, PHKEY phkResult) {
  std::u16string_view subKey = lpSubKey == nullptr ? std::u16string_view{} : std::u16string_view(lpSubKey);
  auto opened = std::make_shared<OpenKey>();
  uintptr_t value = ValueOf(hKey);
  if (IsPredefined(value)) {
    opened->machine = value == kLocalMachine;
  } else {
    LSTATUS status = ERROR_SUCCESS;
    std::shared_ptr<const OpenKey> parent = Resolve(hKey, &status);
    if (!parent) return status;
    opened->machine = parent->machine;
    opened->path = parent->path;
  }
  if (!subKey.empty() && subKey.front() == u'\\') return kErrorBadPathname;
  // The predefined root itself: Windows hands back the same value.
  if (subKey.empty() && IsPredefined(value)) {
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  std::u16string below = FoldRegistryPath(subKey);
  if (!below.empty()) {
    if (!opened->path.empty()) opened->path += u'\\';
    opened->path += below;
  }
  if (!opened->machine) return ERROR_FILE_NOT_FOUND;
  // Read the file afresh: the parent's copy may be older than an edit.
  LSTATUS status = LoadRegistryHive(&opened->hive);
  if (status != ERROR_SUCCESS) return status;
  if (!opened->hive->HasKey(opened->path)) return ERROR_FILE_NOT_FOUND;
  opened->mayQuery = GrantsQuery(samDesired);
  *phkResult = Insert(std::move(opened));
  return ERROR_SUCCESS;
}

bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

size_t OpenRegistryKeyCount() {
  KeyTable& table = Keys();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.keys.size();
}

}  // namespace keslet::posix

using keslet::posix::OpenKey;
using keslet::posix::RegistryValue;

namespace keslet::posix::unguarded {

/***********************************************************************
 *           RegOpenKeyExW
 *
 * Options and the access asked for are not checked (Windows ignores unknown
 * options); a key opened without KEY_QUERY_VALUE cannot be queried. Empty
 * components (doubled or trailing backslashes) drop out, a leading backslash
 * is ERROR_BAD_PATHNAME.
 */
LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult) {
  (void)ulOptions;
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  return keslet::posix::OpenKeyBelow(hKey, lpSubKey, samDesired, phkResult);
}

/***********************************************************************
 *           RegQueryValueExW
 *
 * A null or empty name is the default value (@). The type is delivered even
 * when the buffer is too small; then nothing is copied and *lpcbData says how
 * much is needed. A string stored without its NUL gets one in the buffer when
 * there is room for it, as Windows does.
 */
LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
  if ((lpData != nullptr && lpcbData == nullptr) || lpReserved != nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  LSTATUS status = ERROR_SUCCESS;
  std::shared_ptr<const OpenKey> key = keslet::posix::Resolve(hKey, &status);
  if (!key) return status;
  if (!key->mayQuery) return ERROR_ACCESS_DENIED;
  if (!key->machine) return ERROR_FILE_NOT_FOUND;
  std::u16string_view name = lpValueName == nullptr ? std::u16string_view{} : std::u16string_view(lpValueName);
  const RegistryValue* value = key->hive->FindValue(key->path, keslet::posix::FoldRegistryName(name));
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;

  if (lpType != nullptr) *lpType = value->type;
  DWORD size = static_cast<DWORD>(value->data.size());
  if (lpData != nullptr) {
    DWORD room = *lpcbData;
    *lpcbData = size;
    if (room < size) return ERROR_MORE_DATA;
    if (size > 0) memcpy(lpData, value->data.data(), size);
    if (keslet::posix::IsString(value->type) && size >= 2 && room - size >= 2 &&
        (value->data[size - 2] != 0 || value->data[size - 1] != 0)) {
      lpData[size] = 0;
      lpData[size + 1] = 0;
    }
  } else if (lpcbData != nullptr) {
    *lpcbData = size;
  }
  return ERROR_SUCCESS;
}

/***********************************************************************
 *           RegCloseKey
 */
LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  uintptr_t value = keslet::posix::ValueOf(hKey);
  if (keslet::posix::IsPredefined(value)) return ERROR_SUCCESS;
  std::shared_ptr<const OpenKey> released;  // destroyed outside the lock
  keslet::posix::KeyTable& table = keslet::posix::Keys();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.keys.find(value);
  if (it == table.keys.end()) return ERROR_INVALID_HANDLE;
  released = std::move(it->second);
  table.keys.erase(it);
  return ERROR_SUCCESS;
}

}  // namespace keslet::posix::unguarded

using keslet::posix::ErrorAsResult;
using keslet::posix::WithoutExceptions;

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult) {
  return WithoutExceptions(ErrorAsResult<LSTATUS>, keslet::posix::unguarded::RegOpenKeyExW, hKey,
                           lpSubKey, ulOptions, samDesired, phkResult);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
  return WithoutExceptions(ErrorAsResult<LSTATUS>, keslet::posix::unguarded::RegQueryValueExW, hKey,
                           lpValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  return WithoutExceptions(ErrorAsResult<LSTATUS>, keslet::posix::unguarded::RegCloseKey, hKey);
}
