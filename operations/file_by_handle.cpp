#include "operations/file_by_handle.h"

#include <cstring>
#include <vector>

namespace keslet {

BOOL SetAttributesOf(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO info = {};  // zero times: each stays as it is
  info.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info);
}

BOOL DeleteThroughHandle(HANDLE file) {
  FILE_DISPOSITION_INFO info = {};
  info.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info);
}

BOOL RenameThroughHandle(HANDLE file, WideStringView newPath, bool replace) {
  // The structure ends in the name, of any length: it is built in a buffer
  // of the size it needs, aligned as the structure is.
  const size_t nameBytes = newPath.size() * sizeof(WCHAR);
  const size_t size = offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(WCHAR);
  std::vector<ULONGLONG> buffer((size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, newPath.data(), nameBytes);
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(size));
}

std::optional<DWORD> LinkCountOf(HANDLE file) {
  FILE_STANDARD_INFO info = {};
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info)) return std::nullopt;
  return info.NumberOfLinks;
}

void KeepAccessTime(HANDLE file) {
  const FILETIME keep = {0xFFFFFFFF, 0xFFFFFFFF};
  SetFileTime(file, nullptr, &keep, nullptr);
}

}  // namespace keslet
