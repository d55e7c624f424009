// What the program checks of a file before it quarantines it, read through
// the open file so that both targets answer alike (std::filesystem on
// Windows counts no hard links).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/owners.h"

namespace keslet::cli {

struct FileFacts {
  uint64_t size = 0;
  DWORD links = 1;  // names of the file, this one included
  bool directory = false;
};

// The facts of the file at `path` (a library path); nullopt when it cannot
// be opened for its attributes (the quarantine then reports why).
std::optional<FileFacts> ReadFileFacts(const WideString& path);

}  // namespace keslet::cli
