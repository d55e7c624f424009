// The program's commands. Each takes its options as the command line gave
// them, reports on the console and returns the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/machine_setup.h"

namespace keslet::cli {

// Exit statuses, documented in keslet --help, the manual and the README; a
// script tells them apart, so their values never change. A run with several
// outcomes exits with the first that applies: 2, 1, 5, 4, 3, 0.
inline constexpr int kExitSuccess = 0;
// Something failed or an entry is damaged.
inline constexpr int kExitFailure = 1;
// The command line was wrong.
inline constexpr int kExitUsage = 2;
// quarantine: the file is in the quarantine, and its deletion is registered
// for the next restart, which carries it out.
inline constexpr int kExitSourceAtRestart = 3;
// quarantine: the file could not be deleted and stays where it is: its file
// system is read-only, it is immutable or append-only, or this user may not
// delete it; no restart helps. Its entry stays in the quarantine as a copy,
// unless the library took it back (then the file was not quarantined).
inline constexpr int kExitSourceStays = 4;
// restore --data-only: the file's data and times are back, but some of its
// metadata (owner, mode, access list, attributes) is not: the target's file
// system cannot keep it. The entry stays unless --remove-entry.
inline constexpr int kExitMetadataLost = 5;

struct Context {
  Console& console;
  Machine machine;
};

struct QuarantineOptions {
  std::vector<std::string> paths;
  std::string virus;
  bool keepSource = false;
  unsigned jobs = 0;  // 0: the number of cores, at most 16
};
int RunQuarantine(Context& context, const QuarantineOptions& options);

enum class ListOrder { kTime, kName, kSize };
struct ListOptions {
  bool json = false;
  bool ids = false;  // only the ids that name entries safely, one a line
  ListOrder order = ListOrder::kTime;
};
int RunList(Context& context, const ListOptions& options);

struct ShowOptions {
  std::string entry;
  bool json = false;
};
int RunShow(Context& context, const ShowOptions& options);

struct VerifyOptions {
  std::vector<std::string> entries;  // empty: every entry
  unsigned jobs = 0;
};
int RunVerify(Context& context, const VerifyOptions& options);

struct RestoreOptions {
  std::string entry;
  std::optional<std::string> file;
  std::optional<std::string> to;
  bool overwrite = false;
  bool keepEntry = false;
  bool dataOnly = false;     // metadata the target cannot keep is left out (cli/metadata_losses.h)
  bool removeEntry = false;  // with dataOnly: the entry goes even when metadata was left out
};
int RunRestore(Context& context, const RestoreOptions& options);

struct DeleteOptions {
  std::vector<std::string> entries;
};
int RunDelete(Context& context, const DeleteOptions& options);

struct PurgeOptions {
  std::string olderThan;
  bool dryRun = false;
};
int RunPurge(Context& context, const PurgeOptions& options);

struct PendingOptions {
  bool run = false;
};
int RunPending(Context& context, const PendingOptions& options);

}  // namespace keslet::cli
