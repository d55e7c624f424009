// ClamAV's own programs (Debian's clamav, clamav-daemon and clamdscan) in
// front of keslet, with a signature database made here (an .hdb of a test
// file's MD5 and an .ndb body signature with a name longer than an entry
// holds; no network, no freshclam): clamscan's report, clamd on a socket and
// a prefix of the test's own with clamdscan's report, and clamd's VirusEvent
// running keslet as root with nothing but its two variables, in a mount
// namespace whose /var/lib is a tmpfs, so that the machine's quarantine it
// uses is the test's. A tree of hostile names: every detection quarantined
// once with its detection name, nothing else touched, and restore brings each
// back. Skipped with the reason where ClamAV is not installed.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/shown_path.h"
#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

using ::testing::HasSubstr;

constexpr char kHashed[] = "malware one";  // the .hdb's file
constexpr char kBodySignature[] = "KESLETBODYSIG";
constexpr char kHashName[] = "Keslet.Test.Hash.UNOFFICIAL";
// ClamAV adds ".UNOFFICIAL" to a name of a database of one's own; an entry
// keeps 49 characters of it.
const std::string kBodyName = "Keslet.Test.Body.Signature.Whose.Name.Is.Longer.Than.An.Entry.Holds";
const std::string kBodyRecorded = (kBodyName + ".UNOFFICIAL").substr(0, 49);

std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Every file below `root` with its contents.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadWholeFile(entry.path());
  }
  return files;
}

class ClamAv : public CliTest {
 public:
  void SetUp() override {
    for (const char* program : {"/usr/bin/clamscan", "/usr/sbin/clamd", "/usr/bin/clamdscan"}) {
      if (access(program, X_OK) != 0) {
        GTEST_SKIP() << program << " is not installed (apt-get install clamav clamav-daemon clamdscan)";
      }
    }
    MakeDatabase();
    MakeTree();
  }
  void TearDown() override { StopClamd(); }

  // The scanned tree and the working directory the scanner runs in.
  std::filesystem::path Work(const std::string& relative = "") const {
    return relative.empty() ? m_work.native() : m_work.native(relative);
  }
  // ClamAV's own files: the database, clamd's configuration, socket and log.
  std::filesystem::path Clam(const std::string& relative) const { return m_clam.native(relative); }

  void MakeDatabase() {
    std::filesystem::create_directories(Clam("db"));
    WriteWholeFile(Clam("db/keslet.hdb"), Md5Of(kHashed) + ":" + std::to_string(sizeof kHashed - 1) + ":Keslet.Test.Hash\n");
    std::string hex;
    for (unsigned char c : std::string(kBodySignature)) {
      char two[3];
      snprintf(two, sizeof two, "%02x", c);
      hex += two;
    }
    WriteWholeFile(Clam("db/keslet.ndb"), kBodyName + ":0:*:" + hex + "\n");
  }

  std::string Md5Of(const std::string& text) {
    WriteWholeFile(Clam("md5.in"), text);
    ProgramRun md5 = RunProgramAt("/usr/bin/md5sum", {Clam("md5.in").string()});
    std::filesystem::remove(Clam("md5.in"));
    return md5.out.substr(0, 32);
  }

  // Detections under names that a loop over the report gets wrong, and
  // innocent files beside them, one named as the rest of a path with a
  // newline would be, in the working directory too.
  void MakeTree() {
    const std::pair<std::string, bool> files[] = {  // name, whether it holds the body signature
        {"a.bin", false},
        {"new\nline.bin", false},
        {"\x1b]0;title\a.bin", false},
        {"sp: FOUND.bin", false},
        {"-dash.bin", false},
        {" lead space.bin", false},
        {"dir\n/inner.bin", false},
        {"sub/deep/body.txt", true},
        {"bad\xff\xfe.bin", true},
    };
    for (const auto& [name, body] : files) {
      const std::filesystem::path path = Work("tree/" + name);
      std::filesystem::create_directories(path.parent_path());
      WriteWholeFile(path, body ? std::string("header ") + kBodySignature + " trailer" : std::string(kHashed));
      m_detections[name] = body ? kBodyRecorded : kHashName;
    }
    WriteWholeFile(Work("tree/clean.txt"), "innocent");
    WriteWholeFile(Work("tree/line.bin"), "innocent");
    WriteWholeFile(Work("line.bin"), "innocent");
    WriteWholeFile(Work("inner.bin"), "innocent");
    m_before = Snapshot(Work());
  }

