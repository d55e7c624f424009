// The first use on a machine where nothing is set up: the first quarantine
// makes the prefix, its registry.reg and a quarantine folder only its owner
// can enter, and says so once; every other command creates nothing.
#include <algorithm>
#include <optional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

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
  TempDir originals;
  WriteWholeFile(originals.native("sample.txt"), "sample");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    std::vector<std::string> arguments = c.options;
    for (const char* argument : {"quarantine", "--keep-source"}) arguments.push_back(argument);
    arguments.push_back(originals.native("sample.txt").string());
    ProgramRun first = RunProgram(arguments, c.environment);
    ASSERT_EQ(first.status, 0) << Describe(first);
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
  // folder is in the chosen prefix, beside the quarantine and its entries,
  // and so is the lock file with which quarantines claim their sources.
  EXPECT_FALSE(std::filesystem::exists(home.native("unused")));
  EXPECT_FALSE(std::filesystem::exists(home.native("home2")));
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.native("by-option/p")))
    made.push_back(entry.path().lexically_relative(home.native("by-option/p")).string());
  std::sort(made.begin(), made.end());
  std::erase_if(made, [](const std::string& path) { return path.rfind("quarantine/", 0) == 0; });
  EXPECT_EQ(made, (std::vector<std::string>{"ProgramData", "ProgramData/Corvane", "ProgramData/Corvane/DTrace",
                                            "quarantine", "quarantine.lock", "registry.reg"}));
}

TEST(FirstUse, KeepsWhatRegistryRegHoldsAlready) {
  TempDir prefix;
  const std::string drives = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keslet\\Drives\\D:]\r\n\"Path\"=\"/srv\"\r\n";
  WriteWholeFile(prefix.native("registry.reg"), drives);
  TempDir originals;
  WriteWholeFile(originals.native("sample.txt"), "sample");
  const std::vector<std::string> quarantine = {"quarantine", "--keep-source",
                                               originals.native("sample.txt").string()};
  ProgramRun run = RunProgram(quarantine, {{"KESLET_PREFIX", prefix.native().string()}});
  ASSERT_EQ(run.status, 0) << Describe(run);
  const std::string text = ReadWholeFile(prefix.native("registry.reg"));
  EXPECT_EQ(text.substr(0, drives.size()), drives);
  EXPECT_THAT(text, HasSubstr("QuarantineFolder"));

  // A registry.reg the library cannot read is the person's to repair.
  WriteWholeFile(prefix.native("registry.reg"), "this is no registry file\n");
  run = RunProgram(quarantine, {{"KESLET_PREFIX", prefix.native().string()}});
  EXPECT_EQ(run.status, 1) << Describe(run);
  EXPECT_THAT(run.err, HasSubstr("registry.reg"));
  EXPECT_EQ(ReadWholeFile(prefix.native("registry.reg")), "this is no registry file\n");
}

// A burst of quarantines on a machine where none is set up (clamd's hooks of
// one scan): one quarantine is set up, said once, and every file is in it.
TEST(FirstUse, ABurstOfQuarantinesSetsUpOneQuarantine) {
  TempDir home, originals;
  const Environment environment = {{"KESLET_PREFIX", home.native("prefix").string()}};
  constexpr int kBurst = 8;
  std::vector<ProgramRun> runs(kBurst);
  std::vector<std::thread> threads;
  for (int i = 0; i < kBurst; ++i) {
    WriteWholeFile(originals.native(std::to_string(i)), "sample " + std::to_string(i));
    threads.emplace_back([&, i] { runs[i] = RunProgram({"quarantine", originals.native(std::to_string(i)).string()}, environment); });
  }
  for (std::thread& thread : threads) thread.join();
  int setUp = 0;
  for (const ProgramRun& run : runs) {
    EXPECT_EQ(run.status, 0) << Describe(run);
    setUp += run.err.find("set up a new quarantine") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(setUp, 1);
  const std::string registry = ReadWholeFile(home.native("prefix/registry.reg"));
  EXPECT_EQ(registry.find("QuarantineFolder"), registry.rfind("QuarantineFolder")) << registry;
  ProgramRun list = RunProgram({"list", "--ids"}, environment);
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), kBurst) << Describe(list);
}

// Why registry.reg cannot be read, in words: never a Win32 error's number.
TEST(FirstUse, SaysWhyRegistryRegCannotBeRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: files of another user";
  TempDir prefix;
  chmod(prefix.native().c_str(), 0755);
  WriteWholeFile(prefix.native("registry.reg"), "Windows Registry Editor Version 5.00\r\n");
  const struct {
    mode_t mode;
    uid_t owner;
    const char* words;
  } cases[] = {
      {0600, 0, "cannot be read: permission denied (user nobody)"},
      {0600, 1,
       "cannot be read: it is owned by uid 1, not by root or by this process's user (uid 65534), so the "
       "library does not trust it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    ASSERT_EQ(chown(prefix.native("registry.reg").c_str(), c.owner, 0), 0);
    ASSERT_EQ(chmod(prefix.native("registry.reg").c_str(), c.mode), 0);
    ProgramRun run = RunProgramAsUser(65534, 65534, {"list"}, {{"KESLET_PREFIX", prefix.native().string()}});
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_THAT(run.err, HasSubstr(prefix.native("registry.reg").string() + " " + c.words));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("(error")));
  }
}

