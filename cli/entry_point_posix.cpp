// The program's entry on Linux: arguments are the bytes the person typed,
// UTF-8 by every Debian locale.
#include <string>
#include <vector>

#include "cli/command_line.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  return keslet::cli::RunKeslet(arguments);
}
