// The name GoogleTest gives a case of a table from its description: the
// letters and digits of "a FIFO in the file's place" make aFIFOinthefilesplace.
#pragma once

#include <cctype>
#include <string>

namespace keslet::testing {

inline std::string CaseName(const char* description) {
  std::string name;
  for (const char* c = description; *c != 0; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

}  // namespace keslet::testing
