// The bash completion as bash runs it: the words typed so far in, the
// candidates out.
#include <cstdio>

#include "tests/cli/cli_fixture.h"

namespace keslet::testing {
namespace {

// `text` as one word of a bash script.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// COMPREPLY for the command line `words`, the last word being completed,
// with bash's working directory in `directory`.
std::vector<std::string> Complete(const std::vector<std::string>& words, const TempDir& directory) {
  std::string line = "keslet";
  std::string array = ShellWord(KESLET_PROGRAM);
  for (const std::string& word : words) {
    line += " " + word;
    array += " " + ShellWord(word);
  }
  const std::string script =
      "source /usr/share/bash-completion/bash_completion; source '" KESLET_COMPLETION "'; "
      "COMP_WORDS=(" + array + "); COMP_CWORD=" + std::to_string(words.size()) +
      "; COMP_LINE=" + ShellWord(line) + "; COMP_POINT=${#COMP_LINE}; _keslet; printf '%s\\n' \"${COMPREPLY[@]}\"";
  TempDir scripts;
  WriteWholeFile(scripts.native("complete.sh"), script);
  const std::string command = "cd " + ShellWord(directory.native().string()) + " && bash " +
                              ShellWord(scripts.native("complete.sh").string()) + " 2>/dev/null";
  FILE* shell = popen(command.c_str(), "r");
  std::vector<std::string> candidates;
  if (shell == nullptr) return candidates;
  char line_[4096];
  while (fgets(line_, sizeof line_, shell) != nullptr) {
    std::string candidate = line_;
    if (!candidate.empty() && candidate.back() == '\n') candidate.pop_back();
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
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> candidates;
  } cases[] = {
      {{"p"}, {"pending", "purge"}},
      {{"--v"}, {"--verbose", "--version"}},
      {{"he"}, {"help"}},
      {{"help", "l"}, {"list"}},
      {{"quarantine", "--from"}, {"--from-clamscan", "--from-env"}},
      {{"restore", "--p"}, {"--parents"}},
      {{"list", "--json"}, {"--json", "--json-lines"}},
      {{"list", "--s"}, {"--sort"}},
      {{"list", "--sort", ""}, {"name", "size", "time"}},
      {{"purge", "--d"}, {"--dry-run"}},
      {{"show", "ZRQF_5"}, {"ZRQF_5_0", "ZRQF_5_1"}},
      {{"verify", "ZRQF_6"}, {"ZRQF_6_0"}},
      {{"restore", "--k"}, {"--keep-entry"}},
  };
  TempDir directory;
  for (const auto& c : cases) {
    EXPECT_EQ(Complete(c.words, directory), c.candidates) << ::testing::PrintToString(c.words);
  }
}

// The quarantine folder's names are anyone's to choose: completing from them
// runs nothing, expands nothing, and offers the entries' ids alone.
TEST_F(CliTest, BashCompletionNeverEvaluatesNamesFromTheQuarantine) {
  EntrySpec hostile;
  hostile.id = "ZRQF_7_0";
  // The list line of this file's entry would end at the newline, and the
  // next start with the command.
  hostile.files = {FileSpec{"x\xef\x80\x8a$(id\xef\x80\xbePWNED)", "C:\\Data\\", 1700000000, ""}};
  MakeEntry(quarantine(), hostile);
  EntrySpec plain;
  plain.id = "ZRQF_7_1";
  MakeEntry(quarantine(), plain);
  for (const char* name : {"$(id>PWNED)", "`id>PWNED`", "*", "ZRQF_7_2\n$(id>PWNED)", "ZRQF_7_3;id>PWNED",
                           "ZRQF_7_4 $(id>PWNED).zrq", "ZRQF_[7]_5"}) {
    WriteWholeFile(quarantine(name), "not an entry");
  }
  TempDir directory;
  WriteWholeFile(directory.native("ZRQF_7_9.glob"), "a file the glob could find");
  const struct {
    std::string typed;
    std::vector<std::string> candidates;
  } cases[] = {
      {"", {"ZRQF_7_0", "ZRQF_7_1"}},
      {"ZRQF_7", {"ZRQF_7_0", "ZRQF_7_1"}},
      {"*", {}},
      {"ZRQF_[", {}},
  };
  for (const auto& c : cases) {
    for (const char* command : {"show", "restore", "delete"}) {
      EXPECT_EQ(Complete({command, c.typed}, directory), c.candidates) << command << " " << c.typed;
    }
  }
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(directory.native())) {
    made.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(made, std::vector<std::string>{"ZRQF_7_9.glob"}) << "a name from the quarantine ran";
}

// Completing on a prefix that does not exist finds nothing and makes nothing.
TEST_F(CliTest, BashCompletionCreatesNoPrefix) {
  TempDir directory;
  const std::filesystem::path missing = directory.native("typo/prefix");
  EXPECT_EQ(Complete({"--prefix", missing.string(), "show", ""}, directory), std::vector<std::string>{});
  EXPECT_EQ(Complete({"--prefix=" + missing.string(), "show", ""}, directory), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(directory.native("typo")));
}

}  // namespace
}  // namespace keslet::testing
