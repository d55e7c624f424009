// keslet's own files on Linux count only when root or the process's user
// owns them and nobody else can write them, reached through folders that
// count, never through a link at their own place, and never waited on.
#include "platform/posix/trusted_files.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/linux_conditions.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_process.h"

namespace {

namespace fs = std::filesystem;
using keslet::posix::OpenTrustedFile;
using keslet::posix::OpenTrustedFolder;
using keslet::posix::TrustedOpen;
using keslet::testing::kNobodyGid;
using keslet::testing::kNobodyUid;
using keslet::testing::RunningAsRoot;
using keslet::testing::WriteWholeFile;
using Problem = TrustedOpen::Problem;

// A fatal assertion here leaves only this helper: the calling lambda goes on, and the row then
// fails with the ACL text shown.
void SetAcl(const fs::path& path, const char* text) {
  acl_t acl = acl_from_text(text);
  ASSERT_NE(acl, nullptr) << text;
  ASSERT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0) << text;
  acl_free(acl);
}

// One row of the table below. The path and `where` are both relative to base, because the temp
// folder's name is known only when the test runs.
struct TrustCase {
  const char* what;
  // Arranges the test's folder (`base`) and returns the path to open, below it.
  std::function<std::string(const fs::path& base)> arrange;
  Problem problem;
  const char* where;   // below base: what the refusal names ("" for the file itself)
  const char* reason;  // a piece of the reason
  // Set on the rows that give something to another user, which takes root. It comes last with a
  // default so that the other rows can leave it out.
  bool needsRoot = false;
};
void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.what; }

class TrustedFileTest : public ::testing::TestWithParam<TrustCase> {
 protected:
  // Each row runs in a fixture object of its own, so rows can reuse names such as a/f.
  keslet::testing::TempDir m_dir;
};

TEST_P(TrustedFileTest, CountsOnlyWhatNobodyElseCouldHaveWritten) {
  const TrustCase& c = GetParam();
  // Skipped before arranging, because the lambdas ignore what chown returns: without root the file
  // would silently stay the process's own and the row would test something else.
  if (c.needsRoot && !RunningAsRoot()) GTEST_SKIP() << "needs root to give files to another user";
  const fs::path base = m_dir.native();
  const std::string relative = c.arrange(base);
  const std::string path = (base / relative).string();
  TrustedOpen opened = OpenTrustedFile(path, O_RDONLY);
  EXPECT_EQ(opened.problem, c.problem) << opened.Describe();
  EXPECT_EQ(opened.fd.valid(), c.problem == Problem::kNone);
  EXPECT_EQ(opened.file, path);
  if (c.problem == Problem::kNone) {
    // PlainFile wrote the single byte "x", so one byte read shows that the descriptor gives the
    // contents and not just a valid number.
    char byte = 0;
    EXPECT_EQ(read(opened.fd.get(), &byte, 1), 1) << "opened for reading";
    return;
  }
  // With `where` "a" the refusal must name base/a, the folder at fault; with "" it must name the
  // path that was asked for.
  EXPECT_EQ(opened.where, *c.where == 0 ? path : (base / c.where).string());
  EXPECT_NE(opened.reason.find(c.reason), std::string::npos) << opened.reason;
  EXPECT_NE(opened.Describe().find(path), std::string::npos) << "the message names the file";
}

