#include "operations/restore_data_file.h"

#include "frame/distrust_trace.h"
#include "operations/windows_path.h"
#include "store/trusted_file.h"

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
  TrustVerdict verdict;
  UniqueHandle file = OpenTrustedFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN, &verdict);
  if (!file && verdict.problem != TrustVerdict::Problem::kCannotOpen) {
    const DWORD error = GetLastError();
    TraceDistrust(path, verdict);
    SetLastError(error);
  }
  return file;
}

}  // namespace keslet
