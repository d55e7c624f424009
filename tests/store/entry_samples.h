// Entries and records that the store tests build by hand.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "store/quarantine_entry.h"
#include "tests/support/temp_dir.h"

namespace keslet::testing {

template <size_t N>
void SetFixedText(std::array<WCHAR, N>& field, const std::string& utf8) {
  WideString text = FromUtf8(utf8);
  field.fill(WCHAR(0));
  std::copy(text.begin(), text.end(), field.begin());
}

inline OriginalFileRecord MakeRecord(const std::string& name, const std::string& path,
                                     const std::string& secStr = "") {
  OriginalFileRecord record;
  record.name = FromUtf8(name);
  record.path = FromUtf8(path);
  record.attr = FILE_ATTRIBUTE_ARCHIVE;
  record.crt = 133444736000000000;
  record.lat = 133444736010000000;
  record.lwt = 133444736020000000;
  record.dtime = 1700000000;
  record.sec_str = secStr;
  return record;
}

// The entry of report.doc in C:\Data\: 100 bytes, attributes 32, one data
// stream (its two digests) and one security stream (its Base64 text), flags 4.
inline EntryInfo ReportDocInfo() {
  EntryInfo info;
  static_cast<OriginalFileRecord&>(info) = MakeRecord(
      "report.doc", "C:\\Data\\", "AwAAAAAAAAAUAAAAAAAAAAAAAAABAASAFAAAAAAAAAAAAAAAFAAAAA==\r\n");
  info.size = 100;
  info.hash = FromUtf8("B242AD9BBA43697169E03A8206792D83");
  SetFixedText(info.qname, "ZRQF_1700000000_0.zrq");
  info.qhash = FromUtf8("8838375FA592B22E1AF94AA87E84CF42");
  SetFixedText(info.dvirus, "EICAR-Test-File");
  info.dflags = 4;
  return info;
}

// The names in a folder, for checking that a save leaves nothing else.
inline std::set<std::string> NamesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The name that a save of `descriptor` on this thread tries first for its
// temporary file (descriptor_format.h).
inline std::string FirstTemporaryName(const std::string& descriptor) {
  char tag[16];
  snprintf(tag, sizeof tag, "%08lX", static_cast<unsigned long>(GetCurrentThreadId()));
  return descriptor + ".saving-" + tag;
}

inline void ExpectSameFileFields(const OriginalFileRecord& actual, const OriginalFileRecord& expected) {
  EXPECT_EQ(actual.name, expected.name);
  EXPECT_EQ(actual.path, expected.path);
  EXPECT_EQ(actual.attr, expected.attr);
  EXPECT_EQ(actual.crt, expected.crt);
  EXPECT_EQ(actual.lat, expected.lat);
  EXPECT_EQ(actual.lwt, expected.lwt);
  EXPECT_EQ(actual.dtime, expected.dtime);
  EXPECT_EQ(actual.sec_str, expected.sec_str);
  EXPECT_EQ(actual.sec_str_len(), expected.sec_str_len());
}

inline void ExpectSameEntryFields(const EntryInfo& actual, const EntryInfo& expected) {
  EXPECT_EQ(actual.size, expected.size);
  EXPECT_EQ(actual.hash, expected.hash);
  EXPECT_EQ(actual.qname, expected.qname);
  EXPECT_EQ(actual.qhash, expected.qhash);
  EXPECT_EQ(actual.dvirus, expected.dvirus);
  EXPECT_EQ(actual.dflags, expected.dflags);
}

}  // namespace keslet::testing
