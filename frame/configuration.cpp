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
  // The bytes are taken as the path they hold, whatever the type that holds
  // them (a text, or bytes), except a number's: its bytes read as a text name
  // a folder nobody configured, such as a relative one in the host's working
  // directory.
  WCHAR value[MAX_PATH] = {};
  DWORD size = sizeof value;
  DWORD type = REG_NONE;
  if (RegQueryValueExW(key.get(), kQuarantineFolderValue, nullptr, &type,
                       reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS)
    return false;
  if (type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN || type == REG_QWORD) return false;
  // A value that fills the field without a terminator would have to be cut
  // to fit, which names another folder, and so would a text that runs into
  // the half code unit at the end of a value of odd length; an empty one
  // would put the entries in the root of the current drive. All are refused
  // as not configured.
  const size_t units = size / sizeof(WCHAR);
  const size_t length = wcsnlen(value, units);
  if (length == units && size % sizeof(WCHAR) != 0) return false;
  if (length == 0 || length >= MAX_PATH) return false;
  for (size_t i = 0; i < MAX_PATH; ++i) folder[i] = i < length ? value[i] : 0;
  return true;
}

}  // namespace keslet
