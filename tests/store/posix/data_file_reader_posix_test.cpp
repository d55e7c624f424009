// A read that fails at each point of a record, which the fault seam arranges
// since Linux cannot make a file's read fail on demand.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/faults.h"
#include "store/data_file_reader.h"
#include "tests/store/stream_records.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"

namespace keslet {
namespace {

using Record = DataFileReader::Record;
using Chunk = DataFileReader::Chunk;

TEST(DataFileReaderPosixTest, AReadFailingAnywhereIsAFailureNeverAnEnd) {
  const testing::Bytes record =
      testing::StreamRecord(BACKUP_ALTERNATE_DATA, 0, u":s:$DATA", testing::Pattern(70000, 3, 1));
  testing::TempDir dir;
  testing::WriteWholeFile(dir.native("entry.zrq"), std::string(record.begin(), record.end()));

  // The reads of a record: header, name, first chunk, second chunk (which
  // starts with nothing in the buffer).
  for (unsigned failing = 1; failing <= 4; ++failing) {
    UniqueHandle file = testing::OpenFile(dir.windows("entry.zrq"), GENERIC_READ);
    ASSERT_TRUE(file.valid());
    DataFileReader reader(file.get());
    posix::faults::ScopedFaults faults;
    posix::faults::FailCall("ReadFile", ERROR_READ_FAULT, failing);
    Record next = reader.NextRecord();
    Chunk chunk = Chunk::kNext;
    unsigned chunks = 0;
    if (next == Record::kNext) {
      while ((chunk = reader.NextChunk()) == Chunk::kNext) ++chunks;
    }
    DWORD error = GetLastError();
    if (failing <= 2) {
      EXPECT_EQ(next, Record::kReadFailed) << failing;
    } else {
      EXPECT_EQ(chunk, Chunk::kReadFailed) << failing;
      EXPECT_EQ(chunks, failing - 3) << failing;
    }
    EXPECT_EQ(error, DWORD(ERROR_READ_FAULT)) << failing;
    EXPECT_EQ(reader.NextRecord(), Record::kReadFailed) << failing;
  }
}

}  // namespace
}  // namespace keslet
