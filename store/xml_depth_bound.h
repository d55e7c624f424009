// A bound on how deep TinyXML will recurse into a text, found without parsing.
#pragma once

#include <cstddef>
#include <string_view>

namespace keslet {

// The number of '>' characters not directly after a '/'. TinyXML descends
// into an element only after the '>' that closes its start tag, and that '>'
// never follows a '/' (element and attribute names cannot end in one, an
// unquoted value stops before it, a quoted value ends in its quote, and "/>"
// closes an empty element without descending). Each level of nesting thus
// owns one such character, whatever comments, quotes or junk the text holds,
// and the count bounds the depth from above.
size_t CountDescentPoints(std::string_view xml);

}  // namespace keslet
