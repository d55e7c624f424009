/*
 * Reads a data file record by record, recomputes its digests and puts into words whatever does not
 * fit. ReadDataFile has a DataFileReader split each record into chunks and, in digest mode, passes
 * them through a RecordPass, while a separate SHA-256 runs over the file's unnamed data. The first
 * failure ends the reading with a sentence in the result's problem field; the records listed up to
 * then stay in the result. CompareWithEntry then sets that result against the descriptor.
 */
#include "cli/data_file_check.h"

#include <algorithm>
#include <optional>

#include "cli/entry_text.h"
#include "cli/sha256.h"
#include "store/data_file_reader.h"
#include "store/digest_list.h"
#include "store/record_pass.h"
#include "store/trusted_file.h"
#include "store/utf8_text.h"

namespace keslet::cli {
namespace {

// The index counts from zero and the message from one: index 0 reads "record 1".
std::string RecordNumber(size_t index) { return "record " + std::to_string(index + 1); }

// Takes the thread's last error code, so it must run before another system call can replace that
// code.
std::string LastErrorText() { return "(error " + std::to_string(GetLastError()) + ")"; }

std::string DamageText(DataFileReader::Damage damage, size_t index) {
  switch (damage) {
    case DataFileReader::Damage::kShortHeader:
      return "the data file ends inside the header of " + RecordNumber(index);
    case DataFileReader::Damage::kNegativeSize:
    case DataFileReader::Damage::kNameTooLong:
    case DataFileReader::Damage::kNone:
    default:
      return RecordNumber(index) + " has an impossible header";
  }
}

// The stream name that a record's first chunk carries behind its header.
WideString StreamName(std::span<const BYTE> clear) {
  WideString name;
  // Two bytes make one character, low byte first: 0x3A 0x00 gives ':'. An odd byte at the end is
  // dropped, and a chunk with no clear bytes behind the header gives an empty name.
  for (size_t i = kStreamHeaderSize; i + 1 < clear.size(); i += 2) {
    name += static_cast<WCHAR>(clear[i] | (clear[i + 1] << 8));
  }
  return name;
}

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

// The records as the restore reads them (DataFileReader), so that what the
// check calls sound is what a restore can bring back. A file cut short is
// named as such here, where the restore would go on to fail its checks.
DataFileReading ReadDataFile(const WideString& path, ReadMode mode,
                             const std::function<void(uint64_t)>& progress) {
  DataFileReading reading;
  TrustVerdict trust;
  UniqueHandle file = OpenTrustedFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN, &trust);
  if (!file) {
    // A file refused by the trust check is reported with the place and the reason; one that could
    // not be opened, with the system's error code.
    reading.problem = !trust && trust.problem != TrustVerdict::Problem::kCannotOpen
                          ? "the data file is not trusted: " + QuotedPath(trust.where) + " " + Utf8(trust.reason)
                          : "the data file cannot be opened " + LastErrorText();
    return reading;
  }
  DataFileReader reader(file.get());
  std::optional<RecordPass> pass;
  // The pass exists only in digest mode. The content loop below uses it unchecked, which holds
  // because the headers-only mode takes the other branch.
  if (mode == ReadMode::kDigests) pass.emplace();
  DigestList original;
  DigestList stored;
  uint64_t done = 0;
  for (size_t index = 0;; ++index) {
    switch (reader.NextRecord()) {
      // Leaves the switch, not the loop: the record is handled below.
      case DataFileReader::Record::kNext: break;
      case DataFileReader::Record::kEnd:
        // Only here, after the last record, are the digest lists joined. A reading that stopped
        // early returns both texts empty.
        reading.originalDigests = original.Join();
        reading.storedDigests = stored.Join();
        return reading;
      case DataFileReader::Record::kReadFailed:
        reading.problem = "reading failed at " + RecordNumber(index) + " " + LastErrorText();
        return reading;
      case DataFileReader::Record::kDamaged:
        reading.problem = DamageText(reader.damage(), index);
        return reading;
    }
    const StreamHeader& header = reader.header();
    if (pass) pass->Start();
    DataFileReader::Chunk chunk = reader.NextChunk();
    // The first chunk is always there: it carries the header and the name.
    const std::span<BYTE> first = reader.chunk();
    // Worked out now, while the reader still stands at the first chunk; it is needed only if the
    // record turns out to be cut short.
    const bool nameCut = reader.clearBytes() < kStreamHeaderSize + header.dwStreamNameSize;
    // The record is listed before its contents are read, so one that fails further on still shows
    // its facts. Its name has to be copied out before the next chunk is fetched.
    reading.records.push_back(
        {header.dwStreamId, header.dwStreamAttributes, header.Size, StreamName(first.first(reader.clearBytes()))});
    if (mode == ReadMode::kHeadersOnly) {
      chunk = reader.SkipRest();
    } else {
      std::optional<Sha256> sha;
      // Only the unnamed data stream is hashed; an alternate stream has a name and is left out.
      if (header.dwStreamId == BACKUP_DATA && header.dwStreamNameSize == 0) sha.emplace();
      while (chunk == DataFileReader::Chunk::kNext) {
        const size_t clear = reader.clearBytes();
        const std::span<const BYTE> original = pass->Unscramble(reader.chunk(), clear);
        // The clear bytes at the front are header and name, not file data: with 20 of them in a
        // chunk of 100 bytes, the last 80 are hashed. The minimum keeps the offset inside the
        // span, as subspan requires.
        if (sha) sha->Update(original.subspan(std::min(clear, original.size())));
        done += reader.chunk().size();
        if (progress) progress(done);
        chunk = reader.NextChunk();
      }
      // After a failed read the digest stays empty.
      if (sha && chunk == DataFileReader::Chunk::kEnd) reading.dataSha256 = sha->HexDigest();
    }
    if (chunk == DataFileReader::Chunk::kReadFailed) {
      reading.problem = "reading failed in " + RecordNumber(index) + " " + LastErrorText();
      return reading;
    }
    if (reader.cutShort()) {
      reading.problem = "the data file ends inside the " + std::string(nameCut ? "name" : "contents") +
                        " of " + RecordNumber(index);
      return reading;
    }
    // Reached only by a record that was read to its end, so a failed or shortened one adds nothing
    // to the lists.
    if (pass) pass->Finish(original, stored);
  }
}

// Needs a reading made with ReadMode::kDigests. After a headers-only reading the digest texts are
// empty and would count as differing from any digests the entry records.
std::vector<std::string> CompareWithEntry(const QuarantineEntry& entry,
                                          const DataFileReading& reading) {
  std::vector<std::string> problems;
  // A reading that stopped has no digests, so comparing further would only add mismatches that
  // follow from the first problem.
  if (!reading.problem.empty()) {
    problems.push_back(reading.problem);
    return problems;
  }
  // A missing text counts as empty, and so does one that cannot be turned into UTF-8; either
  // matches only an empty digest list.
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
  // Named streams are passed over, since the entry's size is compared with the unnamed data alone.
  // Without such a record no size is reported as wrong.
  for (const StreamRecordFacts& record : reading.records) {
    if (record.streamId == BACKUP_DATA && record.name.empty() && record.size != entry.size) {
      problems.push_back("the file's data is " + std::to_string(record.size) +
                         " bytes; the entry records " + std::to_string(entry.size));
    }
  }
  return problems;
}

}  // namespace keslet::cli
