// keslet restore's side of a restore onto a file system that cannot keep
// everything a file had (a USB stick's FAT or exFAT, NTFS without
// permissions): the library's restore with an observer, a warning for each
// piece of metadata left out, an error that names what could not be kept or
// why the target could not be written (a read-only file system), and the
// exit status.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/console.h"
#include "operations/restore.h"

namespace keslet::cli {

class MetadataAwareRestore final : private RestoreObserver {
 public:
  // `dataOnly` and `removeEntry` as `keslet restore` got them.
  MetadataAwareRestore(bool dataOnly, bool removeEntry) : m_dataOnly(dataOnly), m_removeEntry(removeEntry) {}

  // The library's restore of one file, as KesletDecryptAndRestore would
  // make it, with the choices above.
  ResultCode Run(const WCHAR* descriptor, const WCHAR* name, const WCHAR* directory, const WCHAR* destination,
                 bool keepEntry, bool overwrite);

  // Says how the restore of `target` (quoted for the console) went and
  // returns the exit status: kExitSuccess, kExitFailure, or
  // kExitMetadataLost when the data is back without some of its metadata.
  // `entryId` is the entry's id, quoted.
  int Report(Console& console, const std::string& target, const std::string& entryId, ResultCode result) const;

 private:
  void MetadataNotKept(const MetadataLoss& loss) noexcept override;
  void TargetFailed(DWORD error) noexcept override;

  bool m_dataOnly;
  bool m_removeEntry;
  bool m_keepEntry = false;
  // "owner nobody (65534), ...: the file system cannot give the owner", in
  // the order the records came.
  std::vector<std::string> m_leftOut;
  std::vector<std::string> m_refused;
  DWORD m_targetError = ERROR_SUCCESS;
};

// What one record of metadata held, in words: the security record's fields,
// the extended attributes' names, an alternate stream's name (on Linux the
// user.* attribute it stands for). Throws std::bad_alloc when memory is
// short.
std::string DescribeLostRecord(const MetadataLoss& loss);

// Why the file system refused it: "the file system cannot give the owner".
std::string RefusalWords(DWORD error);

// The pieces that differ per target (metadata_words_posix.cpp,
// metadata_words_windows.cpp): the names an EA record holds
// ("extended attributes trusted.a, security.b"), and what an alternate
// stream is ("extended attribute user.a", "alternate stream :a:$DATA").
std::string DescribeExtendedAttributes(std::span<const BYTE> record);
std::string DescribeAlternateStream(WideStringView streamName);

}  // namespace keslet::cli
