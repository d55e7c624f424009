#include "cli/quarantine_folder.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "cli/entry_text.h"
#include "cli/native_path.h"
#include "cli/parallel.h"
#include "cli/quoted_text.h"
#include "store/descriptor_format.h"
#include "store/trusted_file.h"
#include "store/utf8_text.h"

namespace keslet::cli {
namespace {

constexpr std::string_view kDataFileExtension = ".zrq";
constexpr std::string_view kDescriptorExtension = ".xml";

// "ZRQF_9_10" after "ZRQF_9_9": runs of digits compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitA = a[i] >= '0' && a[i] <= '9';
    const bool digitB = b[j] >= '0' && b[j] <= '9';
    if (digitA && digitB) {
      size_t endA = i, endB = j;
      while (endA < a.size() && a[endA] >= '0' && a[endA] <= '9') ++endA;
      while (endB < b.size() && b[endB] >= '0' && b[endB] <= '9') ++endB;
      // Leading zeros are skipped, but the last digit stays, so "000" compares as "0". Of the
      // stripped runs the longer is the larger number, and equal lengths compare as text; no run
      // is converted to an integer, so a long one cannot overflow. "007" against "12" becomes "7"
      // against "12", and 1 digit is less than 2.
      size_t startA = i, startB = j;
      while (startA + 1 < endA && a[startA] == '0') ++startA;
      while (startB + 1 < endB && b[startB] == '0') ++startB;
      if (endA - startA != endB - startB) return endA - startA < endB - startB;
      const int order = a.compare(startA, endA - startA, b, startB, endB - startB);
      if (order != 0) return order < 0;
      i = endA;
      j = endB;
    } else {
      // Compared as unsigned bytes, so that the non-ASCII bytes of UTF-8 sort after ASCII whether
      // or not char is signed.
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  // One of the two is used up here: a name that is the beginning of another comes first. "a01" and
  // "a1" are both used up and count as equal.
  return a.size() - i < b.size() - j;
}

// The text must be longer than the ending, so a file named just ".zrq" does not match and cannot
// give an entry with an empty id.
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}

// The ASCII text of a wide literal of the stored formats.
std::string Ascii(const WCHAR* text) {
  std::string ascii;
  for (; *text != 0; ++text) ascii += static_cast<char>(*text);
  return ascii;
}

bool IsTemporaryTag(std::string_view tag) {
  return tag.size() == descriptor_format::kTemporaryTagDigits &&
         tag.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

// The entry that a leftover of an unfinished write belongs to, and what kind
// it is. The library writes a descriptor under a temporary name beside it
// ("ID.xml.saving-0000A3F1", store/descriptor_format.h) and renames it into
// place; the program's removal moves a descriptor aside ("ID.xml.deleting")
// before it deletes the data file. Any other name is no leftover.
std::optional<std::string> LeftoverOwner(std::string_view name, LeftoverKind& kind) {
  static const std::string kReplacement = std::string(kDescriptorExtension) +
                                          Ascii(descriptor_format::kTemporaryMarker);
  static const std::string kRemoval = std::string(kDescriptorExtension) + Ascii(kRemovalSuffix);
  // The length test leaves at least one character for the id and keeps the subtractions below from
  // wrapping. In "ID.xml.saving-0000A3F1", 22 characters, the tag starts at 14 and the 12
  // characters of ".xml.saving-" at 2, which leaves "ID".
  if (name.size() > kReplacement.size() + descriptor_format::kTemporaryTagDigits) {
    const size_t tag = name.size() - descriptor_format::kTemporaryTagDigits;
    const size_t marker = tag - kReplacement.size();
    if (IsTemporaryTag(name.substr(tag)) && name.substr(marker, kReplacement.size()) == kReplacement) {
      kind = LeftoverKind::kDescriptorReplacement;
      return std::string(name.substr(0, marker));
    }
  }
  if (EndsWith(name, kRemoval)) {
    kind = LeftoverKind::kRemoval;
    return std::string(name.substr(0, name.size() - kRemoval.size()));
  }
  return std::nullopt;
}

WideString ReplaceExtension(const WideString& path, WideStringView extension) {
  const size_t dot = path.find_last_of(TEXT('.'));
  const size_t separator = path.find_last_of(TEXT('\\'));
  // A dot before the last separator belongs to a folder's name, so the extension is appended:
  // "C:\q.d\ID" becomes "C:\q.d\ID.xml".
  if (dot == WideString::npos || (separator != WideString::npos && dot < separator)) {
    return path + WideString(extension);
  }
  return path.substr(0, dot) + WideString(extension);
}

}  // namespace

WideString DescriptorPathOf(const WideString& dataFile) {
  return ReplaceExtension(dataFile, TEXT(".xml"));
}

WideString DataFilePathOf(const WideString& descriptor) {
  return ReplaceExtension(descriptor, TEXT(".zrq"));
}

std::string EntryIdOfDataFile(const WideString& dataFile) {
  const size_t separator = dataFile.find_last_of(TEXT('\\'));
  WideString name = separator == WideString::npos ? dataFile : dataFile.substr(separator + 1);
  const size_t dot = name.find_last_of(TEXT('.'));
  // A dot at the very start is not taken for an extension, since cutting there would leave an
  // empty id.
  if (dot != WideString::npos && dot > 0) name.resize(dot);
  return WideToUtf8(name).value_or("?");
}

std::optional<std::string> UntrustedFolderReason(const WideString& folder) {
  // A folder that is not there yet is KesletInit's to judge, which makes it
  // only where its place counts (and the command then says why not).
  const TrustVerdict trust = CheckTrustedFolder(folder.c_str());
  if (trust || trust.problem == TrustVerdict::Problem::kCannotOpen) return std::nullopt;
  std::string reason = "the quarantine folder is not trusted: " + QuotedPath(trust.where) + " " + Utf8(trust.reason);
  // A file system without permissions (exFAT, NTFS) lets everyone change
  // everything: the person may take such a folder on purpose.
  if (trust.problem != TrustVerdict::Problem::kLink) reason += WithoutControls(Utf8(UncheckedFolderHint()));
  return reason;
}

std::optional<std::vector<EntryFiles>> ScanQuarantineFolder(const WideString& folder,
                                                            std::string& error) {
  std::optional<std::filesystem::path> directory = FileSystemPath(folder);
  if (!directory) {
    error = "the quarantine folder " + Quoted(Utf8(folder)) +
            " names no folder of this machine";
    return std::nullopt;
  }
  // What a folder that someone else could change holds is theirs to choose,
  // names and descriptors alike: the library refuses it, and so does this.
  if (std::optional<std::string> untrusted = UntrustedFolderReason(folder)) {
    error = *untrusted;
    return std::nullopt;
  }
  // The files of each entry as this machine names them; mapped to the
  // library's names afterwards, the data file through its descriptor's name
  // as the library finds it, which saves a mapping per entry.
  struct NativeFiles {
    std::optional<std::filesystem::path> descriptor, dataFile, stranger;
    std::vector<std::pair<std::filesystem::path, LeftoverKind>> leftovers;
  };
  std::map<std::string, NativeFiles> byId;
  std::error_code code;
  std::filesystem::directory_iterator it(*directory, code);
  if (code) {
    error = "cannot list the quarantine folder " + QuotedPath(folder) + ": " + code.message();
    return std::nullopt;
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(code)) {
    const std::filesystem::path& path = it->path();
    const std::u8string utf8 = path.filename().u8string();
    const std::string name(utf8.begin(), utf8.end());
    LeftoverKind kind{};
    if (EndsWith(name, kDataFileExtension) || EndsWith(name, kDescriptorExtension)) {
      NativeFiles& files = byId[name.substr(0, name.size() - kDataFileExtension.size())];
      (EndsWith(name, kDataFileExtension) ? files.dataFile : files.descriptor) = path;
    } else if (std::optional<std::string> owner = LeftoverOwner(name, kind); owner && !owner->empty()) {
      byId[*owner].leftovers.emplace_back(path, kind);
    } else {
      byId[name].stranger = path;
    }
  }
  // Each mapping reads the drive table: spread over the cores, a folder of
  // thousands of entries is mapped in a fraction of the time.
  std::vector<std::pair<const std::string*, const NativeFiles*>> found;
  found.reserve(byId.size());
  for (const auto& [id, native] : byId) found.emplace_back(&id, &native);
  std::vector<EntryFiles> entries(found.size());
  ForEachInParallel(found.size(), DefaultJobs(), [&](size_t i) {
    const NativeFiles& native = *found[i].second;
    EntryFiles& files = entries[i];
    files.id = *found[i].first;
    files.stranger = native.stranger.has_value();
    // A name without a Windows form cannot be opened by the library; the
    // file is still shown, as a file of no entry.
    auto map = [&](const std::filesystem::path& path) {
      std::optional<WideString> library = LibraryPathOf(path);
      if (!library) files.stranger = true;
      return library;
    };
    try {
      if (native.descriptor) {
        files.descriptor = map(*native.descriptor);
        if (files.descriptor && native.dataFile) files.dataFile = DataFilePathOf(*files.descriptor);
      }
      if (native.dataFile && !files.dataFile) files.dataFile = map(*native.dataFile);
      if (native.stranger) files.strangerPath = map(*native.stranger);
      for (const auto& [leftover, kind] : native.leftovers) {
        if (std::optional<WideString> library = map(leftover)) files.leftovers.push_back({*library, kind});
      }
    } catch (const std::bad_alloc&) {
      files.stranger = true;  // shown, if not opened
    }
  });
  if (code) {
    error = "cannot list the quarantine folder " + QuotedPath(folder) + ": " + code.message();
    return std::nullopt;
  }
  std::sort(entries.begin(), entries.end(),
            [](const EntryFiles& a, const EntryFiles& b) { return NaturalLess(a.id, b.id); });
  return entries;
}

LoadedEntry LoadEntry(EntryFiles files) {
  LoadedEntry loaded;
  loaded.files = std::move(files);
  const EntryFiles& f = loaded.files;
  if (f.stranger) {
    loaded.problem = "a file that belongs to no entry";
    return loaded;
  }
  if (!f.descriptor) {
    const bool removal = std::any_of(f.leftovers.begin(), f.leftovers.end(), [](const Leftover& leftover) {
      return leftover.kind == LeftoverKind::kRemoval;
    });
    loaded.problem = removal     ? "a removal that did not finish (keslet delete finishes it)"
                     : f.dataFile ? "a data file without its descriptor (an interrupted quarantine?)"
                                  : "only unfinished files of an entry";
    return loaded;
  }
  auto entry = std::make_unique<QuarantineEntry>();
  TrustVerdict trust;
  if (!entry->LoadDescriptor(f.descriptor->c_str(), &trust)) {
    loaded.problem = !trust && trust.problem != TrustVerdict::Problem::kCannotOpen
                         ? "the descriptor is not trusted: " + QuotedPath(trust.where) + " " + Utf8(trust.reason)
                         : "the descriptor cannot be read: it is damaged or not an entry descriptor";
    return loaded;
  }
  loaded.entry = std::move(entry);
  if (!f.dataFile) {
    loaded.problem = "the data file is missing";
  } else if (loaded.entry->FileCount() == 0) {
    loaded.problem = "the descriptor holds no file";
  } else if (!f.leftovers.empty()) {
    loaded.problem = "an unfinished write left files beside it";
  }
  return loaded;
}

std::optional<size_t> FindEntry(const std::vector<EntryFiles>& entries, const std::string& name,
                                std::string& error) {
  std::string id = name;
  if (EndsWith(id, kDataFileExtension) || EndsWith(id, kDescriptorExtension)) {
    id.resize(id.size() - kDataFileExtension.size());
  }
  std::vector<size_t> candidates;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].id == id) return i;
    if (!id.empty() && entries[i].id.compare(0, id.size(), id) == 0) candidates.push_back(i);
  }
  if (candidates.size() == 1) return candidates.front();
  if (candidates.empty()) {
    error = "no entry is named " + Quoted(name) + " (keslet list shows them)";
    return std::nullopt;
  }
  error = Quoted(name) + " names " + std::to_string(candidates.size()) + " entries:";
  for (size_t i : candidates) error += " " + Quoted(entries[i].id);
  return std::nullopt;
}

std::optional<int64_t> LatestQuarantineTime(const QuarantineEntry& entry) {
  std::optional<int64_t> latest;
  for (const OriginalFileRecord& record : entry.files()) {
    // The first record is taken whatever its time, so zero or negative times count too. Purge
    // compares the latest time with its cutoff, so one recent file keeps the whole entry.
    if (!latest || record.dtime > *latest) latest = record.dtime;
  }
  return latest;
}

}  // namespace keslet::cli
