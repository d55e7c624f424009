// Taking Windows paths apart the way the stored entries need them: a file's
// directory and name as the descriptor records them, and the paths of an
// entry's two files, which differ only in their extension.
#pragma once

#include "platform/owners.h"

namespace keslet {

struct PathParts {
  WideString path;  // the directory, up to and including the last backslash
  WideString name;  // what follows that backslash
};

// Splits at the last backslash; the backslash stays at the end of `path`.
// The first character is never taken as the separator, so "\name" is all
// name. A text without a separator is all name, with an empty path.
PathParts SplitAtLastBackslash(WideStringView fullPath);

// `path` with the text after its last "." replaced by `extension` (given
// without its dot): a data file's path gives its descriptor's and back. A
// path without a "." gets ".extension" appended.
WideString WithExtension(WideStringView path, WideStringView extension);

}  // namespace keslet
