// keslet quarantine: one entry per file, several files at once, the files
// named on the command line, in a list, in a scanner's report or by clamd's
// VirusEvent.
#include <atomic>
#include <set>

#include "cli/commands.h"
#include "cli/library_start.h"
#include "cli/data_file_check.h"
#include "cli/deletion_obstacle.h"
#include "cli/entry_text.h"
#include "cli/file_facts.h"
#include "cli/interruption.h"
#include "cli/journal_events.h"
#include "cli/native_path.h"
#include "cli/parallel.h"
#include "cli/progress_bar.h"
#include "cli/quarantine_folder.h"
#include "cli/quarantine_progress.h"
#include "cli/quarantine_sources.h"
#include "cli/quoted_text.h"
#include "cli/result_words.h"
#include "operations/quarantine.h"
#include "operations/quarantine_flags.h"
#include "store/entry_info.h"

namespace keslet::cli {
namespace {

struct QuarantineOptions {
  SourceOptions sources;
  bool keepSource = false;
  unsigned jobs = 0;  // 0: the number of cores, at most 16
};

struct Source {
  std::string given;                  // as it was named, quoted for the console
  std::string shown;                  // as it was named, exactly (for the journal)
  WideString virus;                   // as the entry records it
  std::optional<WideString> library;  // as the library names it
  std::optional<FileFacts> facts;
};

// Every path mapped and looked at before the first quarantine: the total
// for the progress bar, and a hard link counted before the quarantine
// removes one name. Spread over the workers, as the quarantines are.
std::vector<Source> LookAtSources(const std::vector<NamedSource>& named, std::vector<WideString> viruses,
                                  unsigned jobs) {
  std::vector<Source> sources(named.size());
  ForEachInParallel(named.size(), jobs, [&](size_t i) {
    Source& source = sources[i];
    try {
      source.given = Quoted(named[i].path);
      source.shown = named[i].path;
      source.virus = std::move(viruses[i]);
      source.library = LibraryPath(named[i].path);
      if (source.library) source.facts = ReadFileFacts(*source.library);
    } catch (const std::bad_alloc&) {
      source.library.reset();  // reported as a path without a name
    }
  });
  return sources;
}

// How one quarantine ended, for the console, the journal and the exit status.
enum class Outcome { kDone, kAtRestart, kStays, kFailed };

const char* ResultField(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone: return "done";
    case Outcome::kAtRestart: return "source-at-restart";
    case Outcome::kStays: return "source-stays";
    case Outcome::kFailed: return "failed";
  }
  return "failed";
}

void Report(const Source& source, const std::optional<WideString>& dataFile, Outcome outcome,
            const std::string& words) {
  if (!EventsWanted()) return;
  EntryEvent event;
  event.kind = EventKind::kQuarantine;
  event.originalPath = source.library ? DisplayPath(*source.library) : source.shown;
  event.detection = Utf8(source.virus);
  event.result = ResultField(outcome);
  if (source.facts) event.size = static_cast<int64_t>(source.facts->size);
  if (dataFile && outcome != Outcome::kFailed) {
    event.entryId = EntryIdOfDataFile(*dataFile);
    event.sha256 = ReadDataFile(*dataFile, ReadMode::kDigests).dataSha256;
  }
  event.message = "keslet quarantine " + Quoted(event.originalPath) + ": " + words;
  WriteEvent(event);
}

int RunQuarantine(Context& context, const QuarantineOptions& options) {
  Console& console = context.console;
  std::optional<GatheredSources> gathered = GatherSources(options.sources, console);
  if (!gathered) return kExitUsage;
  std::vector<WideString> viruses;
  for (const NamedSource& named : gathered->sources) {
    viruses.push_back(RecordedDetectionName(named.virus, kDetectionNameCapacity, console));
  }
  const unsigned jobs = options.jobs != 0 ? options.jobs : DefaultJobs();
  std::vector<Source> looked = LookAtSources(gathered->sources, std::move(viruses), jobs);
  bool all = !gathered->refusedSome;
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
  if (sources.empty()) return all ? kExitSuccess : kExitFailure;

  // The library refuses such a folder silently (its trace is off): the
  // person is told why.
  if (std::optional<std::string> untrusted =
          context.machine.quarantineFolder ? UntrustedFolderReason(*context.machine.quarantineFolder) : std::nullopt) {
    console.Error(*untrusted);
    return kExitFailure;
  }
  const ResultCode init = KesletInit(0);
  if (init != KESLET_ERROR_SUCCESS) {
    console.Error(LibraryStartFailure(init));
    return kExitFailure;
  }
  const int flags = options.keepSource ? 0 : quarantine_flags::kDeleteSource;
  const std::optional<std::string> quarantineFolder =
      context.machine.quarantineFolder ? UserPath(*context.machine.quarantineFolder) : std::nullopt;
  QuarantineProgress watched;
  std::atomic<bool> failed{false}, stays{false}, atRestart{false};
  // Each line reaches standard output at once: an interruption ends the
  // program without flushing what a pipe has not taken yet.
  console.FlushEachLine();
  InterruptibleWork work(console);
  {
    ProgressBar progress(console, total, [&] { return watched.Sample(); });
    work.SetProgressBar(&progress);
    work.ForEach(sources.size(), jobs, [&](size_t i) {
      const Source& source = sources[i];
      try {
        if (source.facts && !source.facts->directory && source.facts->links > 1) {
          console.Warning(source.given + " has " + std::to_string(source.facts->links - 1) +
                          " other hard link(s): its contents stay reachable through them");
        }
        ResultCode result;
        std::optional<WideString> dataFile;
        {
          QuarantineProgress::Watch watch(watched);
          InterruptibleWork::Item item(work, watch);
          // The library's own call behind KesletCopyAndCrypt, which alone
          // tells the data file, and so the entry, that it made.
          result = QuarantineFile(source.library->c_str(), source.virus.c_str(), flags, &item);
          watch.Done(source.facts ? source.facts->size : 0);
          dataFile = watch.dataFile();
        }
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
            console.Detail(source.given + ": detection " + Quoted(Utf8(source.virus)) + ", " +
                           std::to_string(source.facts ? source.facts->size : 0) + " bytes, entry " + id);
            Report(source, dataFile, Outcome::kDone, "quarantined as " + id);
            break;
          case KESLET_ERROR_NEED_REBOOT:
            // The entry is complete; only the file's deletion waits.
            console.Out(id + "  " + source.given);
            if (std::optional<std::string> reason = obstacle()) {
              console.Error(source.given + ": the file could not be deleted and stays where it is: " + *reason +
                            "; no restart removes it (the entry " + id + " keeps its copy)");
              stays = true;
              Report(source, dataFile, Outcome::kStays, "quarantined as " + id + ", but the file stays: " + *reason);
            } else {
              console.Warning(source.given + ": the file could not be deleted now; its deletion waits for the " +
                              "next restart (keslet pending shows it)");
              atRestart = true;
              Report(source, dataFile, Outcome::kAtRestart, "quarantined as " + id + "; the file goes at the next restart");
            }
            break;
          case KESLET_ERROR_CANNOT_DELETE_SOURCE: {
            // The library took the entry back out: nothing is quarantined.
            const std::optional<std::string> reason = obstacle();
            console.Error(source.given + ": " + DescribeResult(result) + (reason ? ": " + *reason : ""));
            stays = true;
            Report(source, std::nullopt, Outcome::kStays, "not quarantined: " + ResultWords(result));
            break;
          }
          default: {
            // A data file that cannot be made in a folder on a read-only
            // mount: the cause, not the bare result.
            const bool readOnly = result == KESLET_ERROR_CANNOT_WRITE_DESTINATION && quarantineFolder &&
                                  OnReadOnlyVolume(*quarantineFolder);
            console.Error(source.given + ": " + DescribeResult(result) +
                          (readOnly ? ": the quarantine folder's file system is read-only" : ""));
            failed = true;
            Report(source, std::nullopt, Outcome::kFailed, ResultWords(result));
            break;
          }
        }
      } catch (const std::bad_alloc&) {
        console.Error(source.given + ": not enough memory to report on it");
        failed = true;
      }
    });
    const bool interrupted = work.Finish();
    work.SetProgressBar(nullptr);
    if (interrupted) {
      KesletUninit();
      return kExitInterrupted;
    }
  }
  KesletUninit();
  if (!all || failed) return kExitFailure;
  if (stays) return kExitSourceStays;
  if (atRestart) return kExitSourceAtRestart;
  return kExitSuccess;
}

}  // namespace

