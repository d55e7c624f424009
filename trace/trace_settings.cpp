#include "trace/trace_settings.h"

#include "platform/owners.h"

namespace keslet::trace {
namespace {

constexpr const WCHAR* kSettingsKey = TEXT("SOFTWARE\\Corvane");

struct DwordValue {
  DWORD type = REG_NONE;
  DWORD data = 0;
};

std::optional<DwordValue> ReadFourBytes(REGSAM access, const WCHAR* name) {
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, access, key.receive()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DwordValue value;
  DWORD size = sizeof value.data;
  if (RegQueryValueExW(key.get(), name, nullptr, &value.type, reinterpret_cast<BYTE*>(&value.data),
                       &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<int> ReadMaxLogSize() {
  std::optional<DwordValue> value = ReadFourBytes(KEY_READ, TEXT("MaxLogSize"));
  if (!value) return std::nullopt;
  // The bytes of a text are no number: "5" would read as 53 MiB, and an
  // empty text as 0, which rotates the log at every record and so keeps
  // only the last two.
  if (value->type == REG_SZ || value->type == REG_EXPAND_SZ || value->type == REG_MULTI_SZ)
    return std::nullopt;
  return static_cast<int>(static_cast<LONG>(value->data));
}

bool ReadKeepOldLog() {
  std::optional<DwordValue> value = ReadFourBytes(KEY_QUERY_VALUE, TEXT("DTRACEOLD"));
  return value && value->type == REG_DWORD && value->data != 0;
}

}  // namespace keslet::trace
