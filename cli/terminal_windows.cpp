#include "cli/terminal.h"

#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/win32.h"

namespace keslet::cli {
namespace {

HANDLE Console(OutputStream stream) {
  return GetStdHandle(stream == OutputStream::kStandardOutput ? STD_OUTPUT_HANDLE
                                                              : STD_ERROR_HANDLE);
}

}  // namespace

bool IsTerminal(OutputStream stream) {
  return _isatty(_fileno(stream == OutputStream::kStandardOutput ? stdout : stderr)) != 0;
}

int TerminalColumns(OutputStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(Console(stream), &info)) {
    // Both edges belong to the visible window, hence the 1: columns 0 to 119 make 120.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

bool ColourWanted(OutputStream stream) {
  const char* noColour = getenv("NO_COLOR");
  if (noColour != nullptr && *noColour != '\0') return false;
  // A terminal that says it is dumb shows escape sequences as text.
  if (DumbTerminal()) return false;
  if (!IsTerminal(stream)) return false;
  DWORD mode = 0;
  HANDLE console = Console(stream);
  if (!GetConsoleMode(console, &mode)) return false;
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace keslet::cli
