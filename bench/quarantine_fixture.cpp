// Fills a prefix with a quarantine of COUNT entries of SIZE bytes each, written
// as the quarantine writes them (a scrambled data file and a descriptor), for
// the whole-process benchmarks of the keslet command:
//
//   quarantine_fixture PREFIX COUNT SIZE
//
// then, for instance,
//   KESLET_PREFIX=PREFIX time build/bench/cli/keslet list
//   KESLET_PREFIX=PREFIX bench/compare.sh -- build/bench/cli/keslet verify --vs sh -c 'md5sum PREFIX/quarantine/*.zrq'
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/posix/drives.h"
#include "store/digest_list.h"
#include "store/quarantine_entry.h"
#include "store/record_pass.h"
#include "store/utf8_text.h"

using namespace keslet;

namespace {

// The text must fit in N units. Zeroing the whole field first leaves a shorter text followed by
// zeros rather than by leftovers.
template <size_t N>
void SetFixed(std::array<WCHAR, N>& field, const std::string& text) {
  const WideString wide = Utf8ToWide(text).value();
  field.fill(0);
  std::copy(wide.begin(), wide.end(), field.begin());
}

// Streams one record through a RecordPass chunk by chunk, then describes it with the digests that
// pass collected. The buffer is the caller's scratch space of kTransferBufferSize bytes, and its
// old contents don't matter.
bool WriteEntry(const std::filesystem::path& folder, const std::string& id, size_t size,
                std::vector<BYTE>& buffer) {
  std::ofstream data(folder / (id + ".zrq"), std::ios::binary);
  DigestList original, stored;
  RecordPass pass;
  pass.Start();
  // The header of one unnamed data stream: BACKUP_DATA, no attributes, size, no name.
  std::array<BYTE, 20> header{1, 0, 0, 0, 0, 0, 0, 0};
  // Little-endian size in bytes 8 to 15: a size of 4096 (0x1000) puts 0x10 in header[9] and zero
  // in the other seven.
  for (int i = 0; i < 8; ++i) header[8 + i] = BYTE(uint64_t(size) >> (8 * i));
  size_t clear = header.size();
  size_t left = size;
  // The body runs at least once, so an entry of size 0 still gets its 20 header bytes.
  do {
    // Only the first round sends this copy out; later, clear is 0 and the data is laid over it
    // from the start of the buffer.
    std::copy(header.begin(), header.end(), buffer.begin());
    const size_t room = kTransferBufferSize - clear;
    const size_t take = left < room ? left : room;
    // The value depends on how many bytes remain, so the pattern runs on across chunks and the
    // last byte is 31 for every nonzero size.
    for (size_t i = 0; i < take; ++i) buffer[clear + i] = BYTE((left - i) * 31);
    std::span<const BYTE> out = pass.Scramble(std::span<BYTE>(buffer.data(), clear + take), clear);
    data.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    left -= take;
    clear = 0;
  } while (left > 0);
  pass.Finish(original, stored);
  // Closing flushes the stream, so a late write error shows in the good() test below, which must
  // pass before a descriptor is saved.
  data.close();

  QuarantineEntry entry;
  EntryInfo info;
  info.name = Utf8ToWide(id + ".bin").value();
  info.path = posix::ToWindowsPath("/srv/originals").value() + u"\\";
  info.attr = FILE_ATTRIBUTE_ARCHIVE;
  info.dtime = 1700000000;
  info.sec_str = std::string();
  info.size = LONGLONG(size);
  // Both lists are filled by pass.Finish, so they can be joined only after it.
  info.hash = Utf8ToWide(original.Join()).value();
  info.qhash = Utf8ToWide(stored.Join()).value();
  SetFixed(info.qname, id + ".zrq");
  SetFixed(info.dvirus, "Bench.Test");
  info.dflags = 4;
  entry.AssignSingleFile(info);
  const std::u16string descriptor = posix::ToWindowsPath((folder / (id + ".xml")).string()).value();
  return data.good() && entry.SaveDescriptor(descriptor.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: quarantine_fixture PREFIX COUNT SIZE\n");
    return 2;
  }
  const std::filesystem::path prefix = std::filesystem::absolute(argv[1]);
  const long count = std::atol(argv[2]);
  const size_t size = size_t(std::atoll(argv[3]));
  const std::filesystem::path folder = prefix / "quarantine";
  std::filesystem::create_directories(folder);
  std::string windowsFolder;
  // A .reg string escapes each backslash, so /tmp/q becomes \\tmp\\q here.
  for (char c : folder.string()) windowsFolder += c == '/' ? std::string("\\\\") : std::string(1, c);
  std::ofstream(prefix / "registry.reg")
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Corvane Quarantine]\r\n"
         "\"QuarantineFolder\"=\"Z:" << windowsFolder << "\"\r\n";
  std::vector<BYTE> buffer(kTransferBufferSize);
  for (long i = 0; i < count; ++i) {
    if (!WriteEntry(folder, "ZRQF_1700000000_" + std::to_string(i), size, buffer)) {
      std::fprintf(stderr, "cannot write entry %ld\n", i);
      return 1;
    }
  }
  return 0;
}
