// The events the command writes for the rest of the fleet: one per
// quarantine, restore, delete, purge and pending deletion, each with its
// kind's MESSAGE_ID and the entry's fields. Read from the test sink
// (KESLET_JOURNAL_SINK), which writes what the journal would get in
// journalctl --output=json's form; and from the journal itself where one
// runs. list --json-lines gives the inventory one entry a line.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/shown_path.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;

// Parsing runs with exceptions off, so a malformed line fails the expectation with its text
// instead of throwing. The discarded value is still added, which keeps positions and counts in
// step with the lines. Empty text gives an empty vector, and a final newline adds no extra
// element.
std::vector<nlohmann::json> Lines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << line;
    lines.push_back(value);
  }
  return lines;
}

// Only runs given m_events write to the sink, so a test chooses which commands are recorded; the
// list call, for one, goes without it.
class JournalEvents : public CliTest {
 public:
  JournalEvents() { m_events = {{"KESLET_JOURNAL_SINK", m_sink.native("events.json").string()}}; }
  // Reads the sink from its beginning on each call, so the result is cumulative: four events at
  // the first call in the test below, six at the second. A sink that was never created reads as no
  // events.
  std::vector<nlohmann::json> Events() {
    std::ifstream in(m_sink.native("events.json"));
    std::stringstream text;
    text << in.rdbuf();
    return Lines(text.str());
  }

  TempDir m_sink;
  TempDir m_originals;
  Environment m_events;
};

TEST_F(JournalEvents, EachOperationIsOneEventWithItsKindAndTheEntrysFields) {
  // Both contents are 11 bytes long, so one KESLET_SIZE check fits all four events.
  WriteWholeFile(m_originals.native("a.bin"), "malware one");
  // The newline in the name must arrive escaped: written raw, it would split one record into two
  // lines and neither would parse.
  WriteWholeFile(m_originals.native("b\nc.bin"), "malware two");
  const std::string a = ShownPath(m_originals.native("a.bin"));
  const std::string b = ShownPath(m_originals.native("b\nc.bin"));
  // One job keeps the order fixed, since the table below expects a's event before b's.
  ProgramRun quarantined = Keslet({"quarantine", a, b, "--virus", "Keslet.Test", "--jobs", "1"}, m_events);
  ASSERT_EQ(quarantined.status, 0) << Describe(quarantined);

  // The inventory, one entry a line.
  ProgramRun inventory = Keslet({"list", "--json-lines", "--sort", "name"});
  ASSERT_EQ(inventory.status, 0) << Describe(inventory);
  const std::vector<nlohmann::json> entries = Lines(inventory.out);
  ASSERT_EQ(entries.size(), 2u) << inventory.out;
  EXPECT_EQ(entries[0]["path"], a);
  EXPECT_EQ(entries[1]["path"], b);
  const std::string idA = entries[0]["id"], idB = entries[1]["id"];

  ASSERT_EQ(Keslet({"restore", idA}, m_events).status, 0);
  ASSERT_EQ(Keslet({"delete", idB}, m_events).status, 0);
  const std::vector<nlohmann::json> events = Events();
  // This has to stop the test on a mismatch, because the loop below indexes the four rows of
  // expected by the number of events.
  ASSERT_EQ(events.size(), 4u);
  const std::string sha = "e3c876c1eb9ac510a7d6557d80b8eb45345cba084cf067f35ac80b9481d896e4";  // "malware one"
  const struct {
    const char* kind;
    const char* messageId;
    std::string id, path;
  } expected[] = {
      {"quarantine", "6b8d2f4c0a9e4d57b1e3c2a9f0d4e611", idA, a},
      {"quarantine", "6b8d2f4c0a9e4d57b1e3c2a9f0d4e611", idB, b},
      {"restore", "0f7a93c5e21b4c8e9d6a4b2c81e7f302", idA, a},
      {"delete", "a45c1e8b7d2f49e0b3c6d9a1f8e2b743", idB, b},
  };
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& event = events[i];
    EXPECT_EQ(event["KESLET_EVENT"], expected[i].kind);
    EXPECT_EQ(event["MESSAGE_ID"], expected[i].messageId);
    EXPECT_EQ(event["KESLET_ENTRY_ID"], expected[i].id);
    EXPECT_EQ(event["KESLET_ORIGINAL_PATH"], expected[i].path);
    EXPECT_EQ(event["KESLET_DETECTION"], "Keslet.Test");
    EXPECT_EQ(event["KESLET_SIZE"], "11");
    EXPECT_EQ(event["KESLET_RESULT"], "done");
    EXPECT_EQ(event["SYSLOG_IDENTIFIER"], "keslet");
    EXPECT_THAT(event["MESSAGE"].get<std::string>(), HasSubstr("keslet " + std::string(expected[i].kind)));
    // Only the length is checked here, as b's digest is not spelled out; a's two events, 0 and 2,
    // are compared in full after the loop.
    EXPECT_EQ(event["KESLET_SHA256"].get<std::string>().size(), 64u);
  }
  EXPECT_EQ(events[0]["KESLET_SHA256"], sha);
  EXPECT_EQ(events[2]["KESLET_SHA256"], sha);

  // A purge of an old entry; a failed quarantine is an event too.
  EntrySpec old;
  old.id = "ZRQF_1700000000_0";
  // The same bytes as a.bin, so the purge event can be checked against the same digest.
  old.streams = {StreamSpec{BACKUP_DATA, u"", "malware one"}};
  MakeEntry(quarantine(), old);
  ASSERT_EQ(Keslet({"purge", "--older-than", "30d"}, m_events).status, 0);
  EXPECT_EQ(Keslet({"quarantine", ShownPath(m_originals.native("missing.bin"))}, m_events).status, 1);
  const std::vector<nlohmann::json> later = Events();
  // The four earlier events, one for the purge and one for the quarantine that failed.
  ASSERT_EQ(later.size(), 6u);
  EXPECT_EQ(later[4]["KESLET_EVENT"], "purge");
  EXPECT_EQ(later[4]["MESSAGE_ID"], "d3b9e07c4a5f4e21a8c7b6d5e4f3a284");
  EXPECT_EQ(later[4]["KESLET_ENTRY_ID"], "ZRQF_1700000000_0");
  EXPECT_EQ(later[4]["KESLET_SHA256"], sha);
  EXPECT_EQ(later[5]["KESLET_EVENT"], "quarantine");
  EXPECT_EQ(later[5]["KESLET_RESULT"], "failed");
  // Priority 4 is syslog's warning level.
  EXPECT_EQ(later[5]["PRIORITY"], "4");
}

