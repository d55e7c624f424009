// The program's entry on Windows: the wide command line, in UTF-8 for the
// argument parser, and a console that shows UTF-8.
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "platform/win32.h"
#include "store/utf8_text.h"

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(
        keslet::WideToUtf8(reinterpret_cast<const WCHAR*>(argv[i])).value_or(std::string()));
  }
  return keslet::cli::RunKeslet(arguments);
}
