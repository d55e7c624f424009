// The commands that need only the store (list, show, verify, delete, purge),
// run as a person runs them, on entries written as the quarantine writes
// them. These run on both targets.
#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/shown_path.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Binary mode keeps the bytes as they are on disk, with no line-end translation on Windows. A file
// that cannot be opened reads as an empty string rather than failing the test.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the file or replaces all it held. The stream is a temporary, closed at the end of the
// statement, so the bytes are out before the next program run reads them.
void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The members are public because the table tests' lambdas reach them through a plain
// StoreCommands&, which protected access from the generated test classes would not allow.
class StoreCommands : public CliTest {
 public:
  // An entry for a file `name` of the originals folder.
  EntrySpec Entry(const std::string& id, const std::string& name, size_t size, int64_t dtime) {
    // The spec has one data stream of `size` pattern bytes and one original file, with `dtime` in
    // Unix seconds as its quarantine time. The detection name keeps EntrySpec's default, which the
    // tests below expect to be EICAR-Test-File; a test that needs another value changes the spec
    // before MakeEntry.
    EntrySpec spec;
    spec.id = id;
    spec.streams = {StreamSpec{BACKUP_DATA, u"", PatternBytes(size)}};
    spec.files = {FileSpec{name, RecordedDirectory(m_originals.native()), dtime, ""}};
    return spec;
  }
  // The path as the program is expected to print it, before any quoting. Text and JSON
  // expectations share it, while JSON's windows_path is checked against WindowsPathOf instead.
  std::string Shown(const std::string& name) { return ShownPath(m_originals.native() / name); }

  // The folder that entries record as their origin. The sources named in it need not exist for
  // these commands; only the unfinished restore test writes files here itself.
  TempDir m_originals;
};