  ProgramRun Shell(const std::string& script) { return RunProgramAt("/bin/sh", {"-c", script}); }

  // The detections the quarantine holds: path -> detection name, each once.
  std::map<std::string, std::string> Held(const nlohmann::json& entries) {
    std::map<std::string, std::string> held;
    for (const nlohmann::json& entry : entries) {
      std::string path = entry["path"];
      if (entry.contains("path_bytes")) {
        path.clear();
        for (int byte : entry["path_bytes"]) path += static_cast<char>(byte);
      }
      EXPECT_TRUE(held.emplace(path, entry["virus"]).second) << "quarantined twice: " << path;
    }
    return held;
  }
  std::map<std::string, std::string> Expected() const {
    std::map<std::string, std::string> expected;
    for (const auto& [name, virus] : m_detections) expected[Work("tree/" + name).string()] = virus;
    return expected;
  }
  // Every detection is gone from the tree, every other file as it was.
  void ExpectOnlyDetectionsGone() {
    std::map<std::string, std::string> expected = m_before;
    for (const auto& [name, virus] : m_detections) expected.erase(Work("tree/" + name).string());
    EXPECT_EQ(Snapshot(Work()), expected);
  }

  void WriteClamdConfig(const std::string& virusEvent) {
    std::string config = "LocalSocket " + Clam("clamd.sock").string() + "\nDatabaseDirectory " + Clam("db").string() +
                         "\nForeground yes\nLogFile " + Clam("clamd.log").string() + "\nTemporaryDirectory " +
                         m_clam.native().string() + "\nPidFile " + Clam("clamd.pid").string() + "\n";
    if (!virusEvent.empty()) config += "VirusEvent " + virusEvent + "\n";
    WriteWholeFile(Clam("clamd.conf"), config);
  }

