// Text that came from a file, a descriptor or a command line (file names,
// paths, detection names, stream names, ids a person typed), as the program
// prints it for a person or for a line-oriented script. Such text is data:
// anyone who can name a file chooses its bytes, newlines and terminal escapes
// among them. It is quoted the way GNU ls quotes file names by default (its
// "shell-escape" style), which people already read and which a shell takes
// back as the same bytes:
//
//   report.doc           as it is, when nothing in it is special to a shell
//   'my report.doc'      in single quotes, for spaces and shell specials
//   "it's"               in double quotes, for a single quote alone
//   'it'\''s $HOME'      a single quote among other specials
//   $'a\nb\033]0;x\a'    with escapes, for control characters, DEL, C1
//                        controls and bytes that are not UTF-8 (as octal)
//
// Valid UTF-8 outside the controls is kept as it is. The result never holds a
// control character, so one entry stays one line. This is the one place that
// decides how such text is shown; JSON output carries the exact values instead.
#pragma once

#include <string>
#include <string_view>

namespace keslet::cli {

// `text` (bytes, UTF-8 where they are valid) quoted as above.
std::string Quoted(std::string_view text);

// A message of several lines that embeds such text where it cannot be
// quoted piece by piece (the argument parser's own), with each control
// character but the line ends, and each byte that is not UTF-8, escaped as
// inside $'...' ("\t", "\033"); nothing else changes.
std::string WithoutControls(std::string_view message);

}  // namespace keslet::cli