TEST_F(StoreCommands, ListShowsOneLinePerOriginalFile) {
  MakeEntry(quarantine(), Entry("ZRQF_1700000000_0", "report.doc", 3000, 1700000000));
  // One entry with two original files: the same quarantined contents were found under two names,
  // so list owes it two lines.
  EntrySpec shared = Entry("ZRQF_1700000000_1", "a.txt", 10, 1700000100);
  shared.files.push_back(FileSpec{"b.txt", RecordedDirectory(m_originals.native()), 1700000200, ""});
  shared.virus = "";
  MakeEntry(quarantine(), shared);

  ProgramRun run = Keslet({"list"});
  ASSERT_EQ(run.status, 0) << Describe(run);
  EXPECT_THAT(run.out, HasSubstr("ZRQF_1700000000_0"));
  // 3000 / 1024 is 2.93, shown with one decimal. The JSON below gives the exact byte count.
  EXPECT_THAT(run.out, HasSubstr("2.9 KiB"));
  EXPECT_THAT(run.out, HasSubstr("EICAR-Test-File"));
  EXPECT_THAT(run.out, HasSubstr(Shown("report.doc")));
  EXPECT_THAT(run.out, HasSubstr(Shown("a.txt")));
  EXPECT_THAT(run.out, HasSubstr(Shown("b.txt")));
  // One line for the first entry and two for the shared one, which also proves that list prints no
  // heading or total.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;

  run = Keslet({"list", "--json"});
  ASSERT_EQ(run.status, 0) << Describe(run);
  nlohmann::json list = Json(run);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 3u) << run.out;
  // The items come in order of quarantine time: report.doc at 1700000000, a.txt 100 seconds later
  // and b.txt 200 seconds later.
  const nlohmann::json& report = list[0];
  EXPECT_EQ(report["id"], "ZRQF_1700000000_0");
  EXPECT_EQ(report["state"], "complete");
  EXPECT_EQ(report["size"], 3000);
  EXPECT_EQ(report["virus"], "EICAR-Test-File");
  // Every time in ISO 8601 UTC; the recorded value under a key of its own.
  EXPECT_EQ(report["quarantined"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(report["quarantined_unix"], 1700000000);
  EXPECT_EQ(report["path"], Shown("report.doc"));
  EXPECT_EQ(report["windows_path"], ToUtf8(WindowsPathOf(m_originals.native() / "report.doc")));
  EXPECT_EQ(list[1]["id"], "ZRQF_1700000000_1");
  EXPECT_EQ(list[1]["path"], Shown("a.txt"));
  EXPECT_EQ(list[2]["path"], Shown("b.txt"));
  // An empty detection name stays in JSON as an empty string; the key is not dropped.
  EXPECT_EQ(list[2]["virus"], "");
}

TEST_F(StoreCommands, ListSortsByTimeNameOrSize) {
  // The ids run 0, 1, 2 in the order of creation, and no expected order below is that one, so a
  // list left unsorted fails. By time, c.txt (…100) comes before a.txt (…200) and b.txt (…300); by
  // name the order is a, b, c, that is ids 2, 0, 1.
  MakeEntry(quarantine(), Entry("ZRQF_1_0", "b.txt", 300, 1700000300));
  MakeEntry(quarantine(), Entry("ZRQF_1_1", "c.txt", 100, 1700000100));
  MakeEntry(quarantine(), Entry("ZRQF_1_2", "a.txt", 200, 1700000200));
  // `options` is added after "list --json", and `ids` is the order expected. The first case has no
  // option and pins time as the default.
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> ids;
  } cases[] = {
      {{}, {"ZRQF_1_1", "ZRQF_1_2", "ZRQF_1_0"}},
      {{"--sort", "time"}, {"ZRQF_1_1", "ZRQF_1_2", "ZRQF_1_0"}},
      {{"--sort", "name"}, {"ZRQF_1_2", "ZRQF_1_0", "ZRQF_1_1"}},
      {{"--sort", "size"}, {"ZRQF_1_1", "ZRQF_1_2", "ZRQF_1_0"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"list", "--json"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ProgramRun run = Keslet(arguments);
    ASSERT_EQ(run.status, 0) << Describe(run);
    std::vector<std::string> ids;
    for (const nlohmann::json& item : Json(run)) ids.push_back(item["id"]);
    EXPECT_EQ(ids, c.ids) << ::testing::PrintToString(c.options);
  }
  // An unknown sort key is an error of usage, status 2, as distinct from the status 1 that verify
  // gives for damage it finds.
  ProgramRun wrong = Keslet({"list", "--sort", "colour"});
  EXPECT_EQ(wrong.status, 2) << Describe(wrong);
}

// Whatever interrupted writes or other hands left in the folder is listed as
// such, and verify finds it, without either command stopping.
TEST_F(StoreCommands, DamagedAndUnfinishedEntriesAreShownAsSuch) {
  // `arrange` leaves the damage in a store that already holds one sound entry, `id` is the name
  // the damage must be listed under, and `words` must appear in both the text and the JSON
  // problem. For a file that belongs to no entry, the id is its whole file name.
  const struct {
    const char* what;
    const char* id;
    std::function<void(StoreCommands&)> arrange;
    const char* words;
  } cases[] = {
      {"a damaged descriptor", "ZRQF_2_0",
       [](StoreCommands& t) {
         MakeEntry(t.quarantine(), t.Entry("ZRQF_2_0", "x.txt", 10, 1700000000));
         // A byte order mark and then XML cut off inside a tag, as a write that stopped partway
         // would leave it. The data file beside it stays whole.
         WriteAll(t.quarantine("ZRQF_2_0.xml"), "\xEF\xBB\xBF<?xml version=\"1.0\" ?><signature><orig");
       },
       "damaged"},
      {"a data file without its descriptor", "ZRQF_2_1",
       [](StoreCommands& t) {
         MakeEntry(t.quarantine(), t.Entry("ZRQF_2_1", "x.txt", 10, 1700000000));
         std::filesystem::remove(t.quarantine("ZRQF_2_1.xml"));
       },
       "without its descriptor"},
      {"a descriptor without its data file", "ZRQF_2_2",
       [](StoreCommands& t) {
         MakeEntry(t.quarantine(), t.Entry("ZRQF_2_2", "x.txt", 10, 1700000000));
         std::filesystem::remove(t.quarantine("ZRQF_2_2.zrq"));
       },
       "data file is missing"},
      {"a descriptor's unfinished replacement beside the descriptor", "ZRQF_2_3",
       [](StoreCommands& t) {
         MakeEntry(t.quarantine(), t.Entry("ZRQF_2_3", "x.txt", 10, 1700000000));
         // The entry still has its descriptor and data file; the leftover beside them is enough to
         // have it reported. The suffix is eight upper-case hexadecimal digits, and the lower-case
         // case further down must not count as one.
         WriteAll(t.quarantine("ZRQF_2_3.xml.saving-0000A3F1"), "\xEF\xBB\xBF<?xml");
       },
       "unfinished write"},
      {"a descriptor's unfinished replacement beside the data file alone", "ZRQF_2_4",
       [](StoreCommands& t) {
         MakeEntry(t.quarantine(), t.Entry("ZRQF_2_4", "x.txt", 10, 1700000000));
         // The renamed file holds a full descriptor, yet the entry counts as having none: a
         // replacement is not a descriptor until it has its final name.
         std::filesystem::rename(t.quarantine("ZRQF_2_4.xml"), t.quarantine("ZRQF_2_4.xml.saving-9E3779B9"));
       },
       "without its descriptor"},
      {"an unfinished replacement alone", "ZRQF_2_5",
       [](StoreCommands& t) { WriteAll(t.quarantine("ZRQF_2_5.xml.saving-00000001"), "\xEF\xBB\xBF<?xml"); },
       "only unfinished files"},
      {"an unfinished removal", "ZRQF_2_6",
       [](StoreCommands& t) {
         MakeEntry(t.quarantine(), t.Entry("ZRQF_2_6", "x.txt", 10, 1700000000));
         // The state between the two steps of a removal: the descriptor has been moved aside and
         // the data file is still there.
         std::filesystem::rename(t.quarantine("ZRQF_2_6.xml"), t.quarantine("ZRQF_2_6.xml.deleting"));
       },
       "removal that did not finish"},
      {"a name only like a replacement's", "ZRQF_2_7.xml.saving-0000a3f1",
       [](StoreCommands& t) { WriteAll(t.quarantine("ZRQF_2_7.xml.saving-0000a3f1"), "x"); },
       "belongs to no entry"},
      {"a file of no entry", "notes.txt",
       [](StoreCommands& t) { WriteAll(t.quarantine("notes.txt"), "hello"); }, "belongs to no entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty store, so that what an earlier case left cannot satisfy or
    // spoil the expectations of this one.
    for (const std::string& name : QuarantineFiles()) std::filesystem::remove(quarantine(name));
    // A sound entry beside the damaged one shows that a command goes on past the damage: list must
    // name both, and verify must still call this one ok.
    MakeEntry(quarantine(), Entry("ZRQF_1_0", "sound.txt", 10, 1700000000));
    c.arrange(*this);

    ProgramRun list = Keslet({"list"});
    ASSERT_EQ(list.status, 0) << Describe(list);
    EXPECT_THAT(list.out, HasSubstr("ZRQF_1_0"));
    EXPECT_THAT(list.out, HasSubstr(c.id));
    EXPECT_THAT(list.out, HasSubstr(c.words));

    ProgramRun json = Keslet({"list", "--json"});
    ASSERT_EQ(json.status, 0) << Describe(json);
    bool found = false;
    for (const nlohmann::json& item : Json(json)) {
      if (item["id"] != c.id) continue;
      found = true;
      // JSON has the one state "damaged" for all these cases; what tells them apart is the problem
      // text.
      EXPECT_EQ(item["state"], "damaged");
      EXPECT_THAT(item["problem"].get<std::string>(), HasSubstr(c.words));
    }
    // Without this check an item missing from the list would pass, since the expectations in the
    // loop would not run at all.
    EXPECT_TRUE(found) << json.out;

    ProgramRun verify = Keslet({"verify"});
    // One damaged entry makes the whole run exit with 1, though the sound entry is reported as ok.
    EXPECT_EQ(verify.status, 1) << Describe(verify);
    EXPECT_THAT(verify.out, HasSubstr("ZRQF_1_0  ok"));
    EXPECT_THAT(verify.out, HasSubstr(std::string(c.id) + "  DAMAGED"));
  }
}

TEST_F(StoreCommands, ShowGivesEveryFieldAndTheStreamRecords) {
  EntrySpec spec = Entry("ZRQF_1700000000_7", "report.doc", 1234, 1700000000);
  spec.streams.push_back(StreamSpec{BACKUP_ALTERNATE_DATA, u":tag:$DATA", "tagged"});
  // The security stream is kept with the file's record, not in the data file, so it must come back
  // under files[0].non_data_streams and not among the two stream_records.
  spec.files[0].secStr = NonDataText({StreamSpec{BACKUP_SECURITY_DATA, u"", std::string(40, '\x01')}});
  MakeEntry(quarantine(), spec);

  ProgramRun run = Keslet({"show", "ZRQF_1700000000_7", "--json"});
  ASSERT_EQ(run.status, 0) << Describe(run);
  nlohmann::json entry = Json(run);
  EXPECT_EQ(entry["id"], "ZRQF_1700000000_7");
  EXPECT_EQ(entry["state"], "complete");
  // The entry's size is that of the data stream alone; the 6 bytes of the alternate stream are not
  // added.
  EXPECT_EQ(entry["size"], 1234);
  EXPECT_EQ(entry["virus"], "EICAR-Test-File");
  EXPECT_EQ(entry["qname"], "ZRQF_1700000000_7.zrq");
  EXPECT_EQ(entry["flags"], 4);
  // 64 characters are a 32-byte digest in hexadecimal. Only the length is checked here; the verify
  // tests cover a qhash that does not match.
  EXPECT_EQ(entry["hash"].get<std::string>().size(), 64u);
  EXPECT_EQ(entry["qhash"].get<std::string>().size(), 64u);
  EXPECT_EQ(entry["data_file"], ShownPath(quarantine("ZRQF_1700000000_7.zrq")));
  ASSERT_EQ(entry["stream_records"].size(), 2u) << run.out;
  EXPECT_EQ(entry["stream_records"][0]["kind"], "data");
  EXPECT_EQ(entry["stream_records"][0]["size"], 1234);
  EXPECT_EQ(entry["stream_records"][1]["kind"], "alternate data");
  EXPECT_EQ(entry["stream_records"][1]["name"], ":tag:$DATA");
  EXPECT_EQ(entry["stream_records"][1]["size"], 6);
  ASSERT_EQ(entry["files"].size(), 1u);
  const nlohmann::json& file = entry["files"][0];
  EXPECT_EQ(file["path"], Shown("report.doc"));
  EXPECT_EQ(file["attributes"], FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(file["attribute_names"], "ARCHIVE");
  EXPECT_EQ(file["written"], "2023-11-14T22:13:22Z");
  // A FILETIME counts 100 ns steps since 1601, which is 11644473600 seconds before 1970. 22:13:22Z
  // is Unix time 1700000002, so the value is (1700000002 + 11644473600) * 10000000. The raw number
  // is given beside the text because ISO seconds would lose any fraction.
  EXPECT_EQ(file["written_filetime"], 133444736020000000);
  ASSERT_EQ(file["non_data_streams"].size(), 1u);
  EXPECT_EQ(file["non_data_streams"][0]["kind"], "security");
  EXPECT_EQ(file["non_data_streams"][0]["size"], 40);

  ProgramRun text = Keslet({"show", "ZRQF_1700000000_7"});
  ASSERT_EQ(text.status, 0) << Describe(text);
  EXPECT_THAT(text.out, HasSubstr("alternate data ':tag:$DATA', 6 bytes"));
  EXPECT_THAT(text.out, HasSubstr("data, 1234 bytes"));
  EXPECT_THAT(text.out, HasSubstr(Shown("report.doc")));
}

// A POSIX file name as the library records it: on Linux each control
// character and each character Windows forbids as its private-use stand-in
// U+F000 + the byte (docs/platform.md), on Windows as it is.
std::string RecordedName(const std::string& name) {
#ifdef _WIN32
  return name;
#else
  std::string recorded;
  for (char c : name) {
    // Where char is signed, a byte of 0x80 or more is negative and would pass for a control
    // character; the cast keeps the bytes of UTF-8 names out of the test below.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos) {
      // The three UTF-8 bytes of U+F000 + byte. A newline, 0x0A, gives EF 80 8A; a '|', 0x7C,
      // gives EF 81 BC, since 0x7C >> 6 is 1 and 0x7C & 0x3F is 0x3C.
      recorded += "\xef";
      recorded += static_cast<char>(0x80 + (byte >> 6));
      recorded += static_cast<char>(0x80 + (byte & 0x3F));
    } else {
      recorded += c;
    }
  }
  return recorded;
#endif
}

// Whatever a name or a detection name holds, a person's terminal gets no
// control character from it and each entry stays one line; JSON keeps the
// exact text.
TEST_F(StoreCommands, HostileNamesAreQuotedOneLinePerEntry) {
  // Printed raw, this name would break its line in two, and a shell it was pasted into would run
  // the command in it.
  const std::string newline = "x\n$(id>PWNED)";
  // An escape sequence that sets the terminal's title, ended by the bell character. The detection
  // name below holds the sequence that clears the screen.
  const std::string title = "\x1b]0;owned\a.txt";
  EntrySpec spoof = Entry("ZRQF_1_0", RecordedName(newline), 10, 1700000000);
  spoof.virus = "\x1b[2J`id`";
  MakeEntry(quarantine(), spoof);
  MakeEntry(quarantine(), Entry("ZRQF_1_1", RecordedName(title), 10, 1700000100));
  // Newlines pass here because the program ends its own lines with them; the line count below
  // catches one that came from a name. DEL, 0x7F, counts as a control character too.
  auto noControls = [](const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
      return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F;
    });
  };

  ProgramRun list = Keslet({"list"});
  ASSERT_EQ(list.status, 0) << Describe(list);
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2) << list.out;
  EXPECT_TRUE(noControls(list.out)) << list.out;
  // The name is printed in the shell's $'...' form, where a newline becomes \n and ESC becomes
  // \033, so the text can be pasted back as one harmless word.
  EXPECT_THAT(list.out, HasSubstr("x\\n$(id>PWNED)'"));
  EXPECT_THAT(list.out, HasSubstr("$'\\033[2J`id`'"));
  EXPECT_THAT(list.out, HasSubstr("\\033]0;owned\\a.txt'"));

  for (const char* id : {"ZRQF_1_0", "ZRQF_1_1"}) {
    ProgramRun show = Keslet({"show", id});
    ASSERT_EQ(show.status, 0) << Describe(show);
    EXPECT_TRUE(noControls(show.out)) << show.out;
  }
  // The argument matches no entry, and the error message repeats what was typed, so it needs the
  // same quoting as a stored name.
  ProgramRun wrong = Keslet({"show", "\x1b]0;typed\a"});
  EXPECT_EQ(wrong.status, 1) << Describe(wrong);
  EXPECT_TRUE(noControls(wrong.err)) << wrong.err;
  // A second argument is refused as wrong usage, status 2, even though the first names an entry.
  // This message goes through another path and must be quoted as well.
  ProgramRun refused = Keslet({"show", "ZRQF_1_0", "\x1b]0;typed\a"});
  EXPECT_EQ(refused.status, 2) << Describe(refused);
  EXPECT_TRUE(noControls(refused.err)) << refused.err;

  ProgramRun json = Keslet({"list", "--json"});
  ASSERT_EQ(json.status, 0) << Describe(json);
  // JSON escapes control characters, so the raw output has none, while the parsed values below
  // equal the exact text.
  EXPECT_TRUE(noControls(json.out)) << json.out;
  const nlohmann::json entries = Json(json);
  ASSERT_EQ(entries.size(), 2u) << json.out;
  EXPECT_EQ(entries[0]["path"], Shown(newline));
  EXPECT_EQ(entries[0]["virus"], spoof.virus);
  EXPECT_EQ(entries[1]["path"], Shown(title));
  // `path` gives the name as the file system has it, `name` as the entry records it. On Linux the
  // two differ, since the record holds the private-use characters.
  EXPECT_EQ(entries[1]["name"], RecordedName(title));
}

