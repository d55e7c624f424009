// The fault sweep: each operation runs once to list the platform calls it
// makes, then once for every call k and every error that call can really
// return (a full disk, access denied, a sharing violation, no memory, an I/O
// error, a short read or write), with call k failing that way. After each
// run the invariants of fault_test.h must hold and nothing may stay open.
// Over a data-only source and one with alternate streams and an ACL.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/faults.h"
#include "tests/faults/fault_test.h"

namespace {

using namespace keslet;
using namespace keslet::testing;
namespace faults = keslet::posix::faults;

// One way a call can go wrong: an error (a Win32 error, or an errno for the
// POSIX steps inside the backup calls), or a short transfer of this many
// bytes.
struct Injection {
  DWORD error = ERROR_SUCCESS;
  DWORD shortBytes = 0;
};

Injection Error(DWORD error) { return Injection{error, 0}; }
Injection Short(DWORD bytes) { return Injection{ERROR_SUCCESS, bytes}; }

std::vector<Injection> InjectionsFor(const std::string& call) {
  static const std::map<std::string, std::vector<Injection>> kTable = {
      {"CreateFileW", {Error(ERROR_ACCESS_DENIED), Error(ERROR_SHARING_VIOLATION), Error(ERROR_DISK_FULL)}},
      {"ReadFile", {Error(ERROR_READ_FAULT), Error(ERROR_NOT_ENOUGH_MEMORY), Short(7)}},
      {"WriteFile", {Error(ERROR_DISK_FULL), Error(ERROR_NOT_ENOUGH_MEMORY), Error(ERROR_WRITE_FAULT), Short(7)}},
      {"FlushFileBuffers", {Error(ERROR_WRITE_FAULT), Error(ERROR_DISK_FULL)}},
      {"SetFileTime", {Error(ERROR_ACCESS_DENIED)}},
      {"SetFileAttributesW", {Error(ERROR_ACCESS_DENIED)}},
      {"DeleteFileW", {Error(ERROR_ACCESS_DENIED), Error(ERROR_SHARING_VIOLATION)}},
      {"MoveFileExW", {Error(ERROR_ACCESS_DENIED), Error(ERROR_DISK_FULL), Error(ERROR_SHARING_VIOLATION)}},
      {"GetDiskFreeSpaceExW", {Error(ERROR_ACCESS_DENIED)}},
      {"SetFileInformationByHandle",
       {Error(ERROR_ACCESS_DENIED), Error(ERROR_SHARING_VIOLATION), Error(ERROR_DISK_FULL)}},
      {"GetFileInformationByHandleEx", {Error(ERROR_ACCESS_DENIED)}},
      {"LockFileEx", {Error(ERROR_LOCK_VIOLATION)}},
      {"BackupRead", {Error(ERROR_READ_FAULT), Error(ERROR_NOT_ENOUGH_MEMORY), Short(7)}},
      {"BackupWrite", {Error(ERROR_DISK_FULL), Error(ERROR_ACCESS_DENIED), Error(ERROR_NOT_ENOUGH_MEMORY), Short(7)}},
      {"BackupRead.flistxattr", {Error(EIO), Error(ENOMEM)}},
      {"BackupRead.fgetxattr", {Error(EIO), Error(ENOMEM)}},
      {"BackupRead.pread", {Error(EIO)}},
      {"BackupWrite.pwrite", {Error(ENOSPC), Error(EIO)}},
      {"BackupWrite.ftruncate", {Error(EIO)}},
      {"BackupWrite.fchown", {Error(EPERM), Error(EIO)}},
      {"BackupWrite.fchmod", {Error(EPERM)}},
      {"BackupWrite.fsetxattr", {Error(ENOSPC), Error(EDQUOT), Error(EIO)}},
      {"BackupWrite.fremovexattr", {Error(EACCES)}},
  };
  auto it = kTable.find(call);
  if (it != kTable.end()) return it->second;
  return {Error(ERROR_ACCESS_DENIED), Error(ERROR_NOT_ENOUGH_MEMORY)};
}

// Arranges call `k` (0-based) of `calls` to go wrong as `injection` says.
void Arrange(const std::vector<std::string>& calls, size_t k, const Injection& injection) {
  const std::string& name = calls[k];
  const unsigned nth = static_cast<unsigned>(std::count(calls.begin(), calls.begin() + k + 1, name));
  if (injection.shortBytes != 0) {
    faults::ShortenCall(name, injection.shortBytes, nth);
  } else {
    faults::FailCall(name, injection.error, nth);
  }
}

std::string Described(const std::string& call, size_t k, const Injection& injection) {
  std::ostringstream out;
  out << "call " << k + 1 << " (" << call << ") ";
  if (injection.shortBytes != 0) out << "short to " << injection.shortBytes << " bytes";
  else out << "failing with " << injection.error;
  return out.str();
}

// A failed deletion may leave the piece it was to delete.
Leftovers LeftoversOf(const std::string& call, const Injection& injection) {
  return call == "DeleteFileW" && injection.shortBytes == 0 ? Leftovers::OrphansAllowed : Leftovers::None;
}

class FaultSweepTest : public FaultTest, public ::testing::WithParamInterface<SourceKind> {
 protected:
  // 150 KB: three chunks of the transfer buffer, so that calls inside the
  // chunk loops are failed too.
  const std::string m_contents = PatternBytes(150 * 1000, 7);

