// The command line: every command, option and help text, and the dispatch to
// the commands.
#pragma once

#include <string>
#include <vector>

namespace keslet::cli {

// Runs the program for `arguments` (UTF-8, the program name first) and
// returns its exit status.
int RunKeslet(const std::vector<std::string>& arguments);

}  // namespace keslet::cli
