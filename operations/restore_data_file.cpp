/*
 * Derives the data file's path from the descriptor's and opens that file.
 */
#include "operations/restore_data_file.h"

#include "operations/windows_path.h"

namespace keslet {

std::optional<WideString> DataFilePathOf(WideStringView descriptorPath) {
  const size_t dot = descriptorPath.rfind(WCHAR('.'));
  if (dot == WideStringView::npos || dot == 0) return std::nullopt;
  WideString path = WithExtension(descriptorPath, TEXT("zrq"));
  // MAX_PATH is 260, terminator included: 259 units pass, 260 do not.
  if (path.size() >= MAX_PATH) return std::nullopt;
  return path;
}

UniqueHandle OpenDataFile(const WideString& path) {
  // Until this handle closes, nobody else can open the file to write or delete it.
  return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

}  // namespace keslet