TEST_F(StoreCommands, EntriesAreNamedByIdOrUniquePrefix) {
  // ZRQF_1_1 is also the start of ZRQF_1_10, so a rule of unique prefixes alone could never name
  // it.
  for (const char* id : {"ZRQF_1_1", "ZRQF_1_10", "ZRQF_2_0"}) {
    MakeEntry(quarantine(), Entry(id, "x.txt", 10, 1700000000));
  }
  // An exact id wins over longer ids that begin with it, a prefix counts when one entry has it,
  // and the name of the descriptor file works as the id. A prefix that several entries share is
  // refused with status 1, and the message names each of them.
  const struct {
    const char* name;
    int status;
    std::vector<std::string> expected;  // the id shown, or the candidates named
  } cases[] = {
      {"ZRQF_1_1", 0, {"ZRQF_1_1"}},
      {"ZRQF_1_10", 0, {"ZRQF_1_10"}},
      {"ZRQF_2", 0, {"ZRQF_2_0"}},
      {"ZRQF_2_0.xml", 0, {"ZRQF_2_0"}},
      {"ZRQF_1", 1, {"ZRQF_1_1", "ZRQF_1_10"}},
      {"ZRQF_", 1, {"ZRQF_1_1", "ZRQF_1_10", "ZRQF_2_0"}},
      {"ZRQF_3", 1, {"no entry"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = Keslet({"show", c.name, "--json"});
    // An assertion, not an expectation: if the status is wrong, standard output may hold no JSON
    // to parse.
    ASSERT_EQ(run.status, c.status) << Describe(run);
    if (c.status == 0) {
      EXPECT_EQ(Json(run)["id"], c.expected.front());
    } else {
      for (const std::string& word : c.expected) EXPECT_THAT(run.err, HasSubstr(word));
    }
  }
}

// A restore that stopped before its rename left its temporary file in the
// entry's directory, never under the file's own name: verify names it, and
// files that only look alike are not taken for one.
TEST_F(StoreCommands, VerifyFindsWhatAnUnfinishedRestoreLeft) {
  MakeEntry(quarantine(), Entry("ZRQF_1_0", "x.txt", 100, 1700000000));
  // The temporary name is a dot, the entry's id, eight lower-case hexadecimal digits and the
  // suffix.
  WriteAll(m_originals.native(".ZRQF_1_0.0000abcd.keslet-restore"), "partial");
  // Each name breaks one rule: an id with no entry in the store, four digits instead of eight, no
  // leading dot, and upper-case digits.
  for (const char* lookalike : {".ZRQF_1_1.0000abcd.keslet-restore", ".ZRQF_1_0.abcd.keslet-restore",
                                "ZRQF_1_0.0000abcd.keslet-restore", ".ZRQF_1_0.0000ABCD.keslet-restore"}) {
    WriteAll(m_originals.native(lookalike), "not one");
  }
  ProgramRun run = Keslet({"verify"});
  // The entry itself was not touched; the leftover alone makes the status 1.
  EXPECT_EQ(run.status, 1) << Describe(run);
  EXPECT_THAT(run.out, HasSubstr("an unfinished restore left " +
                                 Printed(ShownPath(m_originals.native(".ZRQF_1_0.0000abcd.keslet-restore")))));
  // Two lines in all, so none of the four lookalikes added one.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
}

TEST_F(StoreCommands, VerifyFindsDamagedDataFilesAndWritesNothing) {
  // `damage` edits the data file's bytes in memory, and `words` is what verify must say about it;
  // nullptr marks the case that must pass.
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* words;
  } cases[] = {
      {"a sound entry", [](std::string&) {}, nullptr},
      {"a changed byte", [](std::string& bytes) { bytes[bytes.size() / 2] ^= 0x40; }, "qhash"},
      {"a cut file", [](std::string& bytes) { bytes.resize(bytes.size() - 100); }, "ends inside the contents"},
      {"bytes after the last record", [](std::string& bytes) { bytes += "junk"; }, "ends inside the header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : QuarantineFiles()) std::filesystem::remove(quarantine(name));
    // Large enough that the middle byte, and the end after 100 bytes are cut, both fall inside the
    // file's contents. The four bytes of "junk" are too few for another record's header, so verify
    // reads them as one cut short.
    MakeEntry(quarantine(), Entry("ZRQF_1_0", "x.txt", 200000, 1700000000));
    std::string bytes = ReadAll(quarantine("ZRQF_1_0.zrq"));
    c.damage(bytes);
    WriteAll(quarantine("ZRQF_1_0.zrq"), bytes);
    const std::string descriptor = ReadAll(quarantine("ZRQF_1_0.xml"));

    ProgramRun run = Keslet({"verify", "ZRQF_1_0"});
    if (c.words == nullptr) {
      EXPECT_EQ(run.status, 0) << Describe(run);
      EXPECT_THAT(run.out, HasSubstr("ZRQF_1_0  ok"));
    } else {
      EXPECT_EQ(run.status, 1) << Describe(run);
      EXPECT_THAT(run.out, HasSubstr("ZRQF_1_0  DAMAGED"));
      EXPECT_THAT(run.out, HasSubstr(c.words));
    }
    EXPECT_EQ(ReadAll(quarantine("ZRQF_1_0.zrq")), bytes);
    EXPECT_EQ(ReadAll(quarantine("ZRQF_1_0.xml")), descriptor);
    // With the byte comparisons above, this shows that verify repairs, renames and adds nothing.
    // The comparison depends on order: QuarantineFiles has to give the names sorted.
    EXPECT_EQ(QuarantineFiles(), (std::vector<std::string>{"ZRQF_1_0.xml", "ZRQF_1_0.zrq"}));
  }
}

TEST_F(StoreCommands, VerifyChecksOnlyTheEntriesNamed) {
  MakeEntry(quarantine(), Entry("ZRQF_1_0", "x.txt", 10, 1700000000));
  MakeEntry(quarantine(), Entry("ZRQF_1_1", "y.txt", 10, 1700000000));
  // The damage is in the entry that is not named, so the first run must exit with 0 and not
  // mention it; the run over the whole store then finds it.
  WriteAll(quarantine("ZRQF_1_1.zrq"), "junk");
  ProgramRun run = Keslet({"verify", "ZRQF_1_0"});
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_THAT(run.out, Not(HasSubstr("ZRQF_1_1")));
  run = Keslet({"verify"});
  EXPECT_EQ(run.status, 1) << Describe(run);
  EXPECT_THAT(run.out, HasSubstr("ZRQF_1_1  DAMAGED"));
}

TEST_F(StoreCommands, DeleteRemovesBothFilesOfEachEntryOrNothing) {
  MakeEntry(quarantine(), Entry("ZRQF_1_0", "x.txt", 10, 1700000000));
  MakeEntry(quarantine(), Entry("ZRQF_1_1", "y.txt", 10, 1700000000));
  MakeEntry(quarantine(), Entry("ZRQF_2_0", "z.txt", 10, 1700000000));
  WriteAll(quarantine("ZRQF_2_0.xml.saving-0000A3F1"), "left over");
  // A removal that stopped after moving the descriptor aside.
  MakeEntry(quarantine(), Entry("ZRQF_3_0", "w.txt", 10, 1700000000));
  std::filesystem::rename(quarantine("ZRQF_3_0.xml"), quarantine("ZRQF_3_0.xml.deleting"));

  // One name that names nothing: nothing is removed.
  ProgramRun run = Keslet({"delete", "ZRQF_1_0", "ZRQF_9"});
  EXPECT_EQ(run.status, 2) << Describe(run);
  // Two files for each of the four entries, one of them as .deleting, and the leftover .saving
  // file make nine. All names are resolved before anything is removed, so ZRQF_9 saves ZRQF_1_0
  // too.
  EXPECT_EQ(QuarantineFiles().size(), 9u);

  // An exact id and two unique prefixes. ZRQF_2_0 must take its leftover replacement with it, and
  // for ZRQF_3_0 the removal that stopped is carried to its end.
  run = Keslet({"delete", "ZRQF_1_1", "ZRQF_2", "ZRQF_3"});
  ASSERT_EQ(run.status, 0) << Describe(run);
  EXPECT_THAT(run.out, HasSubstr("ZRQF_1_1  deleted"));
  EXPECT_THAT(run.out, HasSubstr("ZRQF_2_0  deleted"));
  EXPECT_THAT(run.out, HasSubstr("ZRQF_3_0  deleted"));
  EXPECT_EQ(QuarantineFiles(), (std::vector<std::string>{"ZRQF_1_0.xml", "ZRQF_1_0.zrq"}));
}

// A data file that a quarantine is still writing is locked by it, until its
// source has been dealt with: delete and purge leave it, whatever list calls
// it meanwhile, and take it once the lock is gone.
TEST_F(StoreCommands, DeleteAndPurgeLeaveADataFileThatIsBeingWritten) {
  MakeEntry(quarantine(), Entry("ZRQF_1_0", "x.txt", 10, 1700000000));  // its descriptor not yet written
  std::filesystem::remove(quarantine("ZRQF_1_0.xml"));
  MakeEntry(quarantine(), Entry("ZRQF_1_1", "y.txt", 10, 1700000000));  // its source not yet deleted
  // Each refused command must leave exactly these names, so a descriptor moved aside and not put
  // back would show.
  const std::vector<std::string> before = QuarantineFiles();
  std::vector<UniqueHandle> writers;
  for (const char* name : {"ZRQF_1_0.zrq", "ZRQF_1_1.zrq"}) {
    const WideString dataFile = WindowsPathOf(quarantine(name));
    writers.emplace_back(CreateFileW(dataFile.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writers.back().valid());
    OVERLAPPED from = {};
    // Offset 0 and a length of MAXDWORD in both halves lock the whole range of the file.
    // LOCKFILE_FAIL_IMMEDIATELY makes a lock that cannot be had fail the test instead of hanging
    // it.
    ASSERT_TRUE(LockFileEx(writers.back().get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                           MAXDWORD, MAXDWORD, &from));
  }
  // Both entries date from 2023, so an age of one day makes purge choose them and come up against
  // the locks.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"delete", "ZRQF_1_0"}, std::vector<std::string>{"delete", "ZRQF_1_1"},
        std::vector<std::string>{"purge", "--older-than", "1d"}}) {
    ProgramRun run = Keslet(command);
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_THAT(run.err, HasSubstr("still writing")) << Describe(run);
    EXPECT_EQ(QuarantineFiles(), before);
  }
  // Closing the handles gives up the locks, after which the same entries can be deleted, the one
  // without a descriptor included.
  writers.clear();
  ProgramRun run = Keslet({"delete", "ZRQF_1_0", "ZRQF_1_1"});
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_TRUE(QuarantineFiles().empty());
}

TEST_F(StoreCommands, PurgeRemovesOnlyEntriesOlderThanTheDuration) {
  // Purge measures age against the clock, so the entries are dated from the present: one 40 days
  // old, one an hour old.
  const int64_t now = int64_t(std::time(nullptr));
  MakeEntry(quarantine(), Entry("ZRQF_1_0", "old.txt", 10, now - 40 * 86400));
  MakeEntry(quarantine(), Entry("ZRQF_1_1", "new.txt", 10, now - 3600));
  const std::vector<std::string> before = QuarantineFiles();

  // The dry run names what it would delete, exits with 0 and leaves the store as it was.
  ProgramRun run = Keslet({"purge", "--older-than", "30d", "--dry-run"});
  ASSERT_EQ(run.status, 0) << Describe(run);
  EXPECT_THAT(run.out, HasSubstr("ZRQF_1_0  would be deleted"));
  EXPECT_THAT(run.out, Not(HasSubstr("ZRQF_1_1")));
  EXPECT_EQ(QuarantineFiles(), before);

  // One hour is less than 12, so the newer entry stays; the 40-day-old one goes with both its
  // files.
  run = Keslet({"purge", "--older-than", "12h"});
  ASSERT_EQ(run.status, 0) << Describe(run);
  EXPECT_EQ(QuarantineFiles(), (std::vector<std::string>{"ZRQF_1_1.xml", "ZRQF_1_1.zrq"}));

  // A duration is a number and a unit. A missing unit, a missing number, an unknown unit and a
  // minus sign are each refused with status 2, and the entry that is left survives them all.
  for (const char* wrong : {"30", "d", "30x", "-1d", ""}) {
    run = Keslet({"purge", "--older-than", wrong});
    EXPECT_EQ(run.status, 2) << wrong << "\n" << Describe(run);
  }
  EXPECT_EQ(QuarantineFiles().size(), 2u);
}

TEST_F(StoreCommands, EveryCommandHasHelpAndTheProgramAVersion) {
  for (const char* command : {"quarantine", "list", "show", "verify", "restore", "delete", "purge", "pending"}) {
    ProgramRun run = Keslet({command, "--help"});
    EXPECT_EQ(run.status, 0) << command << "\n" << Describe(run);
    EXPECT_THAT(run.out, HasSubstr(command)) << command;
  }
  ProgramRun version = Keslet({"--version"});
  EXPECT_EQ(version.status, 0) << Describe(version);
  EXPECT_THAT(version.out, HasSubstr("keslet "));
  // No command at all is wrong usage, not a request for help, so the status is 2 and not 0.
  ProgramRun nothing = Keslet({});
  EXPECT_EQ(nothing.status, 2) << Describe(nothing);
}

}  // namespace
}  // namespace keslet::testing
