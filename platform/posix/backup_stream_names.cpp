/*
 * Translates between user.* attribute names in UTF-8 and stream names in UTF-16, in both
 * directions. Each direction checks the form, strips what surrounds the bare name, converts it
 * only if the conversion can be undone exactly, and puts the other side's prefix or suffix on.
 * Names that fail a check give null.
 */
#include "platform/posix/backup_stream_names.h"

#include "platform/posix/backup_records.h"
#include "platform/posix/utf8.h"

namespace keslet::posix {
namespace {

constexpr std::u16string_view kStreamPrefix = u":";
constexpr std::u16string_view kDataStreamSuffix = u":$DATA";

// The converters replace what they cannot convert; a text that survives the
// way there and back unchanged had an exact form.
std::optional<std::u16string> ExactUtf16(std::string_view utf8) {
  std::u16string converted = Utf8ToUtf16(utf8);
  if (Utf16ToUtf8(converted) != utf8) return std::nullopt;
  return converted;
}

std::optional<std::string> ExactUtf8(std::u16string_view utf16) {
  std::string converted = Utf16ToUtf8(utf16);
  if (Utf8ToUtf16(converted) != utf16) return std::nullopt;
  return converted;
}

}  // namespace

std::optional<std::u16string> StreamNameOfAttribute(std::string_view attribute) {
  if (!attribute.starts_with(kUserNamespace)) return std::nullopt;
  std::string_view name = attribute.substr(kUserNamespace.size());
  // A colon inside the name would clash with the separators of the stream name, and
  // AttributeOfStreamName would refuse the result.
  if (name.empty() || name.find(':') != std::string_view::npos) return std::nullopt;
  std::optional<std::u16string> wide = ExactUtf16(name);
  if (!wide) return std::nullopt;
  return std::u16string(kStreamPrefix) + *wide + std::u16string(kDataStreamSuffix);
}

std::optional<std::string> AttributeOfStreamName(std::u16string_view streamName) {
  // Prefix and suffix take 1 + 6 units, so 8 is the shortest length accepted. Without the size
  // test, ":$DATA" would match both with its single colon, and the length computed below would
  // wrap.
  if (streamName.size() <= kStreamPrefix.size() + kDataStreamSuffix.size() ||
      !streamName.starts_with(kStreamPrefix) || !streamName.ends_with(kDataStreamSuffix)) {
    return std::nullopt;
  }
  std::u16string_view name = streamName.substr(
      kStreamPrefix.size(), streamName.size() - kStreamPrefix.size() - kDataStreamSuffix.size());
  // NUL would end the attribute name early.
  if (name.find_first_of(std::u16string_view(u":\0", 2)) != std::u16string_view::npos) {
    return std::nullopt;
  }
  std::optional<std::string> utf8 = ExactUtf8(name);
  if (!utf8) return std::nullopt;
  std::string attribute = std::string(kUserNamespace) + *utf8;
  // The limit counts UTF-8 bytes including "user.", which leaves 250 for the name itself.
  if (attribute.size() > backup_records::kMaxAttributeName) return std::nullopt;
  return attribute;
}

}  // namespace keslet::posix
