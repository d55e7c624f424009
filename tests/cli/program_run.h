// Runs the built keslet program as a person would: a child process with its
// arguments, the test's environment plus a few variables, and its output
// collected. One file per target starts the process.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace keslet::testing {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

using Environment = std::map<std::string, std::string>;

// Runs `program` with `arguments` (UTF-8), standard input empty, output to
// pipes.
ProgramRun RunProgramAt(const std::string& program, const std::vector<std::string>& arguments,
                        const Environment& extra = {});

// The same for the keslet program built in the tree.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const Environment& extra = {});

// Linux only, for a test that runs as root: the keslet program as the user
// `uid` with the group `gid` and no other groups, as a service account such
// as clamd's runs it. status -1 when the identity could not be taken.
// Linux only: the keslet program (or `program`) with `input` on its standard
// input.
ProgramRun RunProgramWithInput(const std::vector<std::string>& arguments, const std::string& input,
                               const Environment& extra = {});

ProgramRun RunProgramAsUser(unsigned uid, unsigned gid, const std::vector<std::string>& arguments,
                            const Environment& extra = {});

}  // namespace keslet::testing
