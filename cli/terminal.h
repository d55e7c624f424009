// What the program asks of the terminal it writes to: whether standard output
// or standard error is one, how wide it is, and whether colour is wanted.
// One file per target implements the questions.
#pragma once

namespace keslet::cli {

enum class OutputStream { kStandardOutput, kStandardError };

bool IsTerminal(OutputStream stream);

// Columns of the terminal; 80 when it cannot tell.
int TerminalColumns(OutputStream stream);

// Colour on a terminal only, and never when NO_COLOR is set to anything but
// the empty text (https://no-color.org). Prepares the console for escape
// sequences where it needs that.
bool ColourWanted(OutputStream stream);

}  // namespace keslet::cli
