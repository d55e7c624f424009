#include "operations/quarantine_data_file.h"

#include "frame/module_state.h"

namespace keslet {
namespace {

constexpr size_t kDataFileNameCapacity = MAX_PATH;
// Folder and name together; the backslash between them does not count.
constexpr size_t kLongestFolderAndName = MAX_PATH;

WideString TakeDataFileName() {
  WCHAR name[kDataFileNameCapacity] = {};
  {
    ModuleLockGuard guard(NameCounterLock);
    _snwprintf(name, kDataFileNameCapacity - 1, TEXT("%s_%llu.zrq"), SessionPrefix,
               static_cast<unsigned long long>(EntryCounter));
    ++EntryCounter;
  }
  return WideString(name);
}

}  // namespace

CreatedDataFile CreateDataFile() {
  CreatedDataFile created;
  // Without a successful KesletInit there is no folder and no session: the
  // name would be formed from empty texts and land in the root of a drive.
  if (InitialisedFlag == 0 || QuarantineFolderPath[0] == 0) {
    created.result = KESLET_ERROR_CANNOT_WRITE_DESTINATION;
    return created;
  }
  const size_t folderLength = wcslen(QuarantineFolderPath);
  for (;;) {
    created.name = TakeDataFileName();
    if (folderLength + created.name.size() > kLongestFolderAndName) {
      created.result = KESLET_ERROR_DEST_PATH_TO_BIG;
      return created;
    }
    created.path = WideString(QuarantineFolderPath) + TEXT("\\") + created.name;
    created.file.reset(CreateFileW(created.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (created.file) return created;
    if (GetLastError() != ERROR_FILE_EXISTS) {
      created.result = KESLET_ERROR_CANNOT_WRITE_DESTINATION;
      return created;
    }
  }
}

}  // namespace keslet
