/*
 * Builds finished quarantine entries for tests without running a quarantine. MakeEntry puts a
 * header before each stream's contents, sends both through a RecordPass in chunks and writes the
 * result to the data file. The digests collected on the way go into the descriptor, so the data
 * file has to come first. NonDataText uses the same headers for the Base64 block that a file
 * record carries.
 */
#include "tests/cli/entry_maker.h"

#include <gtest/gtest.h>

#include "platform/owners.h"
#include "store/base64.h"
#include "store/digest_list.h"
#include "store/quarantine_entry.h"
#include "store/record_pass.h"
#include "tests/support/temp_dir.h"

namespace keslet::testing {
namespace {

// A WIN32_STREAM_ID as stored, little-endian: five 32-bit fields, 20 bytes, then the UTF-16 name.
// The name's size counts bytes, so the 10 characters of ":tag:$DATA" give 20.
std::vector<BYTE> Header(const StreamSpec& stream) {
  std::vector<BYTE> header;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) header.push_back(BYTE(v >> (8 * i)));
  };
  const uint64_t size = stream.contents.size();
  put32(stream.id);
  put32(0);
  put32(uint32_t(size));
  put32(uint32_t(size >> 32));
  put32(uint32_t(stream.name.size() * 2));
  for (char16_t c : stream.name) {
    header.push_back(BYTE(c));
    header.push_back(BYTE(c >> 8));
  }
  return header;
}

template <size_t N>
void SetFixed(std::array<WCHAR, N>& field, const std::string& text) {
  const WideString wide = FromUtf8(text);
  field.fill(0);
  std::copy(wide.begin(), wide.end(), field.begin());
}

}  // namespace

std::string PatternBytes(size_t size) {
  std::string bytes(size, '\0');
  // Without i / 251 the pattern would repeat every 256 bytes. With it, byte 0 is 0 but byte 256 is
  // (1792 + 1) & 0xFF = 1.
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::string NonDataText(const std::vector<StreamSpec>& streams) {
  std::vector<BYTE> block;
  for (const StreamSpec& stream : streams) {
    std::vector<BYTE> header = Header(stream);
    block.insert(block.end(), header.begin(), header.end());
    block.insert(block.end(), stream.contents.begin(), stream.contents.end());
  }
  // Base64 makes 4 characters of 3 bytes, so this is ample room; the text is then cut to the
  // length Encode returns.
  std::string text(block.size() * 2 + 8, '\0');
  CBase64 codec;
  text.resize(size_t(codec.Encode(block.data(), int(block.size()), text.data())));
  return text;
}

void MakeEntry(const std::filesystem::path& folder, const EntrySpec& spec) {
  const std::filesystem::path dataFile = folder / (spec.id + ".zrq");
  UniqueHandle file(CreateFileW(WindowsPathOf(dataFile).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file.valid()) << "cannot create " << dataFile;
  DigestList original, stored;
  RecordPass pass;
  std::vector<BYTE> chunk;
  int64_t dataSize = -1;
  for (const StreamSpec& stream : spec.streams) {
    if (stream.id == BACKUP_DATA && stream.name.empty() && dataSize < 0) {
      dataSize = int64_t(stream.contents.size());
    }
    pass.Start();
    chunk = Header(stream);
    // Only a stream's first chunk begins with the header, so this is the header's length once and
    // 0 for later chunks.
    size_t clear = chunk.size();
    size_t at = 0;
    // Runs once even for an empty stream, whose header must still be written.
    do {
      const size_t take = std::min(kTransferBufferSize - chunk.size(), stream.contents.size() - at);
      chunk.insert(chunk.end(), stream.contents.begin() + at, stream.contents.begin() + at + take);
      at += take;
      std::span<const BYTE> out = pass.Scramble(chunk, clear);
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(file.get(), out.data(), DWORD(out.size()), &written, nullptr));
      chunk.clear();
      clear = 0;
    } while (at < stream.contents.size());
    pass.Finish(original, stored);
  }
  file.reset();

  QuarantineEntry entry;
  EntryInfo info;
  info.size = spec.size >= 0 ? spec.size : std::max<int64_t>(dataSize, 0);
  info.hash = FromUtf8(original.Join());
  info.qhash = FromUtf8(stored.Join());
  SetFixed(info.qname, spec.id + ".zrq");
  SetFixed(info.dvirus, spec.virus);
  info.dflags = 4;
  entry = info;
  // The range is evaluated before the loop's own spec comes into scope, so spec.files belongs to
  // the entry, while spec in the body is one file.
  for (const FileSpec& spec : spec.files) {
    OriginalFileRecord record;
    record.name = FromUtf8(spec.name);
    record.path = FromUtf8(spec.directory);
    record.attr = FILE_ATTRIBUTE_ARCHIVE;
    record.crt = 133444736000000000;
    record.lat = 133444736010000000;
    record.lwt = 133444736020000000;
    record.dtime = spec.dtime;
    record.sec_str = spec.secStr;
    entry.AppendFile(record);
  }
  const std::filesystem::path descriptor = folder / (spec.id + ".xml");
  ASSERT_TRUE(entry.SaveDescriptor(WindowsPathOf(descriptor).c_str())) << "cannot write " << descriptor;
}

}  // namespace keslet::testing
