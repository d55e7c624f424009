#include "cli/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace keslet::cli {
namespace {

int Descriptor(OutputStream stream) {
  return stream == OutputStream::kStandardOutput ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool IsTerminal(OutputStream stream) { return isatty(Descriptor(stream)) == 1; }

int TerminalColumns(OutputStream stream) {
  winsize size{};
  // A terminal may report zero columns when its size was never set, which counts as unknown.
  if (ioctl(Descriptor(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool ColourWanted(OutputStream stream) {
  const char* noColour = getenv("NO_COLOR");
  if (noColour != nullptr && *noColour != '\0') return false;
  // A terminal that says it is dumb shows escape sequences as text.
  if (DumbTerminal()) return false;
  return IsTerminal(stream);
}

}  // namespace keslet::cli
