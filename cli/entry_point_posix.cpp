// The program's entry on Linux: arguments are the bytes the person typed,
// UTF-8 by every Debian locale.
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/machine_setup.h"

// Runs before every static object of the library (the priority puts it
// ahead of the default ones): the trace log, constructed among them, prepares
// its log folder in the environment's prefix. glibc hands the functions it
// runs at start-up the same arguments as main.
__attribute__((constructor(101))) static void ChoosePrefixBeforeTheLibrary(int argc, char** argv, char**) {
  keslet::cli::ApplyPrefixOptionEarly(argc, argv);
}

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  return keslet::cli::RunKeslet(arguments);
}
