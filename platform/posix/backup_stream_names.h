// Alternate data streams are user.* extended attributes: the stream
// ":NAME:$DATA" is the attribute "user.NAME". Every user.* attribute is a
// stream (Linux has none with an empty NAME), so that however many and large
// the attributes its owner gives a file, they travel as data: the names that
// a stream name cannot hold as they are stand in the private-use range, as
// path names do (path_names.h), with ':' alone among the ASCII bytes: ':'
// is U+F03A, a byte that is not part of valid UTF-8 is U+F080-U+F0FF, and
// the UTF-8 of U+F03A or U+F080-U+F0FF in a name is its three bytes written
// that way. Each name maps back to exactly its bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keslet::posix {

inline constexpr std::string_view kUserNamespace = "user.";

// The stream name (UTF-16, without terminator) of attribute `attribute`
// when it is a user.* attribute with a non-empty NAME; null otherwise.
std::optional<std::u16string> StreamNameOfAttribute(std::string_view attribute);

// The attribute "user.NAME" of stream name ":NAME:$DATA"; null when the
// name is not of that form, NAME is empty or holds ':', NUL or an unpaired
// surrogate, or the attribute name would be longer than Linux allows.
std::optional<std::string> AttributeOfStreamName(std::u16string_view streamName);

}  // namespace keslet::posix