std::string PlainFile(const fs::path& base, const std::string& relative, mode_t mode = 0644) {
  const fs::path file = base / relative;
  fs::create_directories(file.parent_path());
  WriteWholeFile(file, "x");
  // chmod sets the bits exactly, while a mode given at creation is cut by the umask: under 022, a
  // wanted 0664 would end as 0644 and the group-writable row would test nothing.
  chmod(file.c_str(), mode);
  return relative;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedFileTest,
    ::testing::Values(
        TrustCase{"a file of the process's own", [](const fs::path& b) { return PlainFile(b, "a/f"); },
                  Problem::kNone, "", ""},
        TrustCase{"a file its group can write",
                  [](const fs::path& b) { return PlainFile(b, "a/f", 0664); }, Problem::kWritable, "",
                  "its group"},
        TrustCase{"a file others can write", [](const fs::path& b) { return PlainFile(b, "a/f", 0646); },
                  Problem::kWritable, "", "by others (mode 0646)"},
        TrustCase{"a file another user can write through its access list",
                  [](const fs::path& b) {
                    PlainFile(b, "a/f");
                    // The mask m::rw- makes the entry for uid 4242 effective. With such a list
                    // stat shows the mask as the group bits, so the mode reads 0664 although the
                    // owning group may only read; the reason must name the user and not the group.
                    SetAcl(b / "a/f", "u::rw-,u:4242:rw-,g::r--,m::rw-,o::r--");
                    return "a/f";
                  },
                  Problem::kWritable, "", "uid 4242 through its access list"},
        TrustCase{"an access list that lets only root write besides the owner",
                  [](const fs::path& b) {
                    PlainFile(b, "a/f");
                    // The same mask and so the same mode 0664 as in the row before, but the user
                    // named is root, who counts. Refusing on the group bits alone would fail this
                    // row.
                    SetAcl(b / "a/f", "u::rw-,u:0:rw-,g::r--,m::rw-,o::r--");
                    return "a/f";
                  },
                  Problem::kNone, "", ""},
        TrustCase{"a file another user owns",
                  [](const fs::path& b) {
                    PlainFile(b, "a/f");
                    chown((b / "a/f").c_str(), kNobodyUid, kNobodyGid);
                    return "a/f";
                  },
                  Problem::kOwner, "", "owned by uid 65534", true},
        TrustCase{"a folder on the way that others can write",
                  [](const fs::path& b) {
                    PlainFile(b, "a/f");
                    // The file keeps mode 0644; whoever can write the folder could still remove or
                    // rename it and put another in its place.
                    chmod((b / "a").c_str(), 0777);
                    return "a/f";
                  },
                  Problem::kFolderOnTheWay, "a", "by others (mode 0777)"},
        TrustCase{"a folder on the way that another user owns",
                  [](const fs::path& b) {
                    PlainFile(b, "a/b/f");
                    // The mode lets nobody else write, but an owner can change the mode at will.
                    // The refusal names a, not the folder b below it.
                    chown((b / "a").c_str(), kNobodyUid, kNobodyGid);
                    return "a/b/f";
                  },
                  Problem::kFolderOnTheWay, "a", "owned by uid 65534", true},
        TrustCase{"a sticky folder, and the process's own entry in it",
                  [](const fs::path& b) {
                    PlainFile(b, "t/a/f");
                    // In a sticky folder only the entry's owner, the folder's owner or root may
                    // rename or remove an entry, so 01777 does no harm to an entry of the
                    // process's own.
                    chmod((b / "t").c_str(), 01777);
                    return "t/a/f";
                  },
                  Problem::kNone, "", ""},
        TrustCase{"a sticky folder, and another user's entry in it",
                  [](const fs::path& b) {
                    PlainFile(b, "t/a/f");
                    chmod((b / "t").c_str(), 01777);
                    // The sticky bit doesn't keep an entry's owner from replacing it. The reason
                    // gives the owner of t/a, while `where` names t, the folder holding it.
                    chown((b / "t/a").c_str(), kNobodyUid, kNobodyGid);
                    return "t/a/f";
                  },
                  Problem::kFolderOnTheWay, "t", "owned by uid 65534", true},
        TrustCase{"a sticky folder that another user owns",
                  [](const fs::path& b) {
                    PlainFile(b, "t/a/f");
                    chmod((b / "t").c_str(), 01777);
                    // The owner of a sticky folder may replace any entry in it, so the process
                    // owning t/a is not enough here.
                    chown((b / "t").c_str(), kNobodyUid, kNobodyGid);
                    return "t/a/f";
                  },
                  Problem::kFolderOnTheWay, "t", "owned by uid 65534", true},
        TrustCase{"a symbolic link in the file's place",
                  [](const fs::path& b) {
                    PlainFile(b, "real");
                    // The target is a plain file that would count by itself, so the link alone
                    // causes the refusal.
                    fs::create_symlink(b / "real", b / "link");
                    return "link";
                  },
                  Problem::kLink, "", "symbolic link"},
        TrustCase{"a link to a folder, in a folder that counts, on the way",
                  [](const fs::path& b) {
                    PlainFile(b, "real/f");
                    // The relative target is resolved from the folder holding the link, so via/f
                    // leads to real/f below base. On the way a link is followed; only in the last
                    // place is it refused.
                    fs::create_symlink("real", b / "via");
                    return "via/f";
                  },
                  Problem::kNone, "", ""},
        TrustCase{"a link on the way that leads through a folder others can write",
                  [](const fs::path& b) {
                    PlainFile(b, "open/f");
                    chmod((b / "open").c_str(), 0777);
                    // The link itself lies in a folder that counts. The refusal must name open,
                    // which the link leads to, so folders reached through a link are judged like
                    // those written in the path.
                    fs::create_symlink(b / "open", b / "via");
                    return "via/f";
                  },
                  Problem::kFolderOnTheWay, "open", "by others"},
        TrustCase{"another user's link in a sticky folder on the way",
                  [](const fs::path& b) {
                    PlainFile(b, "real/f");
                    fs::create_directory(b / "t");
                    chmod((b / "t").c_str(), 01777);
                    fs::create_symlink(b / "real", b / "t/via");
                    // lchown changes the link itself; chown would follow it and give away the
                    // folder real instead, which is a different case.
                    lchown((b / "t/via").c_str(), kNobodyUid, kNobodyGid);
                    return "t/via/f";
                  },
                  Problem::kFolderOnTheWay, "t", "owned by uid 65534", true},
        TrustCase{"a FIFO in the file's place",
                  [](const fs::path& b) {
                    mkfifo((b / "fifo").c_str(), 0600);
                    return "fifo";
                  },
                  Problem::kWrongKind, "", "FIFO"},
        TrustCase{"a folder in the file's place",
                  [](const fs::path& b) {
                    // Linux lets a folder be opened with O_RDONLY, so a successful open does not
                    // prove that a file is there: the kind has to be looked at.
                    fs::create_directory(b / "d");
                    return "d";
                  },
                  Problem::kWrongKind, "", "folder"},
        TrustCase{"a missing file", [](const fs::path&) { return std::string("gone"); }, Problem::kMissing,
                  "", "cannot be opened"},
        TrustCase{"a file in the place of a folder on the way",
                  [](const fs::path& b) { return PlainFile(b, "plain") + "/f"; }, Problem::kMissing,
                  "plain", "cannot be opened"}));

