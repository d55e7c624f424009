#include "operations/full_path.h"

#include <vector>

namespace keslet {

WideString FullPathOf(const WCHAR* path) {
  std::vector<WCHAR> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length =
        GetFullPathNameW(path, static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) break;
    // Fits: the length without its terminator; else the size it needs.
    if (length < buffer.size()) return WideString(buffer.data(), length);
    buffer.resize(length);
  }
  return WideString(path);
}

}  // namespace keslet
