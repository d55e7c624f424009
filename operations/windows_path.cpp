/*
 * Splits and rebuilds paths purely as text, without asking the file system.
 */
#include "operations/windows_path.h"

namespace keslet {

PathParts SplitAtLastBackslash(WideStringView fullPath) {
  // The test sees i before the decrement, so index 1 is the last examined and an empty text skips
  // the loop.
  for (size_t i = fullPath.size(); i-- > 1;) {
    if (fullPath[i] == WCHAR('\\')) {
      return PathParts{WideString(fullPath.substr(0, i + 1)), WideString(fullPath.substr(i + 1))};
    }
  }
  return PathParts{WideString(), WideString(fullPath)};
}

WideString WithExtension(WideStringView path, WideStringView extension) {
  const size_t dot = path.rfind(WCHAR('.'));
  WideString result(path.substr(0, dot == WideStringView::npos ? path.size() : dot));
  result += WCHAR('.');
  result += extension;
  return result;
}

}  // namespace keslet
