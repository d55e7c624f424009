// The quarantine of one file, behind KesletCopyAndCrypt.
#pragma once

#include "keslet.h"
#include "platform/owners.h"

namespace keslet {

// What a caller inside the library's own archives (the command-line program)
// may learn of a quarantine that the export does not tell: the data file of
// the entry it makes, as soon as that file exists. Its base name is the
// entry's; a quarantine that then fails deletes it again. Called on the
// quarantining thread; must not throw.
class QuarantineObserver {
 public:
  virtual void DataFileCreated(const WideString& path) noexcept = 0;

 protected:
  ~QuarantineObserver() = default;
};

// Moves the file at `filePath` into the quarantine folder: a data file with
// its data streams scrambled and a descriptor beside it, then the source's
// attributes cleared and, with quarantine_flags::kDeleteSource, the source
// deleted or scheduled for deletion at the next restart. Every failure leaves
// no file of the entry behind. Throws nothing.
// `observer`, when given, is told the data file's path.
ResultCode QuarantineFile(const WCHAR* filePath, const WCHAR* virusName, int flags,
                          QuarantineObserver* observer = nullptr) noexcept;

}  // namespace keslet
