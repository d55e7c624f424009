// keslet verify: every data file read and both digest lists recomputed, then
// compared with the entry's descriptor. Nothing is written.
#include <algorithm>
#include <atomic>
#include <filesystem>

#include "cli/commands.h"
#include "cli/data_file_check.h"
#include "cli/entry_text.h"
#include "cli/folder_access.h"
#include "cli/native_path.h"
#include "cli/parallel.h"
#include "cli/progress_bar.h"
#include "cli/quarantine_folder.h"
#include "cli/quoted_text.h"
#include "operations/restore_target.h"

namespace keslet::cli {
namespace {

struct Verdict {
  std::vector<std::string> problems;  // empty: the entry is sound
};

// Used only for the progress total, so a missing file or a failed query counts as 0 instead of
// stopping the command. On an error file_size returns the largest value, which must not reach the
// sum.
uint64_t DataFileSize(const EntryFiles& files) {
  if (!files.dataFile) return 0;
  std::optional<std::filesystem::path> path = FileSystemPath(*files.dataFile);
  std::error_code code;
  const uintmax_t size = path ? std::filesystem::file_size(*path, code) : 0;
  return code ? 0 : size;
}

// What a restore of the entry that did not finish left in a directory the
// entry records: its temporary file, which never held the target's name,
// and the file it was to replace, set aside under a name of its own.
// (A restore into another folder leaves them there: docs/recovery.md.)
void FindUnfinishedRestores(const LoadedEntry& loaded, std::vector<std::string>& problems) {
  const WideString id(loaded.files.id.begin(), loaded.files.id.end());  // ids are ASCII
  std::vector<WideString> looked;
  for (const OriginalFileRecord& record : loaded.entry->files()) {
    if (!record.path) continue;
    const WideString& directory = *record.path;
    if (std::find(looked.begin(), looked.end(), directory) != looked.end()) continue;
    looked.push_back(directory);
    std::optional<std::filesystem::path> native = FileSystemPath(directory);
    if (!native) continue;
    std::error_code code;
    for (std::filesystem::directory_iterator it(*native, code), end; !code && it != end; it.increment(code)) {
      std::optional<WideString> name = LibraryPathOf(it->path());
      if (!name) continue;
      const size_t slash = name->find_last_of(WCHAR('\\'));
      const WideStringView base = WideStringView(*name).substr(slash == WideString::npos ? 0 : slash + 1);
      if (IsRestoreTemporaryName(base, id)) {
        problems.push_back("an unfinished restore left " + QuotedPath(*name));
      } else if (IsReplacedFileName(base, id)) {
        problems.push_back("an unfinished restore set the file it replaces aside as " + QuotedPath(*name));
      }
    }
  }
}

Verdict Check(EntryFiles files, std::atomic<uint64_t>& done) {
  Verdict verdict;
  LoadedEntry loaded = LoadEntry(std::move(files));
  if (!loaded.entry || !loaded.files.dataFile) {
    verdict.problems.push_back(loaded.problem);
    return verdict;
  }
  uint64_t counted = 0;
  DataFileReading reading = ReadDataFile(*loaded.files.dataFile, ReadMode::kDigests, [&](uint64_t now) {
    done += now - counted;
    counted = now;
  });
  verdict.problems = CompareWithEntry(*loaded.entry, reading);
  if (loaded.entry->FileCount() == 0) verdict.problems.push_back("the descriptor holds no file");
  FindUnfinishedRestores(loaded, verdict.problems);
  for (const Leftover& leftover : loaded.files.leftovers) {
    verdict.problems.push_back(
        std::string(leftover.kind == LeftoverKind::kRemoval ? "an unfinished removal" : "an unfinished write") +
        " left " + QuotedPath(leftover.path) + " beside it");
  }
  return verdict;
}

struct VerifyOptions {
  std::vector<std::string> entries;  // empty: every entry
  unsigned jobs = 0;
  bool json = false;
};

// The entries that `names` choose, each once; nullopt after an unknown name
// was reported.
std::optional<std::vector<EntryFiles>> Choose(Context& context, std::vector<EntryFiles> scanned,
                                              const std::vector<std::string>& names) {
  if (names.empty()) return scanned;
  std::vector<EntryFiles> chosen;
  bool named = true;
  std::vector<bool> taken(scanned.size(), false);
  for (const std::string& name : names) {
    std::string error;
    std::optional<size_t> found = FindEntry(scanned, name, error);
    if (!found) {
      context.console.Error(error);
      named = false;
    } else if (!taken[*found]) {
      taken[*found] = true;
      chosen.push_back(scanned[*found]);
    }
  }
  if (!named) return std::nullopt;
  return chosen;
}

void PrintText(Console& console, const std::vector<EntryFiles>& chosen, const std::vector<Verdict>& verdicts) {
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (verdicts[i].problems.empty()) {
      console.Out(Quoted(chosen[i].id) + "  " + console.Good("ok"));
      continue;
    }
    console.Out(Quoted(chosen[i].id) + "  " + console.Bad("DAMAGED"));
    for (const std::string& problem : verdicts[i].problems) console.Out("    " + problem);
  }
}

// The same conventions as list --json: an array, one object per entry.
void PrintJson(Console& console, const std::vector<EntryFiles>& chosen, const std::vector<Verdict>& verdicts) {
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < chosen.size(); ++i) {
    nlohmann::json item;
    SetText(item, "id", chosen[i].id);
    item["state"] = verdicts[i].problems.empty() ? "ok" : "damaged";
    item["problems"] = verdicts[i].problems;
    list.push_back(std::move(item));
  }
  console.Out(JsonText(list));
}

