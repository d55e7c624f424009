// Why KesletInit refused to start, in words: a quarantine folder that
// others could change (on a file system without permissions, everyone can)
// is named with what is wrong and how to take it on purpose.
#pragma once

#include <string>

#include "keslet.h"

namespace keslet::cli {

// "the library cannot start: ..." for `init`, KesletInit's result.
std::string LibraryStartFailure(ResultCode init);

}  // namespace keslet::cli
