// keslet pending: the deletions waiting for a restart, and carrying them out.
#include "cli/commands.h"
#include "cli/deletion_obstacle.h"
#include "cli/journal_events.h"
#include "cli/pending_deletions.h"
#include "cli/quoted_text.h"

namespace keslet::cli {

namespace {

// Writes one journal event for a deletion that --run dealt with. The path goes plain into its own
// field and quoted into the message; `result` is the short outcome, "done", "kept" or "failed",
// and `words` the explanation for a reader.
void ReportDeletion(const std::string& path, const std::string& result, const std::string& words) {
  EntryEvent event;
  event.kind = EventKind::kPendingDeletion;
  event.originalPath = path;
  event.result = result;
  event.message = "keslet pending --run " + Quoted(path) + ": " + words;
  WriteEvent(event);
}

struct PendingOptions {
  bool run = false;
};

// Without --run it only lists the deletions and their state, writes no events and succeeds
// whenever the list could be read. With --run it carries them out and reports each outcome on the
// console and in the journal.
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
        // Looked up only for a deletion that would otherwise be "waiting"; that word stays when no
        // obstacle is found.
        if (std::optional<std::string> obstacle = DeletionObstacle(deletion.path)) state = "blocked: " + *obstacle;
      }
      console.Out(Quoted(deletion.path) + "  " + state);
    }
    return kExitSuccess;
  }
  PendingRun run = RunPendingDeletions();
  // Success means that nothing is left undone. A kept file clears this below, while a path already
  // gone does not, as there is nothing more to delete.
  bool all = run.error.empty() && run.failures.empty();
  for (const PendingDeletion& deletion : run.deletions) {
    // Tested before the other outcomes, so a deletion with a reason to keep the file is never
    // reported as done.
    if (deletion.keepReason) {
      console.Warning(Quoted(deletion.path) + " was not deleted: " + *deletion.keepReason);
      ReportDeletion(deletion.path, "kept", "not deleted: " + *deletion.keepReason);
      all = false;
    } else if (deletion.gone || deletion.deleted) {
      console.Out(Quoted(deletion.path) + (deletion.gone ? "  already gone" : "  deleted"));
      ReportDeletion(deletion.path, "done", deletion.gone ? "already gone" : "deleted");
    }
  }
  for (const std::string& failure : run.failures) {
    console.Error("cannot delete " + failure);
    ReportDeletion(failure, "failed", "cannot delete it");
  }
  // Printed last and not returned on early, because a run can carry out deletions and still end
  // with an error, for instance when the finished list cannot be removed.
  if (!run.error.empty()) console.Error(run.error);
  return all ? kExitSuccess : kExitFailure;
}

}  // namespace

void AddPendingCommand(CommandSet& commands) {
  // Shared by the flag, which writes to options->run during parsing, and the command's callback,
  // which reads it later. Both happen after this function has returned, so the callback's copy of
  // the pointer keeps the options alive.
  auto options = std::make_shared<PendingOptions>();
  CLI::App* pending = commands.Add("pending", "Show the deletions waiting for a restart", "pending [--run]",
                                   [options](Context& context) { return RunPending(context, *options); });
  pending->add_flag("--run", options->run, "Carry them out (at boot); a path that is now another file is kept");
}

}  // namespace keslet::cli
