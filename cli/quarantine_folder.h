// The quarantine folder as the program sees it: every file in it, grouped by
// entry. An entry is its data file "ID.zrq" and its descriptor "ID.xml"; ID
// is what a person names the entry by. Files that interrupted writes leave
// behind (a data file without its descriptor, a descriptor's temporary
// replacement, a descriptor set aside by a removal) and files that belong to
// no entry are kept in the scan, so that nothing in the folder is hidden from
// the person.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "store/quarantine_entry.h"

namespace keslet::cli {

// The name a descriptor has while `delete` removes its entry (RemoveEntry):
// moved aside first, so that a data file that cannot be deleted leaves the
// entry as it was.
inline constexpr WCHAR kRemovalSuffix[] = TEXT(".deleting");

enum class LeftoverKind {
  // "ID.xml.saving-XXXXXXXX": a descriptor that the library was writing
  // (store/descriptor_format.h); beside a whole descriptor, the entry is the
  // old one.
  kDescriptorReplacement,
  // "ID.xml.deleting": a removal of the entry that did not finish.
  kRemoval,
};

struct Leftover {
  WideString path;  // the library's path
  LeftoverKind kind;
};

struct EntryFiles {
  std::string id;  // UTF-8
  std::optional<WideString> dataFile;    // library paths of the files present
  std::optional<WideString> descriptor;
  // Files named after the entry that are neither of the two: left by a write
  // or a removal that did not finish.
  std::vector<Leftover> leftovers;
  // A file in the folder that belongs to no entry (its name is the id), and
  // its path where the library has a name for it.
  bool stranger = false;
  std::optional<WideString> strangerPath;
};

// Why the library would not trust `folder` (someone else could change it, or
// a folder on the way to it), in words; nullopt when it would, or when it
// cannot be looked at or is not there yet (KesletInit then judges it, and
// cli/library_start.h says why it refused).
std::optional<std::string> UntrustedFolderReason(const WideString& folder);

// All entries of `folder`, ordered by id (numbers in ids compare as numbers).
// nullopt, with `error` set, when the folder cannot be listed.
std::optional<std::vector<EntryFiles>> ScanQuarantineFolder(const WideString& folder,
                                                            std::string& error);

// What a descriptor path is for a data file of the folder, and the reverse:
// the text after the last "." replaced, as the library finds one from the
// other.
WideString DescriptorPathOf(const WideString& dataFile);
WideString DataFilePathOf(const WideString& descriptor);

// The id of the entry whose data file is at `dataFile`: its base name.
std::string EntryIdOfDataFile(const WideString& dataFile);

struct LoadedEntry {
  EntryFiles files;
  // The descriptor's contents; null when it is missing or cannot be read.
  std::unique_ptr<QuarantineEntry> entry;
  // Empty for a complete entry, else what is wrong, in words.
  std::string problem;
};

// Reads the entry's descriptor. Never fails: what cannot be read is described
// in `problem`.
LoadedEntry LoadEntry(EntryFiles files);

// The entry that `name` names: its id, the file name of its data file or
// descriptor, or a prefix of exactly one id. nullopt with `error` set (for an
// ambiguous prefix, the candidates) otherwise.
std::optional<size_t> FindEntry(const std::vector<EntryFiles>& entries, const std::string& name,
                                std::string& error);

// The latest quarantine time of the entry's files; nullopt without records.
std::optional<int64_t> LatestQuarantineTime(const QuarantineEntry& entry);

}  // namespace keslet::cli
