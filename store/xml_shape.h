// What bounds TinyXML's cost on a text, measured before TinyXML sees it, so
// that a hostile descriptor is refused before it can exhaust the stack or the
// clock. TinyXML parses each level of nesting recursively on the caller's
// stack (and frees the tree recursively too), and checks every attribute of
// an element against the ones before it (quadratic in their number). Nothing
// else it does on a text of bounded size is worse than linear.
//
// The measure walks the text exactly as TinyXML 2.6's parser reads it (the
// version that Debian ships and the Windows build compiles): its tags, quoted
// and unquoted values, entities (which may step over a '<' or a quote),
// comments, CDATA sections, "<!" and "<?xml" nodes and end tags, without
// building anything. So nothing hidden in a value, a comment or an entity can
// make it see less nesting than TinyXML will: an element is closed only where
// TinyXML closes it, and the measure stops where TinyXML would stop with an
// error. The text must be valid UTF-8 (TinyXML steps over a multi-byte
// character by the length its lead byte announces).
#pragma once

#include <cstddef>
#include <string_view>

namespace keslet {

struct XmlShape {
  // Elements on the path from the document to the deepest element, that one
  // included: a root element alone is 1.
  size_t depth = 0;
  // Attributes of the element that has the most.
  size_t attributes = 0;
};

// The shape of the tree that TinyXML builds from `xml` (up to its first NUL,
// where TinyXML stops reading), including the part it builds before it stops
// with an error. The walk ends as soon as either figure exceeds the same
// figure of `limits`, so a hostile text costs time linear in its length and
// memory linear in the limits; the figure that exceeded is then one above its
// limit.
XmlShape MeasureXmlShape(std::string_view xml, const XmlShape& limits);

}  // namespace keslet
