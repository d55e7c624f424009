// The program's commands. Each takes its options as the command line gave
// them, reports on the console and returns the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/machine_setup.h"

namespace keslet::cli {

// Exit statuses: 0 all done, 1 something failed or is damaged, 2 the command
// line was wrong.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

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
