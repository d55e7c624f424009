/*
 * Keeps a list of file records beside one working set of file fields, with an index naming the
 * selected record, or -1 for none. Selecting copies a record into the fields, appending touches
 * neither fields nor index, and removing adjusts only the index.
 */
#include "store/quarantine_entry.h"

#include <utility>

namespace keslet {

QuarantineEntry& QuarantineEntry::operator=(const EntryInfo& info) {
  EntryInfo::operator=(info);
  return *this;
}

bool QuarantineEntry::AssignSingleFile(const EntryInfo& info) {
  // Built first, so that assigning the entry to itself keeps its own values.
  OriginalFileRecord record = info;
  if (&info != this) *this = info;
  m_files.clear();
  m_files.push_back(std::move(record));
  m_selectedFile = 0;
  return true;
}

void QuarantineEntry::AppendFile(const OriginalFileRecord& record) { m_files.push_back(record); }

EntryInfo& QuarantineEntry::SelectFile(ULONGLONG position) {
  if (position >= m_files.size() || static_cast<LONGLONG>(position) == m_selectedFile) return *this;
  // Copying first means that running out of memory here leaves the fields and the index untouched.
  OriginalFileRecord copy = m_files[position];
  static_cast<OriginalFileRecord&>(*this) = std::move(copy);
  m_selectedFile = static_cast<LONGLONG>(position);
  return *this;
}

bool QuarantineEntry::RemoveFile(const EntryInfo& info) {
  for (size_t i = 0; i < m_files.size(); ++i) {
    const OriginalFileRecord& record = m_files[i];
    if (record.name != info.name || record.path != info.path) continue;
    m_files.erase(m_files.begin() + static_cast<std::ptrdiff_t>(i));
    // The selected record moved up with the others, or is gone.
    LONGLONG erased = static_cast<LONGLONG>(i);
    // With record 2 selected, erasing record 0 makes the index 1. Erasing record 2 makes it -1, so
    // the next valid SelectFile copies instead of returning early.
    if (m_selectedFile == erased) {
      m_selectedFile = -1;
    } else if (m_selectedFile > erased) {
      --m_selectedFile;
    }
    return true;
  }
  return false;
}

}  // namespace keslet
