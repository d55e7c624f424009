// keslet pending: the deletions waiting for a restart, and carrying them out.
#include "cli/commands.h"
#include "cli/pending_deletions.h"

namespace keslet::cli {

int RunPending(Context& context, const PendingOptions& options) {
  Console& console = context.console;
  if (!options.run) {
    PendingList list = ReadPendingDeletions();
    if (!list.error.empty()) {
      console.Error(list.error);
      return kExitFailure;
    }
    for (const PendingDeletion& deletion : list.deletions) {
      std::string state = deletion.gone          ? "already gone"
                          : deletion.keepReason ? "will be kept: " + *deletion.keepReason
                                                : "waiting";
      console.Out(deletion.path + "  " + state);
    }
    return kExitSuccess;
  }
  PendingRun run = RunPendingDeletions();
  bool all = run.error.empty() && run.failures.empty();
  for (const PendingDeletion& deletion : run.deletions) {
    if (deletion.keepReason) {
      console.Warning(deletion.path + " was not deleted: " + *deletion.keepReason);
      all = false;
    } else if (deletion.gone || deletion.deleted) {
      console.Out(deletion.path + (deletion.gone ? "  already gone" : "  deleted"));
    }
  }
  for (const std::string& failure : run.failures) console.Error("cannot delete " + failure);
  if (!run.error.empty()) console.Error(run.error);
  return all ? kExitSuccess : kExitFailure;
}

}  // namespace keslet::cli
