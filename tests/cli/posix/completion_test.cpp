// The bash completion as bash runs it: the words typed so far in, the
// candidates out.
#include <cstdio>

#include "tests/cli/cli_fixture.h"

namespace keslet::testing {
namespace {

// COMPREPLY for the command line `words`, the last word being completed.
std::vector<std::string> Complete(const std::vector<std::string>& words) {
  // The same words in the two forms bash offers a completion: for {"list", "--s"} COMP_LINE is
  // "keslet list --s" and COMP_WORDS holds the program, list and --s. The program has index 0, so
  // COMP_CWORD is words.size(), here 2. Words are put in single quotes and must not contain one.
  std::string line = "keslet";
  std::string array = "'" KESLET_PROGRAM "'";
  for (const std::string& word : words) {
    line += " " + word;
    array += " '" + word + "'";
  }
  const std::string script =
      "source /usr/share/bash-completion/bash_completion; source '" KESLET_COMPLETION "'; "
      "COMP_WORDS=(" + array + "); COMP_CWORD=" + std::to_string(words.size()) +
      "; COMP_LINE='" + line + "'; COMP_POINT=${#COMP_LINE}; _keslet; printf '%s\\n' \"${COMPREPLY[@]}\"";
  TempDir directory;
  // The script is full of single quotes, which would end the quoting of a bash -c '...' command,
  // so bash reads it from a file.
  WriteWholeFile(directory.native("complete.sh"), script);
  FILE* shell = popen(("bash '" + directory.native("complete.sh").string() + "' 2>/dev/null").c_str(), "r");
  std::vector<std::string> candidates;
  if (shell == nullptr) return candidates;
  char line_[4096];
  while (fgets(line_, sizeof line_, shell) != nullptr) {
    std::string candidate = line_;
    if (!candidate.empty() && candidate.back() == '\n') candidate.pop_back();
    // With an empty COMPREPLY the printf still prints one blank line, which must not count as a
    // candidate.
    if (!candidate.empty()) candidates.push_back(candidate);
  }
  pclose(shell);
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

TEST_F(CliTest, BashCompletesCommandsOptionsAndEntries) {
  for (const char* id : {"ZRQF_5_0", "ZRQF_5_1", "ZRQF_6_0"}) {
    EntrySpec spec;
    spec.id = id;
    MakeEntry(quarantine(), spec);
  }
  // The candidates are listed in sorted order, as Complete returns them. An empty last word stands
  // for a cursor after a space, where every value is offered.
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> candidates;
  } cases[] = {
      {{"p"}, {"pending", "purge"}},
      {{"--v"}, {"--version"}},
      {{"list", "--s"}, {"--sort"}},
      {{"list", "--sort", ""}, {"name", "size", "time"}},
      {{"purge", "--d"}, {"--dry-run"}},
      {{"show", "ZRQF_5"}, {"ZRQF_5_0", "ZRQF_5_1"}},
      {{"verify", "ZRQF_6"}, {"ZRQF_6_0"}},
      {{"restore", "--k"}, {"--keep-entry"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Complete(c.words), c.candidates) << ::testing::PrintToString(c.words);
  }
}

}  // namespace
}  // namespace keslet::testing
