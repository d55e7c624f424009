// A build whose library has no restore operation yet: the command says so.
#include "cli/commands.h"

namespace keslet::cli {

int RunRestore(Context& context, const RestoreOptions&) {
  context.console.Error("this build of the library cannot restore files yet");
  return kExitFailure;
}

}  // namespace keslet::cli
