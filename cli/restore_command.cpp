// keslet restore: one file of an entry brought back, after the entry's name
// and directory were checked and the target shown.
#include <filesystem>

#include "cli/library_start.h"
#include "cli/commands.h"
#include "cli/entry_name_check.h"
#include "cli/entry_text.h"
#include "cli/folder_access.h"
#include "cli/literal_folder.h"
#include "cli/metadata_losses.h"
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

}  // namespace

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
  console.Out("restoring " + Quoted(loaded.files.id) + " to " + QuotedPath(target));

  const ResultCode init = KesletInit(0);
  if (init != KESLET_ERROR_SUCCESS) {
    console.Error(LibraryStartFailure(init));
    return kExitFailure;
  }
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
  return restore.Report(console, QuotedPath(target), Quoted(loaded.files.id), result);
}

}  // namespace keslet::cli
