#include "operations/reparse_points.h"

namespace keslet {

std::optional<TaggedAttributes> TaggedAttributesOf(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO info = {};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info))
    return std::nullopt;
  const bool reparse = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return TaggedAttributes{info.FileAttributes, reparse ? info.ReparseTag : 0};
}

std::optional<TaggedAttributes> TaggedAttributesAt(const WCHAR* path) {
  UniqueHandle file(CreateFileW(path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (!file) return std::nullopt;
  return TaggedAttributesOf(file.get());
}

}  // namespace keslet
