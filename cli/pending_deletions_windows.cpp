/*
 * Lists the deletions Windows has registered for the next restart, by reading the registry value
 * and splitting it into pairs of source and target. Nothing is judged or carried out here, so
 * keepReason, gone and deleted stay unset.
 */
#include "cli/pending_deletions.h"

#include <vector>

#include "cli/entry_text.h"

namespace keslet::cli {
namespace {

// Where Windows keeps what MoveFileExW registered for the next restart: pairs
// of "\??\path" and a target, an empty target meaning a deletion.
const WCHAR kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const WCHAR kRenames[] = L"PendingFileRenameOperations";

}  // namespace

PendingList ReadPendingDeletions() {
  PendingList list;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return list;
  }
  DWORD size = 0;
  LONG status = RegQueryValueExW(key, kRenames, nullptr, nullptr, nullptr, &size);
  // The two extra zeros end the last string even if the stored data lacks its terminator.
  std::vector<WCHAR> text(size / sizeof(WCHAR) + 2, 0);
  if (status == ERROR_SUCCESS && size > 0) {
    status = RegQueryValueExW(key, kRenames, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return list;
  std::vector<WideString> items;
  // Empty strings are kept as items, since an empty target is what marks a deletion; stopping at
  // the first one would lose the rest.
  for (size_t at = 0; at < text.size();) {
    WideString item(text.data() + at);
    at += item.size() + 1;
    items.push_back(item);
  }
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    // Skips renames, which have a target, and the empty items that come from the closing zeros.
    if (!items[i + 1].empty() || items[i].empty()) continue;
    WideString path = items[i];
    if (path.rfind(L"\\??\\", 0) == 0) path.erase(0, 4);
    list.deletions.push_back({Utf8(path), std::nullopt, false, false});
  }
  return list;
}

PendingRun RunPendingDeletions() {
  PendingRun run;
  // RunPending prints this and returns kExitFailure.
  run.error = "Windows carries these deletions out itself at the next restart";
  return run;
}

}  // namespace keslet::cli
