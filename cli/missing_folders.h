// The folders a restore needs and does not find (the original's folder was
// removed since, or --to names a new one): said, or with --parents made, as
// trash-restore makes them.
#pragma once

#include <optional>
#include <string>

#include "platform/owners.h"

namespace keslet::cli {

// Whether `folder` (a library path, plain or literal) is a folder now.
bool FolderExists(WideStringView folder);

// Makes each missing folder of `folder`, from the first one that is missing
// down to `folder` itself, through the library's own calls, so that each is
// made where the path leads without following a link another user could have
// planted; nullopt when all are there, else the reason one could not be made.
std::optional<std::string> MakeMissingFolders(WideStringView folder);

}  // namespace keslet::cli
