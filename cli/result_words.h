// The library's results as a person reads them: the name the library's own
// messages use, and what it means in plain words.
#pragma once

#include <string>

#include "keslet.h"

namespace keslet::cli {

// "KESLET_ERROR_SOURCE_NOT_FOUND"; "result 1" for a value the library never
// returns.
std::string ResultName(ResultCode code);

// "the file does not exist or is a directory".
std::string ResultWords(ResultCode code);

// "the file does not exist or is a directory (KESLET_ERROR_SOURCE_NOT_FOUND, 2)".
std::string DescribeResult(ResultCode code);

}  // namespace keslet::cli