// Where a journal runs, the same events reach it.
TEST_F(JournalEvents, ReachTheJournalWhereOneRuns) {
  if (!std::filesystem::exists("/run/systemd/journal/socket") || system("journalctl --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no journal runs here (systemd-journald's socket is missing); the sink test covers the events";
  }
  WriteWholeFile(m_originals.native("j.bin"), "malware one");
  // The process id sets this run's detection name apart, because the journal keeps events of
  // earlier runs and the query below must find exactly one.
  const std::string virus = "Keslet.Journal." + std::to_string(getpid());
  ASSERT_EQ(Keslet({"quarantine", ShownPath(m_originals.native("j.bin")), "--virus", virus}).status, 0);
  std::string text;
  // An event may take a moment to become readable, so the query is repeated until it prints
  // something: at most 50 tries with 100 ms between them, about five seconds of waiting. If
  // nothing comes, the count check below fails.
  for (int attempt = 0; attempt < 50 && text.empty(); ++attempt) {
    FILE* journal = popen(("journalctl --output=json --no-pager KESLET_DETECTION=" + virus).c_str(), "r");
    char buffer[4096];
    for (size_t got; journal != nullptr && (got = fread(buffer, 1, sizeof buffer, journal)) > 0;) text.append(buffer, got);
    if (journal != nullptr) pclose(journal);
    if (text.empty()) usleep(100000);
  }
  const std::vector<nlohmann::json> events = Lines(text);
  ASSERT_EQ(events.size(), 1u) << text;
  EXPECT_EQ(events[0]["MESSAGE_ID"], "6b8d2f4c0a9e4d57b1e3c2a9f0d4e611");
  EXPECT_EQ(events[0]["KESLET_ORIGINAL_PATH"], ShownPath(m_originals.native("j.bin")));
}

}  // namespace
}  // namespace keslet::testing
