// The name a descriptor records for a file: it must name one file in the
// directory a restore writes to, and nothing above or beside it. A
// descriptor is a file anyone who could write the quarantine folder could
// have made, and its name is joined to a directory of the caller's choice.
#pragma once

#include "platform/owners.h"

namespace keslet {

// False for an empty name, one holding a separator (\ or /), a colon (a
// drive, "C:x", or a stream, "x:s"), or a NUL, and for "." and ".." exactly.
// Every other name is one a quarantine may have recorded: trailing dots and
// spaces, names of only dots or spaces, are names a restore must bring
// back, through the literal "\\?\" form of the directory.
bool IsPlainFileName(WideStringView name);

}  // namespace keslet
