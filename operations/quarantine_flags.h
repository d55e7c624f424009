// The bits of KesletCopyAndCrypt's nFlags; no other bit is examined.
#pragma once

namespace keslet::quarantine_flags {

inline constexpr int kDeleteSource = 0x1;  // delete the source once the entry is written
inline constexpr int kEntryFlagsTwo = 0x40;  // record dflags 2 instead of 4

}  // namespace keslet::quarantine_flags
