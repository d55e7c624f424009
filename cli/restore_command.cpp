// keslet restore: one file of an entry brought back, after the entry's name
// and directory were checked and the target shown.
#include <filesystem>

#include "cli/commands.h"
#include "cli/entry_events.h"
#include "cli/entry_name_check.h"
#include "cli/entry_text.h"
#include "cli/folder_access.h"
#include "cli/library_start.h"
#include "cli/literal_folder.h"
#include "cli/metadata_losses.h"
#include "cli/missing_folders.h"
#include "cli/native_path.h"
#include "cli/progress_bar.h"
#include "cli/quarantine_folder.h"
#include "cli/quoted_text.h"
#include "cli/result_words.h"

namespace keslet::cli {
namespace {

// The record that FILE names: its name, its original path as shown, or its
// Windows path; with no FILE, the entry's only record.
const OriginalFileRecord* ChooseRecord(const QuarantineEntry& entry,
                                       const std::optional<std::string>& file, std::string& error) {
  const auto& records = entry.files();
  if (!file) {
    if (records.size() == 1) return &records.front();
    error = "the entry holds " + std::to_string(records.size()) + " files; name one of:";
    for (const OriginalFileRecord& record : records) error += " " + QuotedPath(OriginalPath(record));
    return nullptr;
  }
  const OriginalFileRecord* chosen = nullptr;
  for (const OriginalFileRecord& record : records) {
    const WideString path = OriginalPath(record);
    if (*file == Utf8OfNullable(record.name) || *file == DisplayPath(path) || *file == Utf8(path)) {
      if (chosen != nullptr) {
        error = Quoted(*file) + " names more than one file of the entry; give its original path";
        return nullptr;
      }
      chosen = &record;
    }
  }
  if (chosen == nullptr) error = "the entry holds no file " + Quoted(*file);
  return chosen;
}

struct RestoreOptions {
  std::string entry;
  std::optional<std::string> file;
  std::optional<std::string> to;
  bool overwrite = false;
  bool keepEntry = false;
  bool parents = false;
  bool dataOnly = false;     // metadata the target cannot keep is left out (cli/metadata_losses.h)
  bool removeEntry = false;  // with dataOnly: the entry goes even when metadata was left out
};

int RunRestore(Context& context, const RestoreOptions& options) {
  Console& console = context.console;
  std::optional<LoadedEntry> named = LoadNamedEntry(context, options.entry);
  if (!named) return kExitFailure;
  LoadedEntry loaded = std::move(*named);
  std::string error;
  if (!loaded.entry || !loaded.files.dataFile) {
    console.Error(Quoted(loaded.files.id) + ": " + loaded.problem);
    return kExitFailure;
  }
  const OriginalFileRecord* record = ChooseRecord(*loaded.entry, options.file, error);
  if (record == nullptr) {
    console.Error(Quoted(loaded.files.id) + ": " + error);
    return kExitFailure;
  }
  const WideString name = record->name.value_or(WideString());
  const WideString directory = record->path.value_or(WideString());
  if (std::optional<std::string> unsafe = UnsafeFileName(name)) {
    console.Error(Quoted(loaded.files.id) + ": refusing to restore " + Quoted(Utf8(name)) + ": " + *unsafe);
    return kExitFailure;
  }
  // The folder goes to the library in the literal form, so that the name is
  // joined as it is: "report.pdf." lands on "report.pdf.", not on
  // "report.pdf", and "..." is a file, not the folder.
  std::optional<WideString> destination;
  if (options.to) {
    std::optional<WideString> folder = LibraryPath(*options.to);
    destination = folder ? LiteralFolder(*folder) : std::nullopt;
    if (!destination) {
      console.Error(Quoted(*options.to) + ": the library has no name for this folder");
      return kExitFailure;
    }
  } else if (std::optional<std::string> unsafe = UnsafeDirectory(directory)) {
    console.Error(Quoted(loaded.files.id) + ": refusing to restore into " + Quoted(Utf8(directory)) + ": " + *unsafe +
                  " (--to chooses another folder)");
    return kExitFailure;
  } else {
    destination = LiteralFolder(directory);
    // A folder this machine has no name for (a drive not configured any
    // more) is left to the library, which says what is wrong; only a name
    // that the plain form would change must not go that way.
    if (!destination && NeedsLiteralFolder(name)) {
      console.Error(Quoted(loaded.files.id) + ": " + Quoted(Utf8(directory)) +
                    " names no folder of this machine, so " + Quoted(Utf8(name)) +
                    " cannot be restored there exactly (--to chooses another folder)");
      return kExitFailure;
    }
  }
  const WideString target = destination.value_or(directory) + name;
  const WideString folder = destination.value_or(directory);
  if (!FolderExists(folder)) {
    WideStringView named = folder;
    if (named.size() > 3 && named.back() == TEXT('\\')) named.remove_suffix(1);
    if (!options.parents) {
      console.Error(Quoted(loaded.files.id) + ": the folder " + QuotedPath(named) +
                    " does not exist (--parents makes it, --to chooses another)");
      return kExitFailure;
    }
    if (std::optional<std::string> error = MakeMissingFolders(folder)) {
      console.Error(Quoted(loaded.files.id) + ": " + *error);
      return kExitFailure;
    }
    console.Detail("made the folder " + QuotedPath(named));
  }
  if (console.verbosity() != Verbosity::kQuiet) {
    console.Out("restoring " + Quoted(loaded.files.id) + " to " + QuotedPath(target));
  }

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
  // The event's facts (the data's SHA-256 among them) are read before the
  // restore takes the entry away.
  std::optional<EntryEvent> event = PrepareEntryEvent(EventKind::kRestore, loaded);
  auto report = [&](const std::string& result, const std::string& words) {
    SendEntryEvent(event, result, "keslet restore " + Quoted(loaded.files.id) + " to " + QuotedPath(target) + ": " + words);
  };
  const std::optional<std::filesystem::path> watchedTarget = FileSystemPath(target);
  ResultCode result;
  MetadataAwareRestore restore(options.dataOnly, options.removeEntry);
  {
    ProgressBar progress(console, static_cast<uint64_t>(std::max<LONGLONG>(loaded.entry->size, 0)), [&] {
      std::error_code code;
      const uintmax_t size = watchedTarget ? std::filesystem::file_size(*watchedTarget, code) : 0;
      return code ? uint64_t{0} : static_cast<uint64_t>(size);
    });
    result = restore.Run(loaded.files.descriptor->c_str(), name.c_str(), directory.c_str(),
                         destination ? destination->c_str() : nullptr, options.keepEntry, options.overwrite);
  }
  KesletUninit();
  const int status = restore.Report(console, QuotedPath(target), Quoted(loaded.files.id), result);
  if (result != KESLET_ERROR_SUCCESS) {
    report("failed", ResultWords(result));
  } else {
    report("done", status == kExitMetadataLost ? "restored without some of its metadata" : "restored");
  }
  return status;
}

}  // namespace

void AddRestoreCommand(CommandSet& commands) {
  auto options = std::make_shared<RestoreOptions>();
  auto file = std::make_shared<std::string>();
  auto to = std::make_shared<std::string>();
  CLI::App* restore = commands.Add(
      "restore", "Bring a file back from the quarantine",
      "restore ENTRY [FILE] [--to DIR] [--parents] [--overwrite] [--keep-entry] [--data-only [--remove-entry]]",
      [options, file, to](Context& context) { return RunRestore(context, *options); });
  restore->add_option("ENTRY", options->entry, "The entry")->required();
  restore->add_option("FILE", *file, "Which of the entry's files, by name or original path (needed when it has several)")
      ->each([options](const std::string& value) { options->file = value; });
  restore->add_option("--to", *to, "Restore into this folder instead")
      ->type_name("DIR")
      ->each([options](const std::string& value) { options->to = value; });
  restore->add_flag("--parents", options->parents, "Make the folder and the folders above it where they are missing");
  restore->add_flag("--overwrite", options->overwrite, "Replace a file that is in the way");
  CLI::Option* keepEntry = restore->add_flag("--keep-entry", options->keepEntry, "Leave the entry in the quarantine");
  CLI::Option* dataOnly = restore->add_flag(
      "--data-only", options->dataOnly,
      "Where the target's file system cannot keep the owner, mode, access list or attributes (FAT, exFAT), "
      "restore the data and times without them, naming each (exit status 5); the entry stays");
  restore->add_flag("--remove-entry", options->removeEntry,
                    "With --data-only: take the entry out even when metadata was left out")
      ->needs(dataOnly)
      ->excludes(keepEntry);
}

}  // namespace keslet::cli
