// keslet pending: the deletions waiting for a restart, and carrying them out.
#include "cli/commands.h"
#include "cli/deletion_obstacle.h"
#include "cli/pending_deletions.h"
#include "cli/quoted_text.h"

namespace keslet::cli {

int RunPending(Context& context, const PendingOptions& options) {
  Console& console = context.console;
  // Without a prefix nothing was ever registered in it.
  if (!context.machine.prefixExists) return kExitSuccess;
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
      // A deletion that nothing can carry out (a read-only file system, an
      // immutable file, a folder this user may not change) waits in vain.
      if (!deletion.gone && !deletion.keepReason) {
        if (std::optional<std::string> obstacle = DeletionObstacle(deletion.path)) state = "blocked: " + *obstacle;
      }
      console.Out(Quoted(deletion.path) + "  " + state);
    }
    return kExitSuccess;
  }
  PendingRun run = RunPendingDeletions();
  bool all = run.error.empty() && run.failures.empty();
  for (const PendingDeletion& deletion : run.deletions) {
    if (deletion.keepReason) {
      console.Warning(Quoted(deletion.path) + " was not deleted: " + *deletion.keepReason);
      all = false;
    } else if (deletion.gone || deletion.deleted) {
      console.Out(Quoted(deletion.path) + (deletion.gone ? "  already gone" : "  deleted"));
    }
  }
  for (const std::string& failure : run.failures) console.Error("cannot delete " + failure);
  if (!run.error.empty()) console.Error(run.error);
  return all ? kExitSuccess : kExitFailure;
}

}  // namespace keslet::cli