// Every path below `root`, relative to it, sorted.
std::vector<std::string> Tree(const std::filesystem::path& root) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    paths.push_back(entry.path().lexically_relative(root).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Only quarantine sets up a quarantine. Every other command, its help and a
// mistyped command line find none where nothing is set up, say so, and
// create nothing: no prefix, no registry.reg, no quarantine folder and no
// folder of the library's trace log.
TEST(FirstUse, OnlyQuarantineSetsUpAQuarantine) {
  TempDir home;
  const std::filesystem::path missing = home.native("typo/prefix");
  std::filesystem::create_directory(home.native("empty"));
  const std::vector<std::string> before = Tree(home.native());
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::optional<std::string> out;  // nullopt: not looked at
    bool saysNone;                   // the command ran and says there is no quarantine
  } commands[] = {
      {{"list"}, 0, "", true},
      {{"list", "--json"}, 0, "[]\n", true},
      {{"list", "--ids"}, 0, "", true},
      {{"show", "ZRQF_1"}, 1, "", true},
      {{"verify"}, 0, "", true},
      {{"verify", "ZRQF_1"}, 1, "", true},
      {{"pending"}, 0, "", true},
      {{"pending", "--run"}, 0, "", true},
      {{"restore", "ZRQF_1"}, 1, "", true},
      {{"delete", "ZRQF_1"}, 2, "", true},
      {{"purge", "--older-than", "1d"}, 0, "", true},
      {{"--help"}, 0, std::nullopt, false},
      {{"quarantine", "--help"}, 0, std::nullopt, false},
      {{"lsit"}, 2, std::nullopt, false},
  };
  const struct {
    const char* how;
    Environment environment;
    std::vector<std::string> options;
  } ways[] = {
      {"--prefix", {{"KESLET_PREFIX", home.native("by-variable").string()}}, {"--prefix", missing.string()}},
      {"KESLET_PREFIX", {{"KESLET_PREFIX", missing.string()}}, {}},
      {"HOME", {{"KESLET_PREFIX", ""}, {"XDG_DATA_HOME", ""}, {"HOME", home.native("home").string()}}, {}},
      {"a prefix without registry.reg", {{"KESLET_PREFIX", home.native("empty").string()}}, {}},
  };
  for (const auto& way : ways) {
    for (const auto& command : commands) {
      std::vector<std::string> arguments = way.options;
      arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
      SCOPED_TRACE(std::string(way.how) + ": " + ::testing::PrintToString(arguments));
      ProgramRun run = RunProgram(arguments, way.environment);
      EXPECT_EQ(run.status, command.status) << Describe(run);
      if (command.out) {
        EXPECT_EQ(run.out, *command.out);
      }
      if (command.saysNone) {
        EXPECT_THAT(run.err, HasSubstr("no quarantine is set up in "));
      }
      EXPECT_EQ(Tree(home.native()), before);
    }
  }
}

// The machine's quarantine too: a listing as root where none was ever set up
// does not make /var/lib/keslet.
TEST(FirstUse, TheSystemQuarantineIsMadeOnlyByAQuarantine) {
  if (geteuid() != 0) GTEST_SKIP() << "--system needs root";
  if (std::filesystem::exists("/var/lib/keslet")) GTEST_SKIP() << "this machine has a system quarantine";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--system", "list"}, {"--system", "pending"}, {"--system", "pending", "--run"},
        {"--system", "verify"}}) {
    ProgramRun run = RunProgram(arguments);
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_THAT(run.err, HasSubstr("no quarantine is set up in /var/lib/keslet"));
    EXPECT_FALSE(std::filesystem::exists("/var/lib/keslet")) << ::testing::PrintToString(arguments);
  }
}

}  // namespace
}  // namespace keslet::testing

namespace keslet::testing {
namespace {

// A quarantine folder that someone else may change holds what they chose:
// every command refuses it and says why, before the library (whose trace
// is off) refuses it silently.
TEST_F(CliTest, AQuarantineFolderOthersMayChangeIsRefusedWithTheReason) {
  ASSERT_EQ(chmod(quarantine().c_str(), 0777), 0);
  TempDir files;
  WriteWholeFile(files.native("x.bin"), "infected");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"list"}, std::vector<std::string>{"quarantine", files.native("x.bin").string()}}) {
    ProgramRun run = Keslet(command);
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_THAT(run.err, ::testing::HasSubstr("the quarantine folder is not trusted: ")) << Describe(run);
    EXPECT_THAT(run.err, ::testing::HasSubstr("can be changed by")) << Describe(run);
  }
  EXPECT_TRUE(std::filesystem::exists(files.native("x.bin")));
  chmod(quarantine().c_str(), 0700);
}

}  // namespace
}  // namespace keslet::testing
