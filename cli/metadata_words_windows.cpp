// What an EA record and an alternate stream are on Windows: NTFS's extended
// attributes, and a named data stream.
#include "cli/entry_text.h"
#include "cli/metadata_losses.h"
#include "cli/quoted_text.h"

namespace keslet::cli {

std::string DescribeExtendedAttributes(std::span<const BYTE>) { return "the extended attributes"; }

std::string DescribeAlternateStream(WideStringView streamName) {
  return "alternate stream " + Quoted(Utf8(streamName));
}

}  // namespace keslet::cli
