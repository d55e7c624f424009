// A descriptor is read only when nobody but the process's user and the
// system could have written it, in a folder only they can change: against
// the stand-in on Linux and the real security API under Wine.
#include <gtest/gtest.h>

#include <string>

#include "store/quarantine_entry.h"
#include "store/trusted_file.h"
#include "tests/store/entry_samples.h"
#include "tests/support/temp_dir.h"
#include "tests/support/everyone_writes.h"

namespace keslet {
namespace {

using testing::LetEveryoneChange;
using testing::ReportDocInfo;
using testing::TempDir;
using testing::ToUtf8;
using Problem = TrustVerdict::Problem;

// Each test gets its own temporary directory with a folder q and a valid one-record descriptor
// saved in it. The tests then loosen the access to one of the two and look at the verdict, so a
// refusal can't come from bad contents.
class TrustedDescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW(m_dir.windows("q").c_str(), nullptr));
    QuarantineEntry entry;
    ASSERT_TRUE(entry.AssignSingleFile(ReportDocInfo()));
    ASSERT_TRUE(entry.SaveDescriptor(m_descriptor.c_str()));
  }
  TrustVerdict Load() {
    // A fresh entry for each call starts with no records, so the count below shows what this load
    // alone put there.
    QuarantineEntry entry;
    TrustVerdict verdict;
    const bool loaded = entry.LoadDescriptor(m_descriptor.c_str(), &verdict);
    // The return value and the verdict must agree, and a refused load must not leave the saved
    // record in the entry.
    EXPECT_EQ(loaded, static_cast<bool>(verdict)) << ToUtf8(DescribeTrust(m_descriptor, verdict));
    EXPECT_EQ(loaded, entry.FileCount() == 1);
    return verdict;
  }

  TempDir m_dir;
  // Initialised from m_dir, so it must stay declared after it: members are built in declaration
  // order.
  const WideString m_descriptor = m_dir.windows("q\\ZRQF_1_0.xml");
};

TEST_F(TrustedDescriptorTest, OneThatOnlyTheProcessCouldHaveWrittenIsRead) {
  const TrustVerdict verdict = Load();
  EXPECT_EQ(verdict.problem, Problem::kNone);
  EXPECT_TRUE(CheckTrustedFolder(m_dir.windows("q").c_str()));
}

TEST_F(TrustedDescriptorTest, OneThatEveryoneCanChangeIsNotRead) {
  ASSERT_TRUE(LetEveryoneChange(m_descriptor));
  const TrustVerdict verdict = Load();
  EXPECT_EQ(verdict.problem, Problem::kWritable);
  EXPECT_EQ(verdict.where, m_descriptor);
  const std::string described = ToUtf8(DescribeTrust(m_descriptor, verdict));
  // Position 0 means the text starts this way; the rest of the SID is left open.
  EXPECT_EQ(described.find(ToUtf8(m_descriptor) + " can be changed by S-"), 0u) << described;
}

TEST_F(TrustedDescriptorTest, OneInAFolderThatEveryoneCanChangeIsNotRead) {
  ASSERT_TRUE(LetEveryoneChange(m_dir.windows("q")));
  const TrustVerdict verdict = Load();
  EXPECT_EQ(verdict.problem, Problem::kFolderOnTheWay);
  // Named as the walk found it: the whole path after every link.
  EXPECT_EQ(verdict.where, TEXT("\\\\?\\") + m_dir.windows("q"));
  const std::string described = ToUtf8(DescribeTrust(m_descriptor, verdict));
  EXPECT_EQ(described, ToUtf8(m_descriptor) + ": the folder " + ToUtf8(verdict.where) + " on the way " +
                           ToUtf8(verdict.reason));
  // The same access gives another problem when the folder is itself the thing checked and not a
  // step on the way to a file.
  EXPECT_EQ(CheckTrustedFolder(m_dir.windows("q").c_str()).problem, Problem::kWritable);
}

TEST_F(TrustedDescriptorTest, AFolderIsNoFileAndAFileIsNoFolder) {
  TrustVerdict verdict;
  // Windows opens a directory only with the backup flag; without it the open itself would fail
  // before the kind could be looked at.
  EXPECT_FALSE(OpenTrustedFile(m_dir.windows("q").c_str(), GENERIC_READ, FILE_SHARE_READ,
                               FILE_FLAG_BACKUP_SEMANTICS, &verdict));
  EXPECT_EQ(verdict.problem, Problem::kWrongKind);
  EXPECT_EQ(CheckTrustedFolder(m_descriptor.c_str()).problem, Problem::kWrongKind);
  // The verdict still holds kWrongKind here, so this call has to overwrite it.
  EXPECT_FALSE(OpenTrustedFile(m_dir.windows("q\\missing.xml").c_str(), GENERIC_READ, FILE_SHARE_READ, 0,
                               &verdict));
  EXPECT_EQ(verdict.problem, Problem::kCannotOpen);
  EXPECT_EQ(verdict.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(TrustedDescriptorTest, AMissingFolderCountsWhereOnlyItsOwnersCouldMakeIt) {
  // Neither not nor yet exists, so the answer rests on q, the nearest folder that does.
  EXPECT_TRUE(CheckTrustedFolderOrItsPlace(m_dir.windows("q\\not\\yet").c_str()));
  EXPECT_EQ(CheckTrustedFolder(m_dir.windows("q\\not\\yet").c_str()).problem, Problem::kCannotOpen);
  ASSERT_TRUE(LetEveryoneChange(m_dir.windows("q")));
  const TrustVerdict verdict = CheckTrustedFolderOrItsPlace(m_dir.windows("q\\not\\yet").c_str());
  EXPECT_EQ(verdict.problem, Problem::kFolderOnTheWay);
  // The existing folder is named, not the missing one, and without the prefix expected when a file
  // is loaded.
  EXPECT_EQ(verdict.where, m_dir.windows("q"));
}

}  // namespace
}  // namespace keslet
