// The program's help: keslet --help (the commands, the options and, once,
// the long notes on entries, the environment and the exit statuses), keslet
// --help-all (the same with every command's options, in the shape help2man
// turns into the manual's sections), each command's short --help, and the
// error for a word that names no command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace keslet::cli {

// The description help2man turns into the manual's NAME and DESCRIPTION.
inline constexpr char kDescription[] =
    "keslet - move suspicious files into a quarantine, check them and bring them back";

std::string MainHelp(const CommandSet& commands);
std::string FullHelp(const CommandSet& commands);

// A command's own help: its synopsis, its description and its options.
std::string CommandHelp(const Command& command);

// "keslet: error: unknown command 'lsit' (did you mean 'list'?)" and where
// the commands are listed, for the first word of `arguments` after the
// program's own options when it names no command; nullopt otherwise.
std::optional<std::string> UnknownCommandError(const std::vector<std::string>& arguments,
                                               const CommandSet& commands);
std::string UnknownCommandText(const std::string& word, const CommandSet& commands);

}  // namespace keslet::cli
