// Opening a log's path: a symbolic link in the place of a folder is followed
// when root or the process's user made it, never when another user planted
// it, and never in the place of the file itself.
#include "platform/posix/link_safe_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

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