int RunVerify(Context& context, const VerifyOptions& options) {
  Console& console = context.console;
  std::optional<std::vector<EntryFiles>> scanned = ScanFolder(context);
  if (!scanned) return kExitFailure;
  std::optional<std::vector<EntryFiles>> named = Choose(context, std::move(*scanned), options.entries);
  if (!named) return kExitFailure;
  const std::vector<EntryFiles>& chosen = *named;

  uint64_t total = 0;
  for (const EntryFiles& files : chosen) total += DataFileSize(files);
  std::atomic<uint64_t> done{0};
  std::vector<Verdict> verdicts(chosen.size());
  {
    ProgressBar progress(console, total, [&] { return done.load(); });
    ForEachInParallel(chosen.size(), options.jobs != 0 ? options.jobs : DefaultJobs(), [&](size_t i) {
      try {
        verdicts[i] = Check(chosen[i], done);
      } catch (const std::bad_alloc&) {
        verdicts[i].problems = {"not enough memory to check the entry"};
      }
    });
  }
  if (options.json) {
    PrintJson(console, chosen, verdicts);
  } else {
    PrintText(console, chosen, verdicts);
  }
  const size_t damaged = static_cast<size_t>(
      std::count_if(verdicts.begin(), verdicts.end(), [](const Verdict& v) { return !v.problems.empty(); }));
  if (damaged > 0) {
    console.Error(std::to_string(damaged) + " of " + std::to_string(chosen.size()) +
                  (chosen.size() == 1 ? " entry is" : " entries are") + " damaged or unfinished");
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace

void AddVerifyCommand(CommandSet& commands) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* verify = commands.Add(
      "verify", "Read data files and check their digests against the entries, changing nothing",
      "verify [ENTRY...] [--json] [--jobs N]", [options](Context& context) { return RunVerify(context, *options); });
  verify->add_option("ENTRY", options->entries, "The entries (default: all)");
  verify->add_flag("--json", options->json, "Write JSON: an array with each entry's id, state and problems");
  verify->add_option("--jobs", options->jobs, "Entries read at once (default: the cores, at most 16)")
      ->check(CLI::Range(1u, kMaxJobs).description(""))
      ->type_name("N");
}

}  // namespace keslet::cli
