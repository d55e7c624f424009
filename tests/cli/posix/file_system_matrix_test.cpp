// keslet on the file systems people quarantine from and restore onto: FAT,
// exFAT and NTFS through Debian's FUSE drivers on loop-mounted images, a
// tmpfs with a size, a ramfs (no size at all) and a read-only bind mount.
// For each, every operation from and onto it: a quarantine of a file on it,
// a restore onto it of a file with an owner, an attribute and an access list
// (as a whole and with --data-only), a restore of a plain file of root's,
// and a quarantine folder on it (refused where others may change it, and
// then taken on purpose). Each cell's exit status and the cause its message
// names; never exit 0 while the source stays or the file is not back whole.
// A volume that cannot be mounted here is skipped with its reason.
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/entry_maker.h"
#include "tests/support/test_volumes.h"
#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;

constexpr uid_t kOtherUid = 65534;
constexpr time_t kLongAgo = 1577836800;  // 2020-01-01

// The modification time of `path`, within FAT's two seconds of kLongAgo.
bool WrittenLongAgo(const std::filesystem::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && status.st_mtim.tv_sec >= kLongAgo - 2 &&
         status.st_mtim.tv_sec <= kLongAgo + 2;
}

// What each cell gives: the exit status and words its standard error holds
// ("" for none in particular).
struct Outcome {
  int status;
  const char* words;
};

struct Row {
  VolumeKind kind;
  Outcome quarantineFrom;
  Outcome restoreWhole;     // a file of another user's, with an attribute and an access list
  Outcome restoreDataOnly;  // the same, --data-only
  Outcome restorePlain;     // root's own file, permissions only
  Outcome quarantineInto;   // the quarantine folder on the volume
};
void PrintTo(const Row& row, std::ostream* os) { *os << VolumeKindName(row.kind); }

constexpr char kOwnerNotKept[] = "not kept: owner nobody (65534)";
constexpr char kAclNotKept[] = "(the file system cannot keep the access list)";
constexpr char kReadOnly[] = "read-only file system";
constexpr char kOverride[] = "UncheckedQuarantineFolder";

const Row kRows[] = {
    // fusefat shows every file as root's with mode 0700 and, without
    // allow_other, lets nobody else in: a quarantine there is root's alone.
    {VolumeKind::kFat, {0, ""}, {1, kOwnerNotKept}, {5, kOwnerNotKept}, {0, ""}, {0, ""}},
    {VolumeKind::kExfat, {0, ""}, {1, kOwnerNotKept}, {5, kOwnerNotKept}, {0, ""}, {1, kOverride}},
    {VolumeKind::kNtfs, {0, ""}, {1, kOwnerNotKept}, {5, kOwnerNotKept}, {0, ""}, {1, kOverride}},
    {VolumeKind::kTmpfs, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}},
    // ramfs keeps owners and modes, but no attributes or access lists.
    {VolumeKind::kRamfs, {0, ""}, {1, kAclNotKept}, {5, kAclNotKept}, {0, ""}, {0, ""}},
    // A quarantine folder there fails as a data file that cannot be
    // written, for the cause the command names.
    {VolumeKind::kReadOnly, {4, "read-only"}, {1, kReadOnly}, {1, kReadOnly}, {1, kReadOnly},
     {1, "the quarantine folder's file system is read-only"}},
};

class FileSystemMatrix : public CliTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << "mounting needs root";
    m_volume.emplace(GetParam().kind);
    if (!m_volume->ready()) GTEST_SKIP() << m_volume->reason();
    chmod(m_sources.native().c_str(), 0755);
  }

  // A file of `contents` in the test's own folder, quarantined; its id.
  std::string Quarantined(const std::string& name, const std::string& contents, bool rich) {
    const std::filesystem::path path = m_sources.native(name);
    WriteWholeFile(path, contents);
    if (rich) {
      EXPECT_EQ(setxattr(path.c_str(), "user.note", "a note", 6, 0), 0);
      acl_t acl = acl_from_text("u::rw-,u:1234:r--,g::r--,m::r--,o::---");
      EXPECT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0);
      acl_free(acl);
      EXPECT_EQ(chown(path.c_str(), kOtherUid, kOtherUid), 0);
    }
    // A time of long ago, which only a restore that sets the times gives back.
    const timespec times[2] = {{kLongAgo, 0}, {kLongAgo, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    const std::string before = Keslet({"list", "--ids"}).out;
    const ProgramRun run = KesletWithOperations({"quarantine", path.string()});
    EXPECT_EQ(run.status, 0) << Describe(run);
    return NewId(before);
  }

  // The id that `keslet list --ids` shows now and did not in `before`.
  std::string NewId(const std::string& before) {
    std::istringstream now(Keslet({"list", "--ids"}).out);
    std::string id;
    while (std::getline(now, id)) {
      if (before.find(id + "\n") == std::string::npos) break;
    }
    return id;
  }

  bool EntryStays(const std::string& id) const {
    return std::filesystem::exists(quarantine(id + ".xml")) && std::filesystem::exists(quarantine(id + ".zrq"));
  }

  static void Expect(const ProgramRun& run, const Outcome& outcome) {
    EXPECT_EQ(run.status, outcome.status) << Describe(run);
    EXPECT_THAT(run.err, HasSubstr(outcome.words)) << Describe(run);
  }

  std::optional<TestVolume> m_volume;
  TempDir m_sources;
};