  // clamd on the test's socket, until StopClamd; false when it did not come
  // up within 30 seconds.
  bool StartClamd() {
    WriteClamdConfig("");
    m_clamd = fork();
    if (m_clamd == 0) {
      execl("/usr/sbin/clamd", "clamd", "-c", Clam("clamd.conf").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return WaitForSocket();
  }
  bool WaitForSocket() {
    for (int i = 0; i < 300; ++i) {
      struct stat facts {};
      if (stat(Clam("clamd.sock").c_str(), &facts) == 0 && S_ISSOCK(facts.st_mode)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void StopClamd() {
    if (m_clamd <= 0) return;
    kill(m_clamd, SIGTERM);
    int status = 0;
    waitpid(m_clamd, &status, 0);
    m_clamd = -1;
    std::filesystem::remove(Clam("clamd.sock"));
  }

  // Each entry restored in place.
  void RestoreAll(const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> arguments = prefix;
    arguments.push_back("list");
    arguments.push_back("--ids");
    ProgramRun ids = Keslet(arguments);
    ASSERT_EQ(ids.status, 0) << Describe(ids);
    std::istringstream lines(ids.out);
    for (std::string id; std::getline(lines, id);) {
      std::vector<std::string> restore = prefix;
      restore.insert(restore.end(), {"restore", id});
      ProgramRun run = Keslet(restore);
      EXPECT_EQ(run.status, 0) << Describe(run);
    }
  }

  TempDir m_work;
  TempDir m_clam;
  std::map<std::string, std::string> m_detections;  // name in tree/ -> recorded detection name
  std::map<std::string, std::string> m_before;
  pid_t m_clamd = -1;
};

TEST_F(ClamAv, ClamscanReportQuarantinesEachDetectionOnceAndRestoreBringsEachBack) {
  // Relative paths, as clamscan prints them for a relative tree: the rest of
  // "tree/new\nline.bin" names the innocent ./line.bin.
  ProgramRun run = Shell("cd " + ShellWord(Work().string()) + " && clamscan -d " + ShellWord(Clam("db").string()) + " -r -i --no-summary tree | " +
                         ShellWord(KESLET_PROGRAM) + " quarantine --from-clamscan -");
  EXPECT_EQ(run.status, 0) << Describe(run);
  EXPECT_THAT(run.err, HasSubstr("is longer than the 49 characters an entry holds"));
  ProgramRun list = Keslet({"list", "--json"});
  ASSERT_EQ(list.status, 0) << Describe(list);
  EXPECT_EQ(Held(Json(list)), Expected());
  ExpectOnlyDetectionsGone();
  RestoreAll();
  EXPECT_EQ(Snapshot(Work()), m_before);
  EXPECT_EQ(QuarantineFiles(), std::vector<std::string>{});
}

TEST_F(ClamAv, ClamdscanReportQuarantinesEachDetectionOnce) {
  ASSERT_TRUE(StartClamd()) << "clamd did not start:\n" << ReadWholeFile(Clam("clamd.log"));
  ProgramRun run = Shell("clamdscan -c " + ShellWord(Clam("clamd.conf").string()) +
                         " -i --no-summary --fdpass --multiscan " + ShellWord(Work("tree").string()) + " | " +
                         ShellWord(KESLET_PROGRAM) + " quarantine --from-clamscan -");
  EXPECT_EQ(run.status, 0) << Describe(run);
  StopClamd();
  ProgramRun list = Keslet({"list", "--json"});
  ASSERT_EQ(list.status, 0) << Describe(list);
  EXPECT_EQ(Held(Json(list)), Expected());
  ExpectOnlyDetectionsGone();
  RestoreAll();
  EXPECT_EQ(Snapshot(Work()), m_before);
}

TEST_F(ClamAv, ClamdVirusEventQuarantinesEachDetectionAsRootInTheMachinesQuarantine) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root: clamd's hook runs keslet as root, in a mount namespace";
  // clamd with the hook as a clamd.conf would have it; keslet finds neither
  // PATH nor HOME nor KESLET_PREFIX, and as root uses /var/lib/keslet,
  // here a tmpfs of the namespace. A burst: clamdscan --multiscan scans on
  // several of clamd's threads at once, and clamd waits for each hook.
  WriteClamdConfig(std::string(KESLET_PROGRAM) + " quarantine --from-env");
  const std::string keslet = ShellWord(KESLET_PROGRAM);
  const std::string script =
      "set -e; mount -t tmpfs keslet-test /var/lib; unset KESLET_PREFIX; "
      "clamd -c " + ShellWord(Clam("clamd.conf").string()) + " & clamd=$!; "
      "for i in $(seq 300); do [ -S " + ShellWord(Clam("clamd.sock").string()) + " ] && break; sleep 0.1; done; "
      "clamdscan -c " + ShellWord(Clam("clamd.conf").string()) + " -i --no-summary --fdpass --multiscan " +
      ShellWord(Work("tree").string()) + " >/dev/null || true; "
      "kill $clamd; wait $clamd || true; "
      + keslet + " --system list --json > " + ShellWord(Clam("held.json").string()) + "; "
      "for id in $(" + keslet + " --system list --ids); do " + keslet + " --system restore \"$id\" >/dev/null; done; "
      + keslet + " --system list --ids | wc -l > " + ShellWord(Clam("left.txt").string());
  ProgramRun run = RunProgramAt("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/sh", "-c", script});
  ASSERT_EQ(run.status, 0) << Describe(run) << ReadWholeFile(Clam("clamd.log"));
  const std::string held = ReadWholeFile(Clam("held.json"));
  const std::string left = ReadWholeFile(Clam("left.txt"));
  nlohmann::json entries = nlohmann::json::parse(held, nullptr, false);
  ASSERT_FALSE(entries.is_discarded()) << held;
  EXPECT_EQ(Held(entries), Expected());
  EXPECT_EQ(left, "0\n");
  EXPECT_EQ(Snapshot(Work()), m_before);
}

}  // namespace
}  // namespace keslet::testing
