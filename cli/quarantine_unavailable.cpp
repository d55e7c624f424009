// A build whose library has no quarantine operation yet: the command says so.
#include "cli/commands.h"

namespace keslet::cli {

int RunQuarantine(Context& context, const QuarantineOptions&) {
  context.console.Error("this build of the library cannot quarantine files yet");
  return kExitFailure;
}

}  // namespace keslet::cli
