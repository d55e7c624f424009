// Alternate data streams are user.* extended attributes: the stream
// ":NAME:$DATA" is the attribute "user.NAME". Only a name with an exact
// form both ways is a stream; any other user.* attribute travels in the
// extended-attribute record, so that nothing is lost or renamed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keslet::posix {

inline constexpr std::string_view kUserNamespace = "user.";

// The stream name (UTF-16, without terminator) of attribute `attribute`
// when it is a user.* attribute whose NAME is non-empty, valid UTF-8 and
// free of ':'; null otherwise.
std::optional<std::u16string> StreamNameOfAttribute(std::string_view attribute);

// The attribute "user.NAME" of stream name ":NAME:$DATA"; null when the
// name is not of that form, NAME is empty or holds ':', NUL or an unpaired
// surrogate, or the attribute name would be longer than Linux allows.
std::optional<std::string> AttributeOfStreamName(std::u16string_view streamName);

}  // namespace keslet::posix
