// The exit status of keslet quarantine for each way a source can stay, with
// the real condition that makes it stay: a source that stays is never
// reported as success, and where no restart helps, the reason is said.
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <functional>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/shown_path.h"
#include "tests/support/linux_conditions.h"
#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// chattr +i / +a and back; false when the file system refuses the flag.
bool SetInodeFlag(const std::filesystem::path& path, int flag, bool set) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = set ? (flags | flag) : (flags & ~flag);
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

// What a row arranged, and undoes when it ends.
struct Arranged {
  std::filesystem::path source;
  std::vector<std::string> options;     // before the path
  std::function<void()> undo = [] {};
  bool asNobody = false;
};

class QuarantineStatus : public CliTest {
 public:
  // A file of the row's own in a folder that nobody may read.
  std::filesystem::path Source(const std::string& name) {
    const std::filesystem::path path = m_sources.native(name);
    WriteWholeFile(path, "contents of " + name);
    return path;
  }

  TempDir m_sources;
};

TEST_F(QuarantineStatus, ASourceThatStaysIsNeverSuccess) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root: mounts, chattr and another user's process";
  chmod(m_sources.native().c_str(), 0755);
  // The mounts of the rows, detached when the test ends.
  SmallTmpfs readOnly("1m");
  ASSERT_TRUE(readOnly.mounted());
  TempDir bindTarget;
  // nobody's own quarantine, as clamd's user has one.
  TempDir nobodyPrefix;
  ASSERT_EQ(chown(nobodyPrefix.native().c_str(), kNobodyUid, kNobodyGid), 0);

  const struct {
    const char* what;
    std::function<std::string(QuarantineStatus&, Arranged&)> arrange;  // a reason to skip, or ""
    int status;
    const char* words;    // on standard error; null: nothing there
    bool sourceStays;
    bool entryMade;
    const char* pending;  // how keslet pending shows the source; null: not at all
  } cases[] = {
      {"a file that goes",
       [](QuarantineStatus& t, Arranged& a) { a.source = t.Source("goes.bin"); return ""; },
       0, nullptr, false, true, nullptr},
      {"a file kept on purpose",
       [](QuarantineStatus& t, Arranged& a) {
         a.source = t.Source("kept.bin");
         a.options = {"--keep-source"};
         return "";
       },
       0, nullptr, true, true, nullptr},
      {"a file that is not there",
       [](QuarantineStatus& t, Arranged& a) { a.source = t.m_sources.native("missing.bin"); return ""; },
       1, "does not exist", false, false, nullptr},
      {"a file on a read-only file system",
       [&](QuarantineStatus&, Arranged& a) {
         a.source = readOnly.dir().native("read-only.bin");
         WriteWholeFile(a.source, "contents on a read-only mount");
         if (mount(nullptr, readOnly.dir().native().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
           return "the tmpfs cannot be made read-only";
         }
         return "";
       },
       4, "stays where it is: its file system is mounted read-only; no restart removes it", true, true,
       "blocked: its file system is mounted read-only"},
      {"an immutable file",
       [](QuarantineStatus& t, Arranged& a) {
         a.source = t.Source("immutable.bin");
         if (!SetInodeFlag(a.source, FS_IMMUTABLE_FL, true)) return "the file system refuses chattr +i";
         a.undo = [path = a.source] { SetInodeFlag(path, FS_IMMUTABLE_FL, false); };
         return "";
       },
       4, "stays where it is: it is immutable (chattr +i)", true, true, "blocked: it is immutable (chattr +i)"},
      {"an append-only file",
       [](QuarantineStatus& t, Arranged& a) {
         a.source = t.Source("append-only.bin");
         if (!SetInodeFlag(a.source, FS_APPEND_FL, true)) return "the file system refuses chattr +a";
         a.undo = [path = a.source] { SetInodeFlag(path, FS_APPEND_FL, false); };
         return "";
       },
       4, "stays where it is: it is append-only (chattr +a)", true, true, nullptr},
      {"a file that this user may not delete, as clamd's user may not",
       [](QuarantineStatus& t, Arranged& a) {
         a.source = t.Source("others.bin");
         a.asNobody = true;
         return "";
       },
       4, "stays where it is: user nobody may not delete files in ", true, true, nullptr},
      {"a file with another mounted over it, which a restart removes",
       [&](QuarantineStatus& t, Arranged& a) {
         a.source = t.Source("mounted-over.bin");
         WriteWholeFile(bindTarget.native("cover.bin"), "the cover");
         if (mount(bindTarget.native("cover.bin").c_str(), a.source.c_str(), nullptr, MS_BIND, nullptr) != 0) {
           return "a file cannot be bind-mounted here";
         }
         a.undo = [path = a.source] { umount2(path.c_str(), MNT_DETACH); };
         return "";
       },
       3, "could not be deleted now; its deletion waits for the next restart", true, true, "waiting"},
  };
  std::vector<std::string> skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Arranged arranged;
    if (std::string reason = c.arrange(*this, arranged); !reason.empty()) {
      skipped.push_back(std::string(c.what) + ": " + reason);
      continue;
    }
    std::vector<std::string> arguments = {"quarantine"};
    arguments.insert(arguments.end(), arranged.options.begin(), arranged.options.end());
    arguments.push_back(arranged.source.string());
    const Environment nobody = {{"KESLET_PREFIX", nobodyPrefix.native().string()}};
    ProgramRun run = arranged.asNobody ? RunProgramAsUser(kNobodyUid, kNobodyGid, arguments, nobody)
                                       : Keslet(arguments);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    if (c.words != nullptr) {
      EXPECT_THAT(run.err, HasSubstr(Printed(ShownPath(arranged.source)) + ": ")) << Describe(run);
      EXPECT_THAT(run.err, HasSubstr(c.words)) << Describe(run);
    } else {
      EXPECT_THAT(run.err, Not(HasSubstr(ShownPath(arranged.source)))) << Describe(run);
    }
    EXPECT_EQ(std::filesystem::exists(arranged.source), c.sourceStays);
    // The entry's line names the source, whatever became of it.
    EXPECT_EQ(run.out.find("  " + Printed(ShownPath(arranged.source)) + "\n") != std::string::npos, c.entryMade)
        << Describe(run);
    if (c.pending != nullptr) {
      ProgramRun pending = Keslet({"pending"});
      EXPECT_EQ(pending.status, 0) << Describe(pending);
      EXPECT_THAT(pending.out, HasSubstr(Printed(ShownPath(arranged.source)) + "  " + c.pending)) << Describe(pending);
    }
    arranged.undo();
  }
  if (!skipped.empty()) GTEST_SKIP() << "rows not run: " << ::testing::PrintToString(skipped);
}

}  // namespace
}  // namespace keslet::testing
