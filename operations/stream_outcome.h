// How an operation's pass over a file's streams ended: the operation turns
// it into its result and its messages, in the order each failure wants them.
#pragma once

#include "platform/win32.h"

namespace keslet {

struct StreamOutcome {
  enum Failure {
    kNone,
    // The streams could not be read as far as they say: a read failed, or
    // what was read cannot be true (a short header or name, a size a stream
    // cannot have, a record that cannot be held). Going on would copy less
    // than there is.
    kRead,
    // A write failed; `writeError` is the platform's error, taken at once.
    kWrite,
  };
  Failure failure = kNone;
  DWORD writeError = ERROR_SUCCESS;
};

}  // namespace keslet
