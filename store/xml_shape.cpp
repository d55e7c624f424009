#include "store/xml_shape.h"

namespace keslet {

XmlShape MeasureXmlShape(std::string_view xml) {
  XmlShape shape;
  char previous = '\0';
  for (char c : xml) {
    if (c == '>' && previous != '/') ++shape.descentPoints;
    if (c == '=') ++shape.equalsSigns;
    previous = c;
  }
  return shape;
}

}  // namespace keslet
