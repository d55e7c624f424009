// keslet quarantine: one entry per file, several files at once.
#include <atomic>
#include <set>

#include "cli/library_start.h"
#include "cli/commands.h"
#include "cli/deletion_obstacle.h"
#include "cli/file_facts.h"
#include "cli/native_path.h"
#include "cli/parallel.h"
#include "cli/progress_bar.h"
#include "cli/quarantine_folder.h"
#include "cli/quarantine_progress.h"
#include "cli/quoted_text.h"
#include "cli/result_words.h"
#include "operations/quarantine.h"
#include "operations/quarantine_flags.h"
#include "store/entry_info.h"
#include "store/utf8_text.h"

namespace keslet::cli {
namespace {

struct Source {
  std::string given;                  // as the person typed it, quoted for the console
  std::optional<WideString> library;  // as the library names it
  std::optional<FileFacts> facts;
};

// Every path mapped and looked at before the first quarantine: the total
// for the progress bar, and a hard link counted before the quarantine
// removes one name. Spread over the workers, as the quarantines are.
std::vector<Source> LookAtSources(const std::vector<std::string>& paths, unsigned jobs) {
  std::vector<Source> sources(paths.size());
  ForEachInParallel(paths.size(), jobs, [&](size_t i) {
    Source& source = sources[i];
    try {
      source.given = Quoted(paths[i]);
      source.library = LibraryPath(paths[i]);
      if (source.library) source.facts = ReadFileFacts(*source.library);
    } catch (const std::bad_alloc&) {
      source.library.reset();  // reported as a path without a name
    }
  });
  return sources;
}

}  // namespace

int RunQuarantine(Context& context, const QuarantineOptions& options) {
  Console& console = context.console;
  std::optional<WideString> virus = Utf8ToWide(options.virus);
  if (!virus || virus->size() >= kDetectionNameCapacity || virus->find(TEXT('\0')) != WideString::npos) {
    console.Error("the detection name must be at most " + std::to_string(kDetectionNameCapacity - 1) +
                  " characters");
    return kExitUsage;
  }
  const unsigned jobs = options.jobs != 0 ? options.jobs : DefaultJobs();
  std::vector<Source> looked = LookAtSources(options.paths, jobs);
  bool all = true;
  std::vector<Source> sources;
  std::set<WideString> seen;
  uint64_t total = 0;
  for (Source& source : looked) {
    if (!source.library) {
      console.Error(source.given + ": the library has no name for this path");
      all = false;
      continue;
    }
    if (!seen.insert(*source.library).second) continue;
    if (source.facts) total += source.facts->size;
    sources.push_back(std::move(source));
  }
  if (sources.empty()) return kExitFailure;

  const ResultCode init = KesletInit(0);
  if (init != KESLET_ERROR_SUCCESS) {
    console.Error(LibraryStartFailure(init));
    return kExitFailure;
  }
  const int flags = options.keepSource ? 0 : quarantine_flags::kDeleteSource;
  QuarantineProgress watched;
  std::atomic<bool> failed{false}, stays{false}, atRestart{false};
  {
    ProgressBar progress(console, total, [&] { return watched.Sample(); });
    ForEachInParallel(sources.size(), jobs, [&](size_t i) {
      const Source& source = sources[i];
      try {
        if (source.facts && !source.facts->directory && source.facts->links > 1) {
          console.Warning(source.given + " has " + std::to_string(source.facts->links - 1) +
                          " other hard link(s): its contents stay reachable through them");
        }
        QuarantineProgress::Watch watch(watched);
        // The library's own call behind KesletCopyAndCrypt, which alone
        // tells the data file, and so the entry, that it made.
        const ResultCode result = QuarantineFile(source.library->c_str(), virus->c_str(), flags, &watch);
        watch.Done(source.facts ? source.facts->size : 0);
        const std::optional<WideString> dataFile = watch.dataFile();
        const std::string id = Quoted(dataFile ? EntryIdOfDataFile(*dataFile) : std::string("?"));
        // What keeps the source in its place, when it stays: for that no
        // restart helps, and the person must hear why.
        auto obstacle = [&] {
          std::optional<std::string> path = UserPath(*source.library);
          return path ? DeletionObstacle(*path) : std::nullopt;
        };
        switch (result) {
          case KESLET_ERROR_SUCCESS:
            console.Out(id + "  " + source.given);
            break;
          case KESLET_ERROR_NEED_REBOOT:
            // The entry is complete; only the file's deletion waits.
            console.Out(id + "  " + source.given);
            if (std::optional<std::string> reason = obstacle()) {
              console.Error(source.given + ": the file could not be deleted and stays where it is: " + *reason +
                            "; no restart removes it (the entry " + id + " keeps its copy)");
              stays = true;
            } else {
              console.Warning(source.given + ": the file could not be deleted now; its deletion waits for the " +
                              "next restart (keslet pending shows it)");
              atRestart = true;
            }
            break;
          case KESLET_ERROR_CANNOT_DELETE_SOURCE: {
            // The library took the entry back out: nothing is quarantined.
            const std::optional<std::string> reason = obstacle();
            console.Error(source.given + ": " + DescribeResult(result) + (reason ? ": " + *reason : ""));
            stays = true;
            break;
          }
          default:
            console.Error(source.given + ": " + DescribeResult(result));
            failed = true;
            break;
        }
      } catch (const std::bad_alloc&) {
        console.Error(source.given + ": not enough memory to report on it");
        failed = true;
      }
    });
  }
  KesletUninit();
  if (!all || failed) return kExitFailure;
  if (stays) return kExitSourceStays;
  if (atRestart) return kExitSourceAtRestart;
  return kExitSuccess;
}

}  // namespace keslet::cli
