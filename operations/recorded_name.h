// The name a descriptor records for a file: it must name one file in the
// directory a restore writes to, and nothing above or beside it. A
// descriptor is a file anyone who could write the quarantine folder could
// have made, and its name is joined to a directory of the caller's choice.
#pragma once

#include <optional>

#include "platform/owners.h"

namespace keslet {

// Why a name cannot be one file in a folder.
enum class NameFault {
  kEmpty,
  kNul,
  kSeparator,  // \ or /
  kColon,      // a drive ("C:x") or a stream ("x:s")
  kDotOrDotDot,
};

// The fault of `name`, or nullopt for a plain file name. Trailing dots and
// spaces, names of only dots or spaces, are names a quarantine may have
// recorded and a restore must bring back, through the literal "\\?\" form
// of the directory.
std::optional<NameFault> FaultOfFileName(WideStringView name);

inline bool IsPlainFileName(WideStringView name) { return !FaultOfFileName(name); }

}  // namespace keslet
