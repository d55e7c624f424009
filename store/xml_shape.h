// What bounds TinyXML's cost on a text, measured without parsing it, so that
// a hostile descriptor is refused before it can exhaust the stack or the clock.
#pragma once

#include <cstddef>
#include <string_view>

namespace keslet {

struct XmlShape {
  // '>' characters not directly after a '/'. TinyXML descends into an element
  // (recursively, on the caller's stack) only after the '>' that closes its
  // start tag, and that '>' never follows a '/': element and attribute names
  // cannot end in one, an unquoted value stops before it, a quoted value ends
  // in its quote, and "/>" closes an empty element without descending. Each
  // level of nesting owns one such '>', whatever comments, quotes or junk the
  // text holds, so the count bounds the depth from above.
  size_t descentPoints = 0;
  // '=' characters. Every attribute needs one, so this bounds the attributes
  // of any one element, which TinyXML checks for duplicates in quadratic time.
  size_t equalsSigns = 0;
};

XmlShape MeasureXmlShape(std::string_view xml);

}  // namespace keslet
