// The whole journey of a file through the program: quarantined, listed,
// shown, verified and restored with its contents, extended attributes and
// access list; and a descriptor's name that would leave its directory refused.
#include <sys/acl.h>
#include <sys/xattr.h>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/shown_path.h"
#include "tests/support/linux_conditions.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;

TEST_F(CliTest, QuarantineListShowVerifyRestore) {
  TempDir originals;
  const std::filesystem::path file = originals.native("report.doc");
  WriteWholeFile(file, PatternBytes(300000));
  // The value is stored as 4 bytes without a terminating NUL.
  ASSERT_EQ(setxattr(file.c_str(), "user.origin", "mail", 4, 0), 0);
  // An access list that names a user needs a mask entry, here m::r--, or it is not valid.
  acl_t acl = acl_from_text("u::rw-,u:nobody:r--,g::r--,m::r--,o::---");
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl), 0);
  acl_free(acl);
  const std::string aclBefore = AclText(file, ACL_TYPE_ACCESS);

  ProgramRun quarantined = Keslet({"quarantine", file.string(), "--virus", "EICAR-Test-File"});
  ASSERT_EQ(quarantined.status, 0) << Describe(quarantined);
  EXPECT_FALSE(std::filesystem::exists(file));
  // The output begins with the new entry's id, which ends at the first space.
  const std::string id = quarantined.out.substr(0, quarantined.out.find(' '));
  EXPECT_EQ(id.rfind("ZRQF_", 0), 0u) << quarantined.out;

  ProgramRun list = Keslet({"list", "--json"});
  ASSERT_EQ(list.status, 0) << Describe(list);
  nlohmann::json entries = Json(list);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["id"], id);
  EXPECT_EQ(entries[0]["path"], ShownPath(file));
  EXPECT_EQ(entries[0]["size"], 300000);
  EXPECT_EQ(entries[0]["virus"], "EICAR-Test-File");

  ProgramRun show = Keslet({"show", id, "--json"});
  ASSERT_EQ(show.status, 0) << Describe(show);
  nlohmann::json entry = Json(show);
  // One record for the contents and one for the extended attribute, whose name loses its "user."
  // prefix: user.origin becomes ":origin:$DATA". The access list adds no record here.
  ASSERT_EQ(entry["stream_records"].size(), 2u) << show.out;
  EXPECT_EQ(entry["stream_records"][1]["name"], ":origin:$DATA");

  ProgramRun verify = Keslet({"verify"});
  EXPECT_EQ(verify.status, 0) << Describe(verify);

  // The id without its last character, as in "ZRQF_1700000000_" for "ZRQF_1700000000_0". A prefix
  // is enough while it fits a single entry, and the output must name the full id.
  ProgramRun restore = Keslet({"restore", id.substr(0, id.size() - 1)});
  ASSERT_EQ(restore.status, 0) << Describe(restore);
  EXPECT_THAT(restore.out, HasSubstr("restoring " + id + " to " + ShownPath(file)));
  EXPECT_EQ(ReadWholeFile(file), PatternBytes(300000));
  // Zeroed and larger than the value, so the 4 bytes read back are followed by a NUL and can be
  // compared as a string.
  char value[16] = {};
  EXPECT_EQ(getxattr(file.c_str(), "user.origin", value, sizeof value), 4);
  EXPECT_STREQ(value, "mail");
  EXPECT_EQ(AclText(file, ACL_TYPE_ACCESS), aclBefore);
  // A successful restore removes the entry, both data file and descriptor.
  EXPECT_EQ(QuarantineFiles(), std::vector<std::string>{});
}

TEST_F(CliTest, RestoreRefusesANameThatLeavesItsDirectory) {
  TempDir originals;
  // Parent steps with backslashes, a slash, the parent directory itself, a drive or stream colon,
  // and a name of which nothing remains once trailing dots and spaces are dropped, as Windows
  // does.
  for (const char* name : {"..\\..\\etc\\passwd", "a/b", "..", "C:evil", ". ."}) {
    SCOPED_TRACE(name);
    // A refused entry stays in the folder, so the one from the previous name is cleared first. The
    // names are collected before the first removal, so the folder does not change while it is
    // being read.
    for (const std::string& file : QuarantineFiles()) std::filesystem::remove(quarantine(file));
    EntrySpec spec;
    spec.id = "ZRQF_9_0";
    spec.files = {FileSpec{name, RecordedDirectory(originals.native()), 1700000000, ""}};
    MakeEntry(quarantine(), spec);
    ProgramRun run = Keslet({"restore", "ZRQF_9_0", "--to", originals.native().string()});
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_THAT(run.err, HasSubstr("refusing to restore"));
    EXPECT_TRUE(std::filesystem::is_empty(originals.native()));
    // Refusing must not cost the entry: ZRQF_9_0.zrq and ZRQF_9_0.xml are both still there.
    EXPECT_EQ(QuarantineFiles().size(), 2u);
  }
}

}  // namespace
}  // namespace keslet::testing
