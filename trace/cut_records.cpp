#include "trace/cut_records.h"

#include <array>
#include <cstdint>

namespace keslet::trace {
namespace {

// A log is known by a 64-bit FNV-1a digest of its path, so that the table
// needs no memory of its own and outlives every logger, also at exit; two
// paths with one digest would at worst cost a record an empty line.
uint64_t PathDigest(const WCHAR* path) {
  uint64_t digest = 14695981039346656037ull;
  for (; *path != 0; ++path) {
    digest ^= static_cast<uint16_t>(*path);
    digest *= 1099511628211ull;
  }
  return digest;
}

struct CutRecord {
  uint64_t path = 0;
  long long sizeBefore = 0;
  bool open = false;
};

// A few logs at a time: a host that has more of them cut at once loses the
// line breaks of the oldest.
std::array<CutRecord, 16> gCutRecords;
size_t gNextSlot = 0;

CutRecord* Find(const WCHAR* path) {
  const uint64_t digest = PathDigest(path);
  for (CutRecord& record : gCutRecords) {
    if (record.open && record.path == digest) return &record;
  }
  return nullptr;
}

}  // namespace

void NoteCutRecord(const WCHAR* path, long long sizeBefore) {
  // An earlier cut that no record has ended yet keeps its size: the line it
  // began is still open.
  if (Find(path) != nullptr) return;
  gCutRecords[gNextSlot] = {PathDigest(path), sizeBefore, true};
  gNextSlot = (gNextSlot + 1) % gCutRecords.size();
}

bool EndsInCutRecord(const WCHAR* path, long long size) {
  const CutRecord* record = Find(path);
  return record != nullptr && size > record->sizeBefore;
}

void ForgetCutRecord(const WCHAR* path) {
  if (CutRecord* record = Find(path)) record->open = false;
}

}  // namespace keslet::trace
