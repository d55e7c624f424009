// Reading an entry's data file without changing anything: the facts of each
// stream record and both digest lists recomputed, compared with what the
// descriptor recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "store/quarantine_entry.h"

namespace keslet::cli {

struct StreamRecordFacts {
  DWORD streamId = 0;
  DWORD attributes = 0;
  int64_t size = 0;
  WideString name;  // the stream name as stored, e.g. ":tag:$DATA"; empty for the file's data
};

struct DataFileReading {
  std::vector<StreamRecordFacts> records;
  std::string originalDigests;  // joined as the entry's `hash`
  std::string storedDigests;    // joined as the entry's `qhash`
  // SHA-256 of the file's own data (its unnamed data stream), in hexadecimal;
  // with ReadMode::kDigests, when the data file holds that stream.
  std::string dataSha256;
  // Empty when the whole file was read; else why reading stopped.
  std::string problem;
};

enum class ReadMode {
  kHeadersOnly,  // the records' facts; contents are skipped, digests stay empty
  kDigests,      // every byte, both digest lists
};

// Reads every record of the data file at `path`. `progress` (may be empty)
// is told the bytes read so far after every chunk.
DataFileReading ReadDataFile(const WideString& path, ReadMode mode,
                             const std::function<void(uint64_t)>& progress = {});

// What is wrong with the entry given what its data file holds, one sentence
// each; empty when the data file matches the descriptor.
std::vector<std::string> CompareWithEntry(const QuarantineEntry& entry,
                                          const DataFileReading& reading);

// "data", "alternate data" and so on: the kind of a backup stream in words.
std::string StreamKindName(DWORD streamId);

}  // namespace keslet::cli
