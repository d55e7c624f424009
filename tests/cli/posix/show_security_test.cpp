// show decodes the stand-in's security record: owner and group by name, the
// mode, and the access lists in getfacl form.
#include "platform/posix/backup_records.h"
#include "tests/cli/cli_fixture.h"

namespace keslet::testing {
namespace {

namespace records = keslet::posix::backup_records;

TEST_F(CliTest, ShowDecodesTheSecurityRecord) {
  records::SecurityRecord record;
  // The expected names rest on the machine's accounts: id 0 must be root, user 65534 nobody and
  // group 65534 nogroup, or the checks below fail.
  record.owner = 0;
  record.group = 65534;
  record.mode = 0640;
  // Permissions are the usual bits, read 4, write 2 and execute 1, so 6 is shown as rw- and 4 as
  // r--. Only the named user carries an id; the other entries apply to whoever their tag says.
  const std::vector<records::AclEntry> acl = {
      {records::kAclUserObj, 6, records::kAclUndefinedId},
      {records::kAclUser, 4, 65534},
      {records::kAclGroupObj, 4, records::kAclUndefinedId},
      {records::kAclMask, 4, records::kAclUndefinedId},
      {records::kAclOther, 0, records::kAclUndefinedId}};
  record.accessAcl = records::BuildAclValue(acl);
  const std::vector<uint8_t> bytes = records::BuildSecurityRecord(record);
  EntrySpec spec;
  spec.files[0].secStr =
      NonDataText({StreamSpec{BACKUP_SECURITY_DATA, u"", std::string(bytes.begin(), bytes.end())}});
  MakeEntry(quarantine(), spec);

  ProgramRun run = Keslet({"show", spec.id, "--json"});
  ASSERT_EQ(run.status, 0) << Describe(run);
  const nlohmann::json security = Json(run)["files"][0]["non_data_streams"][0]["security"];
  EXPECT_EQ(security["owner"], "root (0)");
  EXPECT_EQ(security["group"], "nogroup (65534)");
  EXPECT_EQ(security["mode"], "0640");
  EXPECT_EQ(security["acl"], "user::rw-\nuser:nobody:r--\ngroup::r--\nmask::r--\nother::---");
  // The text could be right and still come with a complaint, so the absence of one is checked too.
  EXPECT_FALSE(security.contains("problem"));
}

}  // namespace
}  // namespace keslet::testing
