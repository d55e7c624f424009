#include "platform/owners.h"
#include "frame/configuration.h"

namespace keslet {
namespace {

const WCHAR kQuarantineKey[] = TEXT("SOFTWARE\\Corvane\\Corvane Quarantine\\");
const WCHAR kQuarantineFolderValue[] = TEXT("QuarantineFolder");

}  // namespace

bool ReadQuarantineFolder(WCHAR (&folder)[MAX_PATH]) {
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kQuarantineKey, 0, KEY_QUERY_VALUE, key.receive()) !=
      ERROR_SUCCESS)
    return false;
  // The type is not asked for: the bytes are taken as the path they hold.
  WCHAR value[MAX_PATH] = {};
  DWORD size = sizeof value;
  if (RegQueryValueExW(key.get(), kQuarantineFolderValue, nullptr, nullptr,
                       reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS)
    return false;
  // A value that fills the field without a terminator would have to be cut
  // to fit, which names another folder; an empty one would put the entries in
  // the root of the current drive. Both are refused as not configured.
  const size_t length = wcsnlen(value, size / sizeof(WCHAR));
  if (length == 0 || length >= MAX_PATH) return false;
  for (size_t i = 0; i < MAX_PATH; ++i) folder[i] = i < length ? value[i] : 0;
  return true;
}

}  // namespace keslet