TEST_P(FileSystemMatrix, QuarantineFromIt) {
  const std::filesystem::path source = m_volume->backing() / "infected.bin";
  WriteWholeFile(source, PatternBytes(5000));
  const std::filesystem::path seen = m_volume->root() / "infected.bin";

  const ProgramRun run = KesletWithOperations({"quarantine", seen.string()});
  Expect(run, GetParam().quarantineFrom);
  const ProgramRun ids = Keslet({"list", "--ids"});
  EXPECT_FALSE(ids.out.empty()) << "an entry, also of a source that stays";
  EXPECT_EQ(std::filesystem::exists(seen), run.status != 0) << Describe(run);
}

TEST_P(FileSystemMatrix, RestoreOntoItWhole) {
  const std::string contents = PatternBytes(70000);
  const std::string id = Quarantined("rich.bin", contents, true);
  const std::filesystem::path target = m_volume->root() / "rich.bin";

  const ProgramRun run = KesletWithOperations({"restore", id, "--to", m_volume->root().string()});
  Expect(run, GetParam().restoreWhole);
  if (run.status == 0) {
    EXPECT_TRUE(ReadWholeFile(target) == contents);
    EXPECT_FALSE(EntryStays(id));
  } else {
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(EntryStays(id));
  }
}

TEST_P(FileSystemMatrix, RestoreOntoItDataOnly) {
  const std::string contents = PatternBytes(70000);
  const std::string id = Quarantined("rich.bin", contents, true);
  const std::filesystem::path target = m_volume->root() / "rich.bin";

  const ProgramRun run = KesletWithOperations({"restore", id, "--to", m_volume->root().string(), "--data-only"});
  Expect(run, GetParam().restoreDataOnly);
  if (run.status == 0 || run.status == 5) {
    EXPECT_TRUE(ReadWholeFile(target) == contents);
    EXPECT_TRUE(WrittenLongAgo(target)) << "the times come back too";
    // The entry goes only where nothing was lost, or when asked for.
    EXPECT_EQ(EntryStays(id), run.status == 5);
  } else {
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(EntryStays(id));
  }
  if (run.status != 5) return;
  EXPECT_THAT(run.err, HasSubstr("warning: ")) << Describe(run);
  std::filesystem::remove(target);
  const ProgramRun removing =
      KesletWithOperations({"restore", id, "--to", m_volume->root().string(), "--data-only", "--remove-entry"});
  EXPECT_EQ(removing.status, 5) << Describe(removing);
  EXPECT_TRUE(ReadWholeFile(target) == contents);
  EXPECT_FALSE(EntryStays(id));
}

TEST_P(FileSystemMatrix, RestoreAPlainFileOntoIt) {
  const std::string contents = PatternBytes(3000);
  const std::string id = Quarantined("plain.bin", contents, false);
  const std::filesystem::path target = m_volume->root() / "plain.bin";

  const ProgramRun run = KesletWithOperations({"restore", id, "--to", m_volume->root().string()});
  Expect(run, GetParam().restorePlain);
  EXPECT_EQ(std::filesystem::exists(target), run.status == 0);
  if (run.status == 0) {
    EXPECT_TRUE(ReadWholeFile(target) == contents);
  }
  EXPECT_EQ(EntryStays(id), run.status != 0);
}

TEST_P(FileSystemMatrix, AQuarantineFolderOnIt) {
  const std::filesystem::path folder = m_volume->root() / "quarantine";
  const std::string library = ToUtf8(WindowsPathOf(folder));
  machine().SetString("SOFTWARE\\Corvane\\Corvane Quarantine", "QuarantineFolder", library);
  const std::filesystem::path source = m_sources.native("into.bin");
  WriteWholeFile(source, PatternBytes(4000));

  ProgramRun run = KesletWithOperations({"quarantine", source.string()});
  Expect(run, GetParam().quarantineInto);
  if (run.status != 0 && std::string(GetParam().quarantineInto.words) == kOverride) {
    EXPECT_TRUE(std::filesystem::exists(source));
    machine().SetString("SOFTWARE\\Keslet", "UncheckedQuarantineFolder", library);
    run = KesletWithOperations({"quarantine", source.string()});
    EXPECT_EQ(run.status, 0) << Describe(run);
  }
  EXPECT_EQ(std::filesystem::exists(source), run.status != 0);
  if (run.status != 0) return;
  const std::string id = NewId("");
  const ProgramRun back = KesletWithOperations({"restore", id});
  EXPECT_EQ(back.status, 0) << Describe(back);
  EXPECT_TRUE(ReadWholeFile(source) == PatternBytes(4000));
}

INSTANTIATE_TEST_SUITE_P(Volumes, FileSystemMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name = VolumeKindName(info.param.kind);
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace keslet::testing
