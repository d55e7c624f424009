#include "cli/data_file_check.h"

#include <array>
#include <memory>

#include "store/digest_list.h"
#include "store/record_pass.h"
#include "store/stream_header.h"
#include "store/utf8_text.h"

namespace keslet::cli {
namespace {

// Reads up to `count` bytes, as many as the file still has.
bool ReadUpTo(HANDLE file, BYTE* into, size_t count, size_t& got) {
  got = 0;
  while (got < count) {
    DWORD chunk = 0;
    if (!ReadFile(file, into + got, static_cast<DWORD>(count - got), &chunk, nullptr)) return false;
    if (chunk == 0) break;
    got += chunk;
  }
  return true;
}

std::string RecordNumber(size_t index) { return "record " + std::to_string(index + 1); }

}  // namespace

std::string StreamKindName(DWORD streamId) {
  switch (streamId) {
    case BACKUP_DATA: return "data";
    case BACKUP_EA_DATA: return "extended attributes";
    case BACKUP_SECURITY_DATA: return "security";
    case BACKUP_ALTERNATE_DATA: return "alternate data";
    case BACKUP_LINK: return "hard link";
    case BACKUP_PROPERTY_DATA: return "property data";
    case BACKUP_OBJECT_ID: return "object id";
    case BACKUP_REPARSE_DATA: return "reparse point";
    case BACKUP_SPARSE_BLOCK: return "sparse block";
    case BACKUP_TXFS_DATA: return "transaction data";
    default: return "stream " + std::to_string(streamId);
  }
}

DataFileReading ReadDataFile(const WideString& path, ReadMode mode,
                             const std::function<void(uint64_t)>& progress) {
  DataFileReading reading;
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    reading.problem = "the data file cannot be opened (error " + std::to_string(GetLastError()) + ")";
    return reading;
  }
  auto buffer = std::make_unique<std::array<BYTE, kTransferBufferSize>>();
  BYTE* const bytes = buffer->data();
  DigestList original;
  DigestList stored;
  RecordPass pass;
  uint64_t done = 0;
  for (size_t index = 0;; ++index) {
    size_t got = 0;
    if (!ReadUpTo(file.get(), bytes, kStreamHeaderSize, got)) {
      reading.problem = "reading failed at " + RecordNumber(index) + " (error " +
                        std::to_string(GetLastError()) + ")";
      return reading;
    }
    if (got == 0) break;
    if (got < kStreamHeaderSize) {
      reading.problem = "the data file ends inside the header of " + RecordNumber(index);
      return reading;
    }
    const StreamHeader header = StreamHeader::Parse(StreamHeaderBytes(bytes, kStreamHeaderSize));
    if (header.dwStreamNameSize > kTransferBufferSize - kStreamHeaderSize ||
        header.dwStreamNameSize % 2 != 0 || header.Size < 0) {
      reading.problem = RecordNumber(index) + " has an impossible header";
      return reading;
    }
    if (!ReadUpTo(file.get(), bytes + kStreamHeaderSize, header.dwStreamNameSize, got) ||
        got < header.dwStreamNameSize) {
      reading.problem = "the data file ends inside the name of " + RecordNumber(index);
      return reading;
    }
    StreamRecordFacts facts{header.dwStreamId, header.dwStreamAttributes, header.Size, {}};
    for (size_t i = 0; i + 1 < header.dwStreamNameSize; i += 2) {
      facts.name += static_cast<WCHAR>(bytes[kStreamHeaderSize + i] |
                                       (bytes[kStreamHeaderSize + i + 1] << 8));
    }
    reading.records.push_back(std::move(facts));
    if (mode == ReadMode::kHeadersOnly) {
      LARGE_INTEGER skip{}, position{}, end{};
      skip.QuadPart = header.Size;
      if (!SetFilePointerEx(file.get(), skip, &position, FILE_CURRENT) ||
          !GetFileSizeEx(file.get(), &end) || position.QuadPart > end.QuadPart) {
        reading.problem = "the data file ends inside the contents of " + RecordNumber(index);
        return reading;
      }
      continue;
    }

    // The first chunk carries the header and the name in clear, then as many
    // content bytes as fit; the chunks after it contents only.
    size_t clear = kStreamHeaderSize + header.dwStreamNameSize;
    uint64_t left = static_cast<uint64_t>(header.Size);
    pass.Start();
    do {
      const size_t room = kTransferBufferSize - clear;
      const size_t want = left < room ? static_cast<size_t>(left) : room;
      if (!ReadUpTo(file.get(), bytes + clear, want, got)) {
        reading.problem = "reading failed in " + RecordNumber(index) + " (error " +
                          std::to_string(GetLastError()) + ")";
        return reading;
      }
      if (got < want) {
        reading.problem = "the data file ends inside the contents of " + RecordNumber(index);
        return reading;
      }
      pass.Unscramble(std::span<BYTE>(bytes, clear + got), clear);
      done += clear + got;
      left -= got;
      clear = 0;
      if (progress) progress(done);
    } while (left > 0);
    pass.Finish(original, stored);
  }
  reading.originalDigests = original.Join();
  reading.storedDigests = stored.Join();
  return reading;
}

std::vector<std::string> CompareWithEntry(const QuarantineEntry& entry,
                                          const DataFileReading& reading) {
  std::vector<std::string> problems;
  if (!reading.problem.empty()) {
    problems.push_back(reading.problem);
    return problems;
  }
  auto narrow = [](const NullableWideText& text) {
    return text ? WideToUtf8(*text).value_or("") : std::string();
  };
  if (reading.storedDigests != narrow(entry.qhash)) {
    problems.push_back("the data file's contents differ from what was stored (its digests do not "
                       "match the entry's qhash)");
  }
  if (reading.originalDigests != narrow(entry.hash)) {
    problems.push_back("the unscrambled contents differ from the original file (their digests do "
                       "not match the entry's hash)");
  }
  for (const StreamRecordFacts& record : reading.records) {
    if (record.streamId == BACKUP_DATA && record.name.empty() && record.size != entry.size) {
      problems.push_back("the file's data is " + std::to_string(record.size) +
                         " bytes; the entry records " + std::to_string(entry.size));
    }
  }
  return problems;
}

}  // namespace keslet::cli
