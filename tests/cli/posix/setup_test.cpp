// The first use on a machine where nothing is set up: the prefix, its
// registry.reg and a quarantine folder only its owner can enter, said once.
#include <algorithm>
#include <sys/stat.h>

#include "tests/cli/cli_fixture.h"
#include "tests/support/temp_dir.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;

mode_t Mode(const std::filesystem::path& path) {
  struct stat facts {};
  return stat(path.c_str(), &facts) == 0 ? facts.st_mode & 07777 : 0;
}

TEST(FirstUse, CreatesThePrefixAndAQuarantineFolderOnce) {
  TempDir home;
  const struct {
    const char* how;
    Environment environment;
    std::vector<std::string> options;
    std::filesystem::path prefix;
  } cases[] = {
      {"KESLET_PREFIX", {{"KESLET_PREFIX", home.native("by-variable").string()}}, {}, home.native("by-variable")},
      {"--prefix", {{"KESLET_PREFIX", home.native("unused").string()}}, {"--prefix", home.native("by-option/p").string()},
       home.native("by-option/p")},
      {"HOME", {{"KESLET_PREFIX", ""}, {"XDG_DATA_HOME", ""}, {"HOME", home.native("home").string()}}, {},
       home.native("home/.local/share/keslet")},
      {"--prefix=DIR over HOME", {{"KESLET_PREFIX", ""}, {"XDG_DATA_HOME", ""}, {"HOME", home.native("home2").string()}},
       {"--prefix=" + home.native("by-equals").string()}, home.native("by-equals")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("list");
    ProgramRun first = RunProgram(arguments, c.environment);
    ASSERT_EQ(first.status, 0) << Describe(first);
    EXPECT_EQ(first.out, "");
    EXPECT_THAT(first.err, HasSubstr("set up a new quarantine in " + (c.prefix / "quarantine").string()));
    EXPECT_EQ(Mode(c.prefix), 0700u);
    EXPECT_EQ(Mode(c.prefix / "quarantine"), 0700u);
    EXPECT_THAT(ReadWholeFile(c.prefix / "registry.reg"),
                HasSubstr("\"QuarantineFolder\"=\"Z:" +
                          [&] {
                            std::string escaped;
                            for (char ch : (c.prefix / "quarantine").string()) escaped += ch == '/' ? "\\\\" : std::string(1, ch);
                            return escaped;
                          }() +
                          "\""));

    ProgramRun second = RunProgram(arguments, c.environment);
    ASSERT_EQ(second.status, 0) << Describe(second);
    EXPECT_EQ(second.err, "");
  }
  // The prefix the option overrode is never touched: the program puts the
  // chosen one into the environment before the library's trace log, which
  // prepares its default log folder as the program starts, is made. That
  // folder is in the chosen prefix, beside the quarantine.
  EXPECT_FALSE(std::filesystem::exists(home.native("unused")));
  EXPECT_FALSE(std::filesystem::exists(home.native("home2")));
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.native("by-option/p")))
    made.push_back(entry.path().lexically_relative(home.native("by-option/p")).string());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"ProgramData", "ProgramData/Corvane", "ProgramData/Corvane/DTrace",
                                            "quarantine", "registry.reg"}));
}

TEST(FirstUse, KeepsWhatRegistryRegHoldsAlready) {
  TempDir prefix;
  const std::string drives = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keslet\\Drives\\D:]\r\n\"Path\"=\"/srv\"\r\n";
  WriteWholeFile(prefix.native("registry.reg"), drives);
  ProgramRun run = RunProgram({"list"}, {{"KESLET_PREFIX", prefix.native().string()}});
  ASSERT_EQ(run.status, 0) << Describe(run);
  const std::string text = ReadWholeFile(prefix.native("registry.reg"));
  EXPECT_EQ(text.substr(0, drives.size()), drives);
  EXPECT_THAT(text, HasSubstr("QuarantineFolder"));

  // A registry.reg the library cannot read is the person's to repair.
  WriteWholeFile(prefix.native("registry.reg"), "this is no registry file\n");
  run = RunProgram({"list"}, {{"KESLET_PREFIX", prefix.native().string()}});
  EXPECT_EQ(run.status, 1) << Describe(run);
  EXPECT_THAT(run.err, HasSubstr("registry.reg"));
  EXPECT_EQ(ReadWholeFile(prefix.native("registry.reg")), "this is no registry file\n");
}

}  // namespace
}  // namespace keslet::testing
