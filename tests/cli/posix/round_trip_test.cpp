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

// The steps share one id and one entry, so their order matters: the listing, show and verify must
// come before the restore, which takes the entry out of the quarantine.
TEST_F(CliTest, QuarantineListShowVerifyRestore) {
  TempDir originals;
  const std::filesystem::path file = originals.native("report.doc");
  WriteWholeFile(file, PatternBytes(300000));
  // The size 4 leaves out the terminating NUL, so the attribute is exactly the bytes of "mail".
  ASSERT_EQ(setxattr(file.c_str(), "user.origin", "mail", 4, 0), 0);
  // An access list with a named user needs a mask entry, here m::r--, or acl_set_file rejects it
  // as invalid.
  acl_t acl = acl_from_text("u::rw-,u:nobody:r--,g::r--,m::r--,o::---");
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl), 0);
  acl_free(acl);
  // Read back from the file rather than compared with the literal above, so both sides of the
  // later check have the same formatting.
  const std::string aclBefore = AclText(file, ACL_TYPE_ACCESS);

  ProgramRun quarantined = Keslet({"quarantine", file.string(), "--virus", "EICAR-Test-File"});
  ASSERT_EQ(quarantined.status, 0) << Describe(quarantined);
  EXPECT_FALSE(std::filesystem::exists(file));
  // The id is the first word of the output, up to the first space.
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
  // Fatal on a mismatch because the next line indexes the second record. That record is the
  // extended attribute: user.origin is shown without "user." as the stream :origin:$DATA.
  ASSERT_EQ(entry["stream_records"].size(), 2u) << show.out;
  EXPECT_EQ(entry["stream_records"][1]["name"], ":origin:$DATA");

  ProgramRun verify = Keslet({"verify"});
  EXPECT_EQ(verify.status, 0) << Describe(verify);

  // The id without its last character: a shortened id is enough while it fits one entry, and the
  // output must then name the full id.
  ProgramRun restore = Keslet({"restore", id.substr(0, id.size() - 1)});
  ASSERT_EQ(restore.status, 0) << Describe(restore);
  EXPECT_THAT(restore.out, HasSubstr("restoring " + id + " to " + ShownPath(file)));
  EXPECT_EQ(ReadWholeFile(file), PatternBytes(300000));
  // Zeroed, because getxattr adds no terminator: after its 4 bytes the rest stays NUL, which
  // EXPECT_STREQ relies on.
  char value[16] = {};
  EXPECT_EQ(getxattr(file.c_str(), "user.origin", value, sizeof value), 4);
  EXPECT_STREQ(value, "mail");
  EXPECT_EQ(AclText(file, ACL_TYPE_ACCESS), aclBefore);
  EXPECT_EQ(QuarantineFiles(), std::vector<std::string>{});
}

TEST_F(CliTest, RestoreRefusesANameThatLeavesItsDirectory) {
  TempDir originals;
  for (const char* name : {"..\\..\\etc\\passwd", "a/b", "..", ".", "C:evil", "a:stream"}) {
    SCOPED_TRACE(name);
    // A refused entry stays in the quarantine, so the previous round's files go first; each round
    // reuses the same id and counts files at its end.
    for (const std::string& file : QuarantineFiles()) std::filesystem::remove(quarantine(file));
    EntrySpec spec;
    spec.id = "ZRQF_9_0";
    spec.files = {FileSpec{name, RecordedDirectory(originals.native()), 1700000000, ""}};
    MakeEntry(quarantine(), spec);
    ProgramRun run = Keslet({"restore", "ZRQF_9_0", "--to", originals.native().string()});
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_THAT(run.err, HasSubstr("refusing to restore"));
    EXPECT_TRUE(std::filesystem::is_empty(originals.native()));
    // Refusal costs nothing: both files of the entry are still there.
    EXPECT_EQ(QuarantineFiles().size(), 2u);
  }
}

