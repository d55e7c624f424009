// What an EA record and an alternate stream are on Linux: the stand-in's
// record of security.* and trusted.* attributes, and a user.* attribute.
#include "cli/entry_text.h"
#include "cli/metadata_losses.h"
#include "cli/quoted_text.h"
#include "platform/posix/backup_records.h"
#include "platform/posix/backup_stream_names.h"

namespace keslet::cli {

std::string DescribeExtendedAttributes(std::span<const BYTE> record) {
  const auto attributes = keslet::posix::backup_records::ParseEaRecord(record);
  if (!attributes || attributes->empty()) return "the extended attributes";
  std::string text = attributes->size() == 1 ? "extended attribute" : "extended attributes";
  for (size_t i = 0; i < attributes->size(); ++i) text += (i == 0 ? " " : ", ") + Quoted((*attributes)[i].name);
  return text;
}

std::string DescribeAlternateStream(WideStringView streamName) {
  const std::optional<std::string> attribute =
      keslet::posix::AttributeOfStreamName(std::u16string_view(streamName.data(), streamName.size()));
  if (!attribute) return "alternate stream " + Quoted(Utf8(streamName));
  return "extended attribute " + Quoted(*attribute);
}

}  // namespace keslet::cli
