// Resolving a path: a symbolic link in the place of a folder is followed
// when root or the process's user made it in a folder only they can change,
// never when another user planted it or could have, and never in the place
// of the file itself.
#include "platform/posix/link_safe_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_process.h"

namespace {

using keslet::posix::OpenWithoutPlantedLinks;
using keslet::testing::kNobodyGid;
using keslet::testing::kNobodyUid;

// A link that `owner` made (lchown: root can give a link to anyone).
void MakeLink(const std::filesystem::path& at, const std::string& target, uid_t owner = 0) {
  std::filesystem::create_symlink(target, at);
  ASSERT_EQ(lchown(at.c_str(), owner, owner == 0 ? 0 : kNobodyGid), 0) << at;
}

struct OpenCase {
  const char* what;
  const char* path;      // below the test's folder; relative to it when `relative`
  int error;             // 0: the file is created
  const char* createdAt; // where it then is, below the test's folder
  bool relative = false;
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.what; }

class OpenWithoutPlantedLinksTest : public ::testing::TestWithParam<OpenCase> {
 protected:
  void SetUp() override {
    if (!keslet::testing::RunningAsRoot()) GTEST_SKIP() << "needs root to give links to a user";
    const auto& base = m_dir.native();
    std::filesystem::create_directory(base / "real");
    std::filesystem::create_directory(base / "elsewhere");
    keslet::testing::WriteWholeFile(base / "plain.txt", "x");
    MakeLink(base / "mine", (base / "elsewhere").string());
    MakeLink(base / "relative", "real");
    MakeLink(base / "up", "real/..");
    MakeLink(base / "chain", "mine");
    MakeLink(base / "planted", (base / "elsewhere").string(), kNobodyUid);
    MakeLink(base / "to-planted", "planted");
    MakeLink(base / "loop-a", "loop-b");
    MakeLink(base / "loop-b", "loop-a");
    MakeLink(base / "real" / "file-link", (base / "elsewhere" / "linked.log").string());
  }
  keslet::testing::TempDir m_dir;
};

TEST_P(OpenWithoutPlantedLinksTest, FollowsOnlyTheLinksOfRootAndTheProcess) {
  const OpenCase& c = GetParam();
  std::string path = c.relative ? c.path : (m_dir.native() / c.path).string();
  std::optional<keslet::testing::ScopedWorkingDirectory> here;
  if (c.relative) here.emplace(m_dir.native());
  errno = 0;
  int fd = OpenWithoutPlantedLinks(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const int error = fd < 0 ? errno : 0;
  if (fd >= 0) close(fd);
  EXPECT_EQ(error, c.error) << strerror(error);
  if (c.createdAt != nullptr) {
    EXPECT_TRUE(std::filesystem::is_regular_file(m_dir.native(c.createdAt)));
  }
  // Nothing reached the folder that the planted link points at.
  if (c.error != 0) {
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.native("elsewhere")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenWithoutPlantedLinksTest,
    ::testing::Values(
        OpenCase{"PlainFolders", "real/x.log", 0, "real/x.log"},
        OpenCase{"RelativePath", "real/x.log", 0, "real/x.log", true},
        OpenCase{"LinkOfTheProcess", "mine/x.log", 0, "elsewhere/x.log"},
        OpenCase{"RelativeTarget", "relative/x.log", 0, "real/x.log"},
        OpenCase{"TargetGoingUp", "up/real/x.log", 0, "real/x.log"},
        OpenCase{"ChainOfTrustedLinks", "chain/x.log", 0, "elsewhere/x.log"},
        OpenCase{"PlantedLink", "planted/x.log", ELOOP, nullptr},
        OpenCase{"PlantedLinkAfterDotDot", "real/../planted/x.log", ELOOP, nullptr},
        OpenCase{"TrustedLinkToAPlantedOne", "to-planted/x.log", ELOOP, nullptr},
        OpenCase{"LinkAsTheFile", "real/file-link", ELOOP, nullptr},
        OpenCase{"LinkLoop", "loop-a/x.log", ELOOP, nullptr},
        OpenCase{"MissingFolder", "absent/x.log", ENOENT, nullptr},
        OpenCase{"FileAsAFolder", "plain.txt/x.log", ENOTDIR, nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace

// Who could have made a link on the way: its owner, and who can change the
// folder it lies in. The stand-in's path calls say so with
// ERROR_CANT_RESOLVE_FILENAME, the error of a link the system will not
// resolve.
struct PlaceCase {
  const char* what;
  mode_t folderMode;
  uid_t folderOwner;
  uid_t linkOwner;
  bool followed;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.what; }

class LinkPlaceTest : public ::testing::TestWithParam<PlaceCase> {
 protected:
  void SetUp() override {
    if (!keslet::testing::RunningAsRoot()) GTEST_SKIP() << "needs root to give folders and links to a user";
    const PlaceCase& c = GetParam();
    std::filesystem::create_directory(m_dir.native("elsewhere"));
    std::filesystem::create_directory(m_dir.native("place"));
    ASSERT_EQ(chown(m_dir.native("place").c_str(), c.folderOwner, c.folderOwner == 0 ? 0 : kNobodyGid), 0);
    ASSERT_EQ(chmod(m_dir.native("place").c_str(), c.folderMode), 0);
    MakeLink(m_dir.native("place/link"), m_dir.native("elsewhere").string(), c.linkOwner);
  }
  keslet::testing::TempDir m_dir;
};

TEST_P(LinkPlaceTest, OnlyALinkThatRootAloneCouldHaveMadeIsFollowed) {
  const PlaceCase& c = GetParam();
  errno = 0;
  const int fd = OpenWithoutPlantedLinks(m_dir.native("place/link/opened.log").string(),
                                         O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_EQ(fd < 0 ? errno : 0, c.followed ? 0 : ELOOP);
  if (fd >= 0) close(fd);
  EXPECT_EQ(std::filesystem::exists(m_dir.native("elsewhere/opened.log")), c.followed);

  SetLastError(0xdeadbeef);
  keslet::UniqueHandle created(CreateFileW(m_dir.windows("place\\link\\created.log").c_str(), GENERIC_WRITE, 0,
                                           nullptr, CREATE_NEW, 0, nullptr));
  EXPECT_EQ(created.valid(), c.followed);
  const DWORD createError = GetLastError();
  if (!c.followed) {
    EXPECT_EQ(createError, static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
  }
  created.reset();
  EXPECT_EQ(std::filesystem::exists(m_dir.native("elsewhere/created.log")), c.followed);

  SetLastError(0xdeadbeef);
  const DWORD attributes = GetFileAttributesW(m_dir.windows("place\\link\\created.log").c_str());
  EXPECT_EQ(attributes != INVALID_FILE_ATTRIBUTES, c.followed);
  if (!c.followed) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, LinkPlaceTest,
    ::testing::Values(
        PlaceCase{"RootsLinkInRootsFolder", 0755, 0, 0, true},
        PlaceCase{"RootsLinkInRootsStickyFolder", 01777, 0, 0, true},
        PlaceCase{"RootsLinkInAFolderEveryoneWrites", 0777, 0, 0, false},
        PlaceCase{"RootsLinkInAFolderItsGroupWrites", 0775, 0, 0, false},
        PlaceCase{"RootsLinkInAnotherUsersFolder", 0755, kNobodyUid, 0, false},
        PlaceCase{"RootsLinkInAnotherUsersStickyFolder", 01777, kNobodyUid, 0, false},
        PlaceCase{"AnotherUsersLinkInRootsFolder", 0755, 0, kNobodyUid, false},
        PlaceCase{"AnotherUsersLinkInRootsStickyFolder", 01777, 0, kNobodyUid, false},
        PlaceCase{"AnotherUsersLinkInTheirOwnFolder", 0755, kNobodyUid, kNobodyUid, false}),
    [](const auto& info) { return std::string(info.param.what); });
