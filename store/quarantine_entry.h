// A quarantine entry in memory: the entry-wide values, the records of the
// original files that share its data file, and which record's values the file
// fields currently hold. It lives for one call and is written to and read from
// the entry descriptor, the XML file beside the data file.
//
// None of these operations logs; failures are reported by the result alone.
#pragma once

#include <vector>

#include "store/entry_info.h"
#include "store/trusted_file.h"

namespace keslet {

class QuarantineEntry : public EntryInfo {
 public:
  QuarantineEntry() = default;
  // An entry is copied only as its EntryInfo view; see operator= below.
  QuarantineEntry(const QuarantineEntry&) = delete;
  QuarantineEntry& operator=(const QuarantineEntry&) = delete;

  // Copies the fifteen EntryInfo fields; `selected_file` and `files` stay.
  QuarantineEntry& operator=(const EntryInfo& info);

  LONGLONG FileCount() const { return static_cast<LONGLONG>(m_files.size()); }

  // Makes the entry hold `info` and exactly one record built from its file
  // fields, selected. Always true.
  bool AssignSingleFile(const EntryInfo& info);

  // Appends a copy of `record` after the existing ones.
  void AppendFile(const OriginalFileRecord& record);

  // Copies record `position` into the file fields (the entry fields are never
  // touched) and returns the entry's EntryInfo view. Selecting the record that
  // is already selected copies nothing; a position at or past FileCount()
  // changes nothing either. When memory is short it throws std::bad_alloc and
  // the entry is unchanged.
  EntryInfo& SelectFile(ULONGLONG position);

  // Erases the first record whose name and path equal those of `info`, code
  // unit by code unit; false when none does. The file fields stay as they are,
  // and `selected_file` keeps naming the same record (-1 when it was erased).
  bool RemoveFile(const EntryInfo& info);

  // Writes the whole entry as a descriptor at `path`, replacing any file
  // there (a symbolic link at `path` is replaced, not written through). True
  // when the descriptor is in place, flushed to stable storage. It is written
  // beside `path` and renamed over it, so `path` holds either what it held
  // before or the whole new descriptor; on failure nothing else is left.
  bool SaveDescriptor(LPCWSTR path) const;

  // Reads the descriptor at `path`: the records and the entry fields. The file
  // fields are not set (select a record for that). False when the file cannot
  // be read, is not XML, or lacks or holds a bad required value; what was read
  // before then stays in the entry. A descriptor that someone else than the
  // process's user and the system could have written, or that lies in a
  // folder they could change (store/trusted_file.h), is not read: its
  // sec_str, which no digest covers, would set a restored file's owner and
  // access. `trust`, when given, then says why.
  bool LoadDescriptor(LPCWSTR path, TrustVerdict* trust = nullptr);

  LONGLONG selected_file() const { return m_selectedFile; }
  const std::vector<OriginalFileRecord>& files() const { return m_files; }

 private:
  LONGLONG m_selectedFile = -1;
  std::vector<OriginalFileRecord> m_files;
};

}  // namespace keslet