// The names an attacker or an odd program gives files: each file goes into
// the quarantine and comes back under exactly its own name, in place and in
// another folder, beside the files whose names the plain path form would
// reach instead, which stay as they were; and no control character of a name
// reaches the terminal.
TEST_F(CliTest, EveryNameComesBackAsItIs) {
  // A hex escape in a literal runs on through every hex digit that follows, so a new name with a
  // letter from a to f right after \x1b needs the literal split there.
  const struct {
    const char* what;
    std::string name;
    const char* neighbour;  // the file the plain form would name instead, or null
  } cases[] = {
      {"a trailing dot", "report.pdf.", "report.pdf"},
      {"a trailing space", "notes ", "notes"},
      {"dots alone", "...", nullptr},
      {"a space alone", " ", nullptr},
      {"dots and a space", ". .", nullptr},
      {"a newline that makes a second line", "x\nZRQF_1_0  spoof", nullptr},
      {"an OSC title", "\x1b]0;owned\a", nullptr},
      {"a CSI that moves the cursor", "a\x1b[2Ab", nullptr},
      {"bytes that are not UTF-8", "a\xff\xfe.bin", nullptr},
  };
  auto noControls = [](const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
      // Without the cast, a signed char holding 0xFF is -1 and would count as a control character;
      // as unsigned it is 255 and passes. Newlines are let through because they end the program's
      // own lines.
      return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F;
    });
  };
  // Both folders serve all cases and are not emptied between them, so the names must stay distinct
  // and the counts at the end add up over every case.
  TempDir originals, elsewhere;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string contents = std::string("contents of ") + c.what;
    const std::filesystem::path file = originals.native() / c.name;
    WriteWholeFile(file, contents);
    if (c.neighbour != nullptr) {
      // The two neighbours differ in text, so a mix-up between the folders shows as well as an
      // overwrite.
      WriteWholeFile(originals.native() / c.neighbour, "the neighbour");
      WriteWholeFile(elsewhere.native() / c.neighbour, "the neighbour elsewhere");
    }

    ProgramRun quarantined = Keslet({"quarantine", file.string()});
    ASSERT_EQ(quarantined.status, 0) << Describe(quarantined);
    // symlink_status looks at the name itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
    const std::string id = quarantined.out.substr(0, quarantined.out.find(' '));
    // One newline in all: a name that contains one must not add a second line to the output.
    EXPECT_EQ(std::count(quarantined.out.begin(), quarantined.out.end(), '\n'), 1) << quarantined.out;

    ProgramRun list = Keslet({"list", "--json"});
    ASSERT_EQ(list.status, 0) << Describe(list);
    for (const nlohmann::json& entry : Json(list)) {
      if (entry["id"] != id) continue;
      // Where path_bytes is present it is taken over path: an array of numbers, one a byte, so
      // \xff\xfe arrives as 255, 254 and is joined into the exact name.
      const std::string path = entry.contains("path_bytes") ? [&] {
        std::string bytes;
        for (int byte : entry["path_bytes"]) bytes += static_cast<char>(byte);
        return bytes;
      }() : entry["path"].get<std::string>();
      EXPECT_EQ(path, file.string());
    }

    // --keep-entry leaves the entry for the second restore below. With --overwrite an existing
    // file is no obstacle, so a restore that landed on the neighbour would change its text.
    ProgramRun copied = Keslet({"restore", id, "--to", elsewhere.native().string(), "--keep-entry", "--overwrite"});
    ASSERT_EQ(copied.status, 0) << Describe(copied);
    EXPECT_EQ(ReadWholeFile(elsewhere.native() / c.name), contents);
    // Without --keep-entry this restore also removes the entry, which the empty quarantine at the
    // end depends on.
    ProgramRun restored = Keslet({"restore", id});
    ASSERT_EQ(restored.status, 0) << Describe(restored);
    EXPECT_EQ(ReadWholeFile(file), contents);
    if (c.neighbour != nullptr) {
      EXPECT_EQ(ReadWholeFile(originals.native() / c.neighbour), "the neighbour");
      EXPECT_EQ(ReadWholeFile(elsewhere.native() / c.neighbour), "the neighbour elsewhere");
    }
    for (const ProgramRun* run : {&quarantined, &list, &copied, &restored}) {
      EXPECT_TRUE(noControls(run->out + run->err)) << Describe(*run);
    }
  }
  // Nothing else appeared in either folder.
  size_t expected = 0;
  // Two of the nine cases have a neighbour, so each folder should hold 2 * 2 + 7 = 11 files.
  for (const auto& c : cases) expected += c.neighbour != nullptr ? 2 : 1;
  // The empty braces are a default-constructed directory_iterator, which is the end iterator.
  EXPECT_EQ(size_t(std::distance(std::filesystem::directory_iterator(originals.native()), {})), expected);
  EXPECT_EQ(size_t(std::distance(std::filesystem::directory_iterator(elsewhere.native()), {})), expected);
  EXPECT_EQ(QuarantineFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace keslet::testing