void AddQuarantineCommand(CommandSet& commands) {
  auto options = std::make_shared<QuarantineOptions>();
  MachineOptions& machine = commands.machine();
  CLI::App* quarantine = commands.Add(
      "quarantine", "Move files into the quarantine, one entry per file",
      "quarantine [PATH...] [--files-from FILE [-0] | --from-clamscan FILE | --from-env] [--virus NAME] "
      "[--keep-source] [--jobs N]",
      [options](Context& context) { return RunQuarantine(context, *options); }, true);
  SourceOptions& sources = options->sources;
  quarantine->add_option("PATH", sources.paths, "The files to quarantine");
  CLI::Option* filesFrom =
      quarantine
          ->add_option_function<std::string>(
              "--files-from", [options](const std::string& file) { options->sources.filesFrom = file; },
              "Also the files named in FILE, one a line (- for standard input)")
          ->type_name("FILE");
  quarantine->add_flag("-0,--null", sources.nulSeparated, "The names in --files-from end with NUL, as find -print0 writes them")
      ->needs(filesFrom);
  quarantine
      ->add_option_function<std::string>(
          "--from-clamscan", [options](const std::string& file) { options->sources.clamscan = file; },
          "The files that clamscan or clamdscan -i --no-summary report in FILE (- for standard input), each with "
          "its detection name")
      ->type_name("FILE");
  quarantine
      ->add_flag_callback(
          "--from-env",
          [options, &machine] {
            options->sources.fromEnvironment = true;
            machine.systemWhenRoot = true;
          },
          "The file and detection name of clamd's VirusEvent (CLAM_VIRUSEVENT_FILENAME, an absolute path, and "
          "CLAM_VIRUSEVENT_VIRUSNAME); as root, in the machine's quarantine unless --prefix or KESLET_PREFIX say "
          "otherwise")
      ->excludes(filesFrom);
  quarantine->add_option("--virus", sources.virus,
                         "The detection name to record for files whose input names none (an entry holds 49 "
                         "characters: a longer name is cut, with a warning)")
      ->type_name("NAME");
  quarantine->add_flag("--keep-source", options->keepSource,
                       "Leave the files where they are (only their attributes are cleared)");
  quarantine->add_option("--jobs", options->jobs, "Files quarantined at once (default: the cores, at most 16)")
      ->check(CLI::Range(1u, kMaxJobs).description(""))
      ->type_name("N");
}

}  // namespace keslet::cli