  template <class Run, class Check>
  void Sweep(const char* operation, Run run, Check check, ResultCode expected = KESLET_ERROR_SUCCESS) {
    faults::ScopedFaults scope;
    faults::StartCounting();
    const ResultCode clean = run();
    const std::vector<std::string> calls = faults::StopCounting();
    ASSERT_EQ(clean, expected) << operation << " without faults";
    ASSERT_FALSE(calls.empty());
    std::vector<std::string> violations;
    size_t runs = 0;
    for (size_t k = 0; k < calls.size(); ++k) {
      for (const Injection& injection : InjectionsFor(calls[k])) {
        const OpenResources before = Open();
        Arrange(calls, k, injection);
        const ResultCode result = run();
        faults::Reset();
        ++runs;
        std::string wrong = check(result, LeftoversOf(calls[k], injection));
        if (!(Open() == before)) wrong += "a handle, descriptor or registry key stays open; ";
        if (!wrong.empty()) violations.push_back(Described(calls[k], k, injection) + ": " + wrong);
      }
    }
    std::ostringstream all;
    for (const std::string& v : violations) all << "\n  " << v;
    EXPECT_TRUE(violations.empty()) << operation << ": " << violations.size() << " of " << runs
                                    << " runs broke an invariant:" << all.str();
    RecordProperty(std::string(operation) + "_calls", static_cast<int>(calls.size()));
    RecordProperty(std::string(operation) + "_runs", static_cast<int>(runs));
  }

  void SweepQuarantine(ResultCode expected);
};

TEST_P(FaultSweepTest, EveryCallOfAQuarantineFailsInTurn) {
  SweepQuarantine(KESLET_ERROR_SUCCESS);
}

// A source that cannot be deleted: the entry stays and the source goes at
// the next restart (15); on a network drive the entry is taken back (17).
TEST_P(FaultSweepTest, EveryCallOfAQuarantineOfAnUndeletableSourceFailsInTurn) {
  m_undeletableSource = true;
  SweepQuarantine(KESLET_ERROR_NEED_REBOOT);
}

TEST_P(FaultSweepTest, EveryCallOfAQuarantineOfAnUndeletableNetworkSourceFailsInTurn) {
  m_undeletableSource = true;
  PutSourceOnDrive('R', "remote");
  SweepQuarantine(KESLET_ERROR_CANNOT_DELETE_SOURCE);
}

void FaultSweepTest::SweepQuarantine(ResultCode expected) {
  const SourceKind kind = GetParam();
  FileFacts original;
  Sweep(
      "quarantine",
      [&] {
        ClearQuarantine();
        const WideString source = MakeFreshSource(kind, m_contents);
        original = *FactsOf(SourcePath());
        m_output.Clear();
        return KesletCopyAndCrypt(source.c_str(), TEXT("Sweep"), 1);
      },
      [&](ResultCode result, Leftovers leftovers) { return QuarantineViolation(result, original, leftovers); },
      expected);
}

TEST_P(FaultSweepTest, EveryCallOfARestoreFailsInTurn) {
  KeepEntryOf(GetParam(), m_contents);
  Sweep(
      "restore",
      [&] {
        PutKeptEntryBack();
        return RestoreKept();
      },
      [&](ResultCode result, Leftovers leftovers) {
        std::string wrong = RestoreViolation(result, leftovers);
        for (const auto& file : std::filesystem::directory_iterator(SourcePath().parent_path())) {
          const std::string name = file.path().filename().string();
          if (name.find(".keslet-restore") != std::string::npos) wrong += "a temporary file stays: " + name + "; ";
        }
        return wrong;
      });
}

INSTANTIATE_TEST_SUITE_P(Sources, FaultSweepTest,
                         ::testing::Values(SourceKind::DataOnly, SourceKind::StreamsAndAcl),
                         [](const ::testing::TestParamInfo<SourceKind>& info) { return NameOf(info.param); });

}  // namespace
