// The quarantine of one file, behind KesletCopyAndCrypt.
#pragma once

#include "keslet.h"

namespace keslet {

// Moves the file at `filePath` into the quarantine folder: a data file with
// its data streams scrambled and a descriptor beside it, then the source's
// attributes cleared and, with quarantine_flags::kDeleteSource, the source
// deleted or scheduled for deletion at the next restart. Every failure leaves
// no file of the entry behind. Throws nothing.
ResultCode QuarantineFile(const WCHAR* filePath, const WCHAR* virusName, int flags) noexcept;

}  // namespace keslet
