// The folder a restore writes into, as the library is to join a name to it.
// In the plain Win32 form the library normalises the joined path: trailing
// dots and spaces of the last name go, so "report.pdf." would land on
// "report.pdf" and "..." on the folder itself. In the literal form
// "\\?\X:\...\" (docs/platform.md, "Drives and paths") the name is taken as
// it is, so every name the quarantine records comes back under exactly that
// name.
#pragma once

#include <optional>

#include "platform/owners.h"

namespace keslet::cli {

// The folder at `libraryPath` in the literal form, ending in a backslash:
// normalised first as the plain form would be (".", "..", both separators),
// unless it is literal already. nullopt when the path names no folder of
// this machine (an unknown drive).
std::optional<WideString> LiteralFolder(WideStringView libraryPath);

// Whether joining `name` in the plain form would name another file: it ends
// in a dot or a space.
bool NeedsLiteralFolder(WideStringView name);

}  // namespace keslet::cli
