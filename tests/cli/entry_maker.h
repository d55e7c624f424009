// Quarantine entries written with the store's own pieces, as the quarantine
// writes them: a data file of scrambled stream records and a descriptor
// beside it. The commands that need only the store are tested on these, on
// both targets, without the backup interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace keslet::testing {

struct StreamSpec {
  DWORD id = BACKUP_DATA;
  std::u16string name;  // ":tag:$DATA" for an alternate data stream
  std::string contents;
};

struct FileSpec {
  std::string name = "report.doc";
  std::string directory = "C:\\Data\\";  // a Windows directory ending in a backslash
  int64_t dtime = 1700000000;
  std::string secStr;  // Base64 of the non-data streams
};

struct EntrySpec {
  std::string id = "ZRQF_1700000000_0";
  std::vector<StreamSpec> streams = {StreamSpec{}};
  std::vector<FileSpec> files = {FileSpec{}};
  std::string virus = "EICAR-Test-File";
  int64_t size = -1;  // -1: the size of the first unnamed data stream
};

// Writes ID.zrq and ID.xml into `folder`.
void MakeEntry(const std::filesystem::path& folder, const EntrySpec& spec);

// A data stream of `size` bytes of a fixed pattern.
std::string PatternBytes(size_t size);

// The Base64 text of a non-data block of the given stream records.
std::string NonDataText(const std::vector<StreamSpec>& streams);

}  // namespace keslet::testing
