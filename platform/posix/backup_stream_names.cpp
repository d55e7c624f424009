/*
 * Translates attribute names to stream names and back; both directions pass the same escape
 * predicate to the private-use conversion, so they must change together for names to survive a
 * round trip.
 */
#include "platform/posix/backup_stream_names.h"

#include "platform/posix/backup_records.h"
#include "platform/posix/path_names.h"

namespace keslet::posix {
namespace {

constexpr std::u16string_view kStreamPrefix = u":";
constexpr std::u16string_view kDataStreamSuffix = u":$DATA";

// ':' would end the stream's name; every other ASCII byte is itself there.
bool IsEscapedInStreamName(unsigned char byte) { return byte == ':'; }

}  // namespace

std::optional<std::u16string> StreamNameOfAttribute(std::string_view attribute) {
  if (!attribute.starts_with(kUserNamespace)) return std::nullopt;
  std::string_view name = attribute.substr(kUserNamespace.size());
  if (name.empty()) return std::nullopt;
  // For example, "user.a:b" becomes ":a", U+F03A, "b:$DATA".
  return std::u16string(kStreamPrefix) + PrivateUseFormOf(name, IsEscapedInStreamName) +
         std::u16string(kDataStreamSuffix);
}

std::optional<std::string> AttributeOfStreamName(std::u16string_view streamName) {
  // Seven units or fewer leave no room for a name: "::$DATA" is refused here, and the length
  // subtraction below cannot wrap around.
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
  std::optional<std::string> bytes = BytesOfPrivateUseForm(name, IsEscapedInStreamName);
  if (!bytes) return std::nullopt;
  std::string attribute = std::string(kUserNamespace) + *bytes;
  // Measured after conversion, with "user." counted, because one UTF-16 unit can become three
  // UTF-8 bytes.
  if (attribute.size() > backup_records::kMaxAttributeName) return std::nullopt;
  return attribute;
}

}  // namespace keslet::posix
