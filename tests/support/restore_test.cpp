/*
 * Builds quarantine entries for restore tests and runs the restore on them. An entry comes either
 * from the library's own quarantine call, recognised by comparing folder listings, or from records
 * that are serialised, scrambled and digested here with the store's code. Both ways end in a
 * QuarantinedFile, whose descriptor path, name and directory are what the restore is called with.
 * Snapshots of the two files taken before and after a call show whether the entry changed.
 */
#include "tests/support/restore_test.h"

#include <algorithm>

#include "platform/byte_order.h"
#include "store/base64.h"
#include "store/digest_list.h"
#include "store/record_pass.h"
#include "tests/frame/frame_test_support.h"

namespace keslet::testing {
namespace {

// A missing file gives nullopt and an empty file an empty string, so a snapshot can tell deletion
// from truncation.
std::optional<std::string> ContentsIfAny(const std::filesystem::path& path) {
  if (path.empty() || !std::filesystem::exists(path)) return std::nullopt;
  return ReadWholeFile(path);
}

// One record as the quarantine stores it, a transfer buffer at a time.
void ScrambleRecord(Bytes& record, size_t clearBytes, DigestList& original, DigestList& stored) {
  RecordPass pass;
  pass.Start();
  for (size_t offset = 0; offset < record.size(); offset += kTransferBufferSize) {
    std::span<BYTE> chunk =
        std::span<BYTE>(record).subspan(offset, std::min(kTransferBufferSize, record.size() - offset));
    const std::span<const BYTE> out = pass.Scramble(chunk, offset == 0 ? clearBytes : 0);
    // The result replaces the chunk it was made from, so the caller's record becomes the stored
    // form in place.
    std::copy(out.begin(), out.end(), chunk.begin());
  }
  pass.Finish(original, stored);
}

std::string Base64Of(const Bytes& block) {
  if (block.empty()) return {};
  // Base64 turns 3 bytes into 4 characters, rounded up: a block of 20 bytes needs 28, and the
  // buffer has 44. The length that Encode returns then cuts off the rest.
  std::string text(2 * block.size() + 4, '\0');
  CBase64 codec;
  text.resize(size_t(codec.Encode(block.data(), int(block.size()), text.data())));
  return text;
}

// At most N - 1 units are copied into the zeroed field, so it stays terminated: with N = 8, a text
// of 10 units keeps its first 7.
template <size_t N>
void SetFixedText(std::array<WCHAR, N>& field, const std::string& utf8) {
  const WideString text = FromUtf8(utf8);
  field.fill(WCHAR(0));
  std::copy_n(text.begin(), std::min(text.size(), N - 1), field.begin());
}

}  // namespace

// Lays the fields out at fixed offsets, low byte first, whatever the host's byte order. The name
// length is in bytes: ":a:$DATA" has 8 units and is stored as 16, so with 5 bytes of contents the
// record is 20 + 16 + 5 = 41 bytes long.
Bytes StreamRecordBytes(const StreamSpec& stream) {
  Bytes record(kStreamHeaderSize);
  StoreLittleEndian32(stream.id, &record[0]);
  StoreLittleEndian32(stream.attributes, &record[4]);
  StoreLittleEndian64(stream.contents.size(), &record[8]);
  StoreLittleEndian32(uint32_t(stream.name.size() * 2), &record[16]);
  for (char16_t c : stream.name) {
    record.push_back(BYTE(c));
    record.push_back(BYTE(c >> 8));
  }
  record.insert(record.end(), stream.contents.begin(), stream.contents.end());
  return record;
}

EntrySnapshot SnapshotOf(const EntryFiles& files) {
  return EntrySnapshot{ContentsIfAny(files.descriptor), ContentsIfAny(files.dataFile)};
}

void RestoreTest::SetUp() {
  OperationTest::SetUp();
  ASSERT_TRUE(WineBackupShimsInPlace(true)) << "the test BackupWrite is not in place";
  // Registrations outlive the tests that made them.
  const UserInfo nobody = {};
  ASSERT_EQ(KesletSetUserInfo(&nobody), KESLET_ERROR_SUCCESS);
  m_output.Clear();
}

QuarantinedFile RestoreTest::Quarantine(const std::string& relative, const std::string& contents) {
  // The listing must be taken before the quarantine call, since NewEntry knows the new files only
  // by their absence from it.
  const std::vector<std::string> before = QuarantineContents();
  const WideString source = MakeSource(relative, contents);
  EXPECT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Restore"), 1), KESLET_ERROR_SUCCESS) << relative;
  QuarantinedFile file = NewEntry(before);
  m_output.Clear();
  return file;
}

QuarantinedFile RestoreTest::NewEntry(const std::vector<std::string>& before) const {
  QuarantinedFile file;
  for (const std::string& name : QuarantineContents()) {
    if (std::find(before.begin(), before.end(), name) != before.end()) continue;
    const std::filesystem::path path = QuarantineFolder() / name;
    if (path.extension() == ".xml") file.files.descriptor = path;
    if (path.extension() == ".zrq") file.files.dataFile = path;
  }
  EXPECT_FALSE(file.files.descriptor.empty()) << "no new entry in the quarantine folder";
  // Without a descriptor there is nothing to load; the failure is recorded and the name and path
  // stay empty.
  if (file.files.descriptor.empty()) return file;
  file.descriptor = WindowsPathOf(file.files.descriptor);
  QuarantineEntry entry;
  EXPECT_TRUE(entry.LoadDescriptor(file.descriptor.c_str()));
  entry.SelectFile(0);
  file.name = entry.name.value_or(WideString());
  file.path = entry.path.value_or(WideString());
  return file;
}

// The data streams are processed first because the descriptor carries the digests joined over all
// of them. At least one file record is required: at(0) throws on an empty list.
QuarantinedFile RestoreTest::WriteEntry(const std::string& baseName, const HandmadeEntry& entry) const {
  Bytes dataFile;
  DigestList original, stored;
  for (const StreamSpec& stream : entry.dataStreams) {
    Bytes record = StreamRecordBytes(stream);
    ScrambleRecord(record, kStreamHeaderSize + stream.name.size() * 2, original, stored);
    dataFile.insert(dataFile.end(), record.begin(), record.end());
  }
  Bytes nonData;
  for (const StreamSpec& stream : entry.nonData) {
    const Bytes record = StreamRecordBytes(stream);
    nonData.insert(nonData.end(), record.begin(), record.end());
  }

  EntryInfo info;
  // This copies just the part of EntryInfo that it shares with a file record; the entry-wide
  // fields are filled in below. The record's own sec_str survives when there are no non-data
  // streams.
  static_cast<OriginalFileRecord&>(info) = entry.records.at(0);
  if (!entry.nonData.empty()) info.sec_str = Base64Of(nonData);
  const LONGLONG firstSize = entry.dataStreams.empty() ? 0 : LONGLONG(entry.dataStreams[0].contents.size());
  info.size = entry.size.value_or(firstSize);
  info.hash = FromUtf8(original.Join());
  info.qhash = FromUtf8(stored.Join());
  SetFixedText(info.qname, baseName + ".zrq");
  SetFixedText(info.dvirus, "Handmade");
  info.dflags = 4;
  QuarantineEntry written;
  written.AssignSingleFile(info);
  for (size_t i = 1; i < entry.records.size(); ++i) written.AppendFile(entry.records[i]);

  QuarantinedFile file;
  file.files.dataFile = QuarantineFolder() / (baseName + ".zrq");
  file.files.descriptor = QuarantineFolder() / (baseName + ".xml");
  file.descriptor = WindowsPathOf(file.files.descriptor);
  file.name = info.name.value_or(WideString());
  file.path = info.path.value_or(WideString());
  WriteWholeFile(file.files.dataFile, std::string(dataFile.begin(), dataFile.end()));
  EXPECT_TRUE(written.SaveDescriptor(file.descriptor.c_str())) << baseName;
  return file;
}

// The data file is not touched and no digest is recomputed, so an edit can make the descriptor
// disagree with the stored bytes.
void RestoreTest::EditEntry(const QuarantinedFile& file,
                            const std::function<void(QuarantineEntry&)>& edit) const {
  QuarantineEntry entry;
  ASSERT_TRUE(entry.LoadDescriptor(file.descriptor.c_str()));
  edit(entry);
  ASSERT_TRUE(entry.SaveDescriptor(file.descriptor.c_str()));
}

OriginalFileRecord RestoreTest::RecordOf(const std::string& name, const std::string& directory) const {
  OriginalFileRecord record;
  record.name = FromUtf8(name);
  // The directory must end in a backslash, as in a QuarantinedFile. For "sub" this is the test
  // directory followed by \sub\.
  record.path = (directory.empty() ? m_dir.windows() : m_dir.windows(directory)) + TEXT("\\");
  record.attr = FILE_ATTRIBUTE_ARCHIVE;
  record.crt = 133444736000000000;
  record.lat = 133444736012345678;
  record.lwt = 133444736023456789;
  record.dtime = 1700000000;
  record.sec_str = "";
  return record;
}

ResultCode RestoreTest::Restore(const QuarantinedFile& file, const WCHAR* destPath, bool keepEntry,
                                bool overwrite) const {
  return KesletDecryptAndRestore(file.descriptor.c_str(), file.name.c_str(), file.path.c_str(), destPath,
                                 keepEntry ? 1 : 0, overwrite ? 1 : 0);
}

std::string RestoreTest::RestoreLines(const WideString& directory, std::initializer_list<std::string> ending) {
  return Lines({"[KESLET] origfullpath = " + ToUtf8(directory)}) + Lines(ending);
}

}  // namespace keslet::testing
