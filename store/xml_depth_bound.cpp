/*
 * Counts in one pass, remembering one character back: "<a><b/></a>" gives 2.
 */
#include "store/xml_depth_bound.h"

namespace keslet {

size_t CountDescentPoints(std::string_view xml) {
  size_t count = 0;
  char previous = '\0';
  for (char c : xml) {
    if (c == '>' && previous != '/') ++count;
    previous = c;
  }
  return count;
}

}  // namespace keslet
