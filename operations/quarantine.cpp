#include "operations/quarantine.h"

#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "frame/module_state.h"
#include "operations/backup_read_session.h"
#include "operations/exception_barrier.h"
#include "operations/file_by_handle.h"
#include "operations/full_path.h"
#include "operations/quarantine_data_file.h"
#include "operations/quarantine_entry_info.h"
#include "operations/quarantine_flags.h"
#include "operations/quarantine_source_disposal.h"
#include "operations/quarantine_stream_walk.h"
#include "operations/reparse_points.h"
#include "operations/result_messages.h"
#include "operations/source_claim.h"
#include "operations/windows_path.h"
#include "store/quarantine_entry.h"

namespace keslet {
namespace {

// Room on the quarantine volume beyond the source's size.
constexpr ULONGLONG kSpaceMargin = 1024;

constexpr DWORD kSourceSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The link itself, should one have taken the checked file's place: it is
// refused on the handle, never followed to a file the caller did not name.
constexpr DWORD kSourceFlags =
    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT;
// The source is read, checked and deleted through one handle; without the
// right to delete it (a file another process holds without sharing its
// deletion), it is still read, and the deletion then fails as it would.
constexpr DWORD kSourceAccess = GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES;

// The whole data file, locked while it is written: a removal of leftovers
// (keslet delete) takes the same lock and leaves a file that is being written.
BOOL LockWholeFile(HANDLE file) {
  OVERLAPPED from = {};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &from);
}

// The name still holds the file: nothing removed it between its creation
// and the lock.
bool StillNamed(HANDLE file) {
  const std::optional<DWORD> links = LinkCountOf(file);
  return links && *links > 0;
}

// A full disk is lack of space, as it is for the restore; so, as it always
// was, is a write that found no memory.
ResultCode WriteFailure(DWORD error) {
  return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL
             ? KESLET_ERROR_NOT_ENOUGH_SPACE
             : KESLET_ERROR_CANNOT_WRITE_DESTINATION;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// One call's working state. What it opens or creates is released, and the
// data file deleted, on every way out that does not complete the entry.
class QuarantineCall {
 public:
  QuarantineCall(const WCHAR* filePath, const WCHAR* virusName, int flags, QuarantineObserver* observer)
      : m_givenPath(filePath), m_flags(flags), m_observer(observer) {
    m_source.virusName = virusName;
  }
  QuarantineCall(const QuarantineCall&) = delete;
  QuarantineCall& operator=(const QuarantineCall&) = delete;

  // Throws std::bad_alloc when memory is short.
  ResultCode Run();

  // After an exception: the message, then the clean-up, as for a failed
  // write.
  ResultCode Abandon(ResultCode code) { return FailMessageFirst(code); }

 private:
  ResultCode CheckSource();
  // False for a link (reparse_points.h): the walk would copy what it points
  // to and the deletion would then remove only the link, leaving the file.
  bool IsQuarantinableReparsePoint() const;
  ResultCode CreateAndLockDataFile();
  ResultCode OpenSource();
  ResultCode CheckOpenedSource();
  ResultCode CopyStreams(QuarantineEntry& entry);
  ResultCode SaveEntry(const QuarantineEntry& entry);

  // The read and space failures delete the data file before the message,
  // the write failures after it.
  ResultCode FailDataFileFirst(ResultCode code) {
    DiscardDataFile();
    LogResult(code);
    return code;
  }
  ResultCode FailMessageFirst(ResultCode code) {
    LogResult(code);
    DiscardDataFile();
    return code;
  }
  void DiscardDataFile();

  const WCHAR* m_givenPath;
  // The path as the entry records it and the operation uses it: whole, with
  // backslashes, so that what is deleted is what a restore brings back.
  WideString m_fullPath;
  QuarantinedSource m_source;
  DWORD m_openedAttributes = 0;
  DWORD m_links = 1;
  // Why the source could not be opened with the right to delete it; 0 when
  // it was.
  DWORD m_deleteRefusal = 0;
  int m_flags;
  QuarantineObserver* m_observer;
  std::unique_ptr<BYTE[]> m_buffer;
  CreatedDataFile m_dataFile;
  bool m_dataFileExists = false;
  UniqueHandle m_sourceFile;
  SourceClaim m_claim;
  std::optional<BackupReadSession> m_backup;
};

ResultCode QuarantineCall::Run() {
  if (m_givenPath == nullptr) {
    LogResult(KESLET_ERROR_SOURCE_NOT_FOUND);
    return KESLET_ERROR_SOURCE_NOT_FOUND;
  }
  TraceLog.Trace(TEXT("[KESLET] Pune in carantina fisierul '%s' "), m_givenPath);
  m_fullPath = FullPathOf(m_givenPath);
  m_source.path = m_fullPath.c_str();
  if (ResultCode result = CheckSource(); result != KESLET_ERROR_SUCCESS) return result;

  m_buffer = std::make_unique_for_overwrite<BYTE[]>(kTransferBufferSize);
  if (ResultCode result = CreateAndLockDataFile(); result != KESLET_ERROR_SUCCESS) return result;
  if (ResultCode result = OpenSource(); result != KESLET_ERROR_SUCCESS) return result;
  QuarantineEntry entry;
  if (ResultCode result = CopyStreams(entry); result != KESLET_ERROR_SUCCESS) return result;
  return SaveEntry(entry);
}

ResultCode QuarantineCall::CheckSource() {
  // A null detection name is refused like a missing source: nothing exists
  // yet, and no number is taken.
  if (m_source.virusName == nullptr) {
    LogResult(KESLET_ERROR_SOURCE_NOT_FOUND);
    return KESLET_ERROR_SOURCE_NOT_FOUND;
  }
  m_source.attributes = GetFileAttributesW(m_source.path);
  if (m_source.attributes == INVALID_FILE_ATTRIBUTES ||
      (m_source.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !IsQuarantinableReparsePoint()) {
    LogResult(KESLET_ERROR_SOURCE_NOT_FOUND);
    return KESLET_ERROR_SOURCE_NOT_FOUND;
  }
  if ((m_source.attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0) {
    TraceLog.Trace(TEXT("[KESLET] KESLET_ERROR_SOURCE_NOT_FOUND: encrypted"));
    return KESLET_ERROR_SOURCE_NOT_FOUND;
  }
  return KESLET_ERROR_SUCCESS;
}

bool QuarantineCall::IsQuarantinableReparsePoint() const {
  if ((m_source.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  const std::optional<TaggedAttributes> tagged = TaggedAttributesAt(m_source.path);
  return tagged && !IsLinkReparseTag(tagged->tag);
}

ResultCode QuarantineCall::CreateAndLockDataFile() {
  m_dataFile = CreateDataFile();
  if (m_dataFile.result != KESLET_ERROR_SUCCESS) {
    LogResult(m_dataFile.result);
    return m_dataFile.result;
  }
  m_dataFileExists = true;
  if (!LockWholeFile(m_dataFile.file.get()) || !StillNamed(m_dataFile.file.get()))
    return FailDataFileFirst(KESLET_ERROR_CANNOT_WRITE_DESTINATION);
  if (m_observer != nullptr) m_observer->DataFileCreated(m_dataFile.path);
  return KESLET_ERROR_SUCCESS;
}

ResultCode QuarantineCall::OpenSource() {
  {
    ModuleLockGuard guard(BackupApiLock);
    m_sourceFile.reset(CreateFileW(m_source.path, kSourceAccess, kSourceSharing, nullptr,
                                   OPEN_EXISTING, kSourceFlags, nullptr));
    if (!m_sourceFile && (GetLastError() == ERROR_ACCESS_DENIED ||
                          GetLastError() == ERROR_SHARING_VIOLATION)) {
      m_deleteRefusal = GetLastError();
      m_sourceFile.reset(CreateFileW(m_source.path, GENERIC_READ, kSourceSharing, nullptr,
                                     OPEN_EXISTING, kSourceFlags, nullptr));
    }
  }
  if (!m_sourceFile) return FailDataFileFirst(KESLET_ERROR_CANNOT_READ_SOURCE);
  KeepAccessTime(m_sourceFile.get());
  if (ResultCode result = CheckOpenedSource(); result != KESLET_ERROR_SUCCESS) return result;
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(m_sourceFile.get(), &size) ||
      !GetFileTime(m_sourceFile.get(), &m_source.creationTime, &m_source.lastAccessTime,
                   &m_source.lastWriteTime))
    return FailDataFileFirst(KESLET_ERROR_CANNOT_READ_SOURCE);
  m_source.size = size.QuadPart;

  // The whole volume's free bytes, not the caller's quota; no check when the
  // volume cannot say, or has no size to be full at (ramfs).
  ULARGE_INTEGER totalBytes = {}, freeBytes = {};
  if (GetDiskFreeSpaceExW(QuarantineFolderPath, nullptr, &totalBytes, &freeBytes) &&
      totalBytes.QuadPart != 0 &&
      freeBytes.QuadPart < static_cast<ULONGLONG>(m_source.size) + kSpaceMargin)
    return FailDataFileFirst(KESLET_ERROR_NOT_ENOUGH_SPACE);
  return KESLET_ERROR_SUCCESS;
}

// What the path named when it was checked may have been swapped since: the
// open file itself must be a file, not a link, and no other quarantine may
// be making an entry of it.
ResultCode QuarantineCall::CheckOpenedSource() {
  BY_HANDLE_FILE_INFORMATION opened = {};
  const std::optional<TaggedAttributes> tagged = TaggedAttributesOf(m_sourceFile.get());
  if (!tagged || !GetFileInformationByHandle(m_sourceFile.get(), &opened))
    return FailDataFileFirst(KESLET_ERROR_CANNOT_READ_SOURCE);
  if ((tagged->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || IsLinkReparseTag(tagged->tag))
    return FailDataFileFirst(KESLET_ERROR_SOURCE_NOT_FOUND);
  if (tagged->tag != 0) {
    // A reparse point that holds the file's own data: opened again through
    // its file system filter, which gives that data, and kept only while it
    // is still the file that was checked.
    UniqueHandle data;
    {
      ModuleLockGuard guard(BackupApiLock);
      data.reset(CreateFileW(m_source.path, m_deleteRefusal == 0 ? kSourceAccess : GENERIC_READ,
                             kSourceSharing, nullptr, OPEN_EXISTING,
                             kSourceFlags & ~DWORD(FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
    }
    BY_HANDLE_FILE_INFORMATION again = {};
    if (!data || !GetFileInformationByHandle(data.get(), &again) || !SameFile(again, opened))
      return FailDataFileFirst(KESLET_ERROR_CANNOT_READ_SOURCE);
    m_sourceFile = std::move(data);
    KeepAccessTime(m_sourceFile.get());
  }
  m_openedAttributes = opened.dwFileAttributes;
  m_links = opened.nNumberOfLinks;
  if (!m_claim.Take(m_sourceFile.get())) {
    TraceLog.Trace(TEXT("[KESLET] The source is being quarantined by another call"));
    return FailDataFileFirst(KESLET_ERROR_CANNOT_READ_SOURCE);
  }
  // Claimed only now: a quarantine that held it before may have taken it.
  if (!StillNamed(m_sourceFile.get())) return FailDataFileFirst(KESLET_ERROR_SOURCE_NOT_FOUND);
  return KESLET_ERROR_SUCCESS;
}

ResultCode QuarantineCall::CopyStreams(QuarantineEntry& entry) {
  m_backup.emplace(m_sourceFile.get(), m_buffer.get(), DWORD(kTransferBufferSize));
  StreamWalk walk(*m_backup, m_dataFile.file.get(), TransferBuffer(m_buffer.get(), kTransferBufferSize));
  const StreamOutcome outcome = walk.Run();
  if (outcome.failure == StreamOutcome::kRead)
    return FailDataFileFirst(KESLET_ERROR_CANNOT_READ_SOURCE);
  if (outcome.failure == StreamOutcome::kWrite)
    return FailMessageFirst(WriteFailure(outcome.writeError));
  m_backup.reset();
  // The data file reaches stable storage before anything can delete the
  // source: after a power loss the entry must not be the lost copy. It stays
  // open, and locked, until the source is dealt with.
  if (!FlushFileBuffers(m_dataFile.file.get())) return FailMessageFirst(WriteFailure(GetLastError()));

  entry.AssignSingleFile(MakeEntryInfo(m_source, m_dataFile.name, m_flags, walk.nonData(),
                                       walk.originalDigests(), walk.storedDigests()));
  return KESLET_ERROR_SUCCESS;
}

ResultCode QuarantineCall::SaveEntry(const QuarantineEntry& entry) {
  const WideString descriptorPath = WithExtension(m_dataFile.path, TEXT("xml"));
  if (!entry.SaveDescriptor(descriptorPath.c_str())) {
    DeleteFileW(descriptorPath.c_str());
    m_dataFile.file.reset();
    DeleteFileW(m_dataFile.path.c_str());
    m_dataFileExists = false;
    LogResult(KESLET_ERROR_CANNOT_SAVE_XML);
    return KESLET_ERROR_CANNOT_SAVE_XML;
  }
  // From here on the entry is complete and stays unless the source turns
  // out to be on a drive it cannot be deleted from.
  m_dataFileExists = false;
  const HeldSource source{m_source.path, m_sourceFile.get(), m_openedAttributes, m_links,
                          m_deleteRefusal};
  return DisposeOfSource(source, (m_flags & quarantine_flags::kDeleteSource) != 0,
                         CompleteEntry{descriptorPath, m_dataFile.path, m_dataFile.file});
}

void QuarantineCall::DiscardDataFile() {
  m_backup.reset();
  m_sourceFile.reset();
  m_dataFile.file.reset();
  if (m_dataFileExists) DeleteFileW(m_dataFile.path.c_str());
  m_dataFileExists = false;
}

}  // namespace

ResultCode QuarantineFile(const WCHAR* filePath, const WCHAR* virusName, int flags,
                          QuarantineObserver* observer) noexcept {
  QuarantineCall call(filePath, virusName, flags, observer);
  return RunWithoutExceptions(call);
}

}  // namespace keslet
