// What the program asks of the terminal it writes to: whether standard output
// or standard error is one, how wide it is, and whether colour is wanted.
// One file per target implements the questions.
#pragma once

#include <cstdlib>
#include <string_view>

namespace keslet::cli {

// TERM=dumb: a terminal that shows escape sequences as text, where neither
// colour nor a progress bar drawn in place can be shown.
inline bool DumbTerminal() {
  const char* terminal = std::getenv("TERM");
  return terminal != nullptr && std::string_view(terminal) == "dumb";
}

enum class OutputStream { kStandardOutput, kStandardError };

bool IsTerminal(OutputStream stream);

// Columns of the terminal; 80 when it cannot tell.
int TerminalColumns(OutputStream stream);

// Colour on a terminal only, never when NO_COLOR is set to anything but the
// empty text (https://no-color.org), and never when TERM is "dumb". Prepares the console for escape
// sequences where it needs that.
bool ColourWanted(OutputStream stream);

}  // namespace keslet::cli