TEST(TrustedFiles, AFifoIsNeverWaitedOn) {
  keslet::testing::TempDir dir;
  const fs::path fifo = dir.native() / "pending-deletes";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Should an open wait after all, this opens the other end: the test then
  // fails instead of hanging.
  keslet::testing::FifoUnblocker unblocker(fifo);
  // A plain open for reading or for writing alone waits for the other end, and a non-blocking one
  // for writing fails with ENXIO when nobody reads. The answer must be kWrongKind for each of
  // these flags all the same.
  for (int flags : {O_RDONLY, O_WRONLY | O_APPEND, O_WRONLY | O_APPEND | O_CREAT, O_RDWR}) {
    TrustedOpen opened = OpenTrustedFile(fifo.string(), flags, 0600);
    EXPECT_EQ(opened.problem, Problem::kWrongKind) << flags << ": " << opened.Describe();
  }
  EXPECT_FALSE(unblocker.needed()) << "an open waited for the FIFO's other end";
}

TEST(TrustedFiles, CreatingMakesAFileOfTheProcessOnlyInAFolderThatCounts) {
  keslet::testing::TempDir dir;
  const fs::path mine = dir.native() / "pending-deletes";
  TrustedOpen made = OpenTrustedFile(mine.string(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  ASSERT_TRUE(made) << made.Describe();
  EXPECT_EQ(write(made.fd.get(), "x", 1), 1);
  struct stat status {};
  ASSERT_EQ(stat(mine.c_str(), &status), 0);
  // The mask 07777 drops the file type from st_mode and keeps the permission, set-id and sticky
  // bits, so an extra bit of those would show too.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_uid, geteuid());
  TrustedOpen again = OpenTrustedFile(mine.string(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  EXPECT_TRUE(again) << "an existing file that counts is opened: " << again.Describe();

  // A folder others can write gets nothing, and a link in the file's place
  // (dangling: what it names would be made) is not followed.
  fs::create_directory(dir.native() / "open");
  chmod((dir.native() / "open").c_str(), 0777);
  TrustedOpen refused = OpenTrustedFile((dir.native() / "open/f").string(), O_WRONLY | O_CREAT, 0600);
  EXPECT_EQ(refused.problem, Problem::kFolderOnTheWay) << refused.Describe();
  // The folder must have been refused before anything was created: a file made first and then
  // refused would still lie here.
  EXPECT_TRUE(fs::is_empty(dir.native() / "open"));
  fs::create_symlink(dir.native() / "target", dir.native() / "dangling");
  TrustedOpen link = OpenTrustedFile((dir.native() / "dangling").string(), O_WRONLY | O_CREAT, 0600);
  EXPECT_EQ(link.problem, Problem::kLink) << link.Describe();
  EXPECT_FALSE(fs::exists(dir.native() / "target"));
}

TEST(TrustedFiles, FoldersCountByTheSameRule) {
  keslet::testing::TempDir dir;
  fs::create_directories(dir.native() / "prefix/ProgramData");
  TrustedOpen folder = OpenTrustedFolder((dir.native() / "prefix").string());
  ASSERT_TRUE(folder) << folder.Describe();
  // The descriptor works as the starting point of the *at calls, so an entry is looked up in the
  // folder that was checked, even if its path should later lead elsewhere.
  EXPECT_EQ(faccessat(folder.fd.get(), "ProgramData", F_OK, 0), 0) << "files are named through it";
  chmod((dir.native() / "prefix").c_str(), 0775);
  TrustedOpen writable = OpenTrustedFolder((dir.native() / "prefix").string());
  EXPECT_EQ(writable.problem, Problem::kWritable) << writable.Describe();
  EXPECT_EQ(writable.Describe(), (dir.native() / "prefix").string() + " can be written by its group (gid " +
                                     std::to_string(getegid()) + ", mode 0775)");
  fs::create_symlink(dir.native() / "prefix", dir.native() / "link");
  // The target has mode 0775 by now, yet the answer is kLink and not kWritable: the link is not
  // followed to judge what it names.
  EXPECT_EQ(OpenTrustedFolder((dir.native() / "link").string()).problem, Problem::kLink);
  // The same folder prefix that gave kWritable as the thing opened gives kFolderOnTheWay when it
  // is only passed through.
  EXPECT_EQ(OpenTrustedFolder((dir.native() / "prefix/ProgramData").string()).problem,
            Problem::kFolderOnTheWay);
  EXPECT_TRUE(OpenTrustedFolder("/")) << "the root of this machine counts";

  // What is missing may be made where the folder that lacks it counts for an
  // entry of the process's own: in a sticky folder too, not in an open one.
  chmod((dir.native() / "prefix").c_str(), 01777);
  // Two levels are missing; `where` must name the first of them, prefix/new, since that is the one
  // its existing parent prefix decides about.
  TrustedOpen missing = OpenTrustedFolder((dir.native() / "prefix/new/deeper").string());
  EXPECT_EQ(missing.problem, Problem::kMissing);
  EXPECT_EQ(missing.where, (dir.native() / "prefix/new").string());
  EXPECT_TRUE(missing.creatable);
  chmod((dir.native() / "prefix").c_str(), 0777);
  // Without the sticky bit others could replace a new entry at once, so the missing folder is not
  // creatable here.
  EXPECT_FALSE(OpenTrustedFolder((dir.native() / "prefix/new").string()).creatable);
}

TEST(TrustedFiles, ARelativePathIsWalkedFromTheRoot) {
  keslet::testing::TempDir dir;
  PlainFile(dir.native(), "f");
  keslet::testing::ScopedWorkingDirectory here(dir.native());
  EXPECT_TRUE(OpenTrustedFile("f", O_RDONLY));
  // The same file was opened just before, so only the working directory's new mode can cause the
  // refusal, although the name "f" mentions no folder.
  chmod(dir.native().c_str(), 0777);
  TrustedOpen refused = OpenTrustedFile("f", O_RDONLY);
  EXPECT_EQ(refused.problem, Problem::kFolderOnTheWay);
  // The temp folder's own path may run through links; the walk reports the resolved one, hence
  // canonical.
  EXPECT_EQ(refused.where, fs::canonical(dir.native()).string());
}

}  // namespace
