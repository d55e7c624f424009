// A build whose library has no quarantine and restore operations yet (the
// Linux stand-in without backup streams): the two commands say so.
#include "cli/commands.h"

namespace keslet::cli {

int RunQuarantine(Context& context, const QuarantineOptions&) {
  context.console.Error("this build of the library cannot quarantine files yet");
  return kExitFailure;
}

int RunRestore(Context& context, const RestoreOptions&) {
  context.console.Error("this build of the library cannot restore files yet");
  return kExitFailure;
}

}  // namespace keslet::cli
