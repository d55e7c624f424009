#include "operations/restore_target.h"

#include <atomic>
#include <limits>
#include <utility>

#include "frame/module_state.h"
#include "operations/file_by_handle.h"
#include "operations/result_messages.h"

namespace keslet {
namespace {

// Room on the target's volume beyond the file's size.
constexpr LONGLONG kSpaceMargin = 1024;

// Everything a restore may set, security information included, and the
// right to rename the file into place or remove it again.
constexpr DWORD kFullAccess = GENERIC_WRITE | ACCESS_SYSTEM_SECURITY | FILE_ALL_ACCESS;
constexpr DWORD kWriteAccess = GENERIC_WRITE | DELETE;
constexpr DWORD kTargetFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;

// Temporary names taken again when one is in use: another restore's, or
// one an interrupted restore left.
constexpr int kNameAttempts = 16;
constexpr size_t kNameDigits = 8;

struct Attempt {
  UniqueHandle file;
  WideString path;
  DWORD error = ERROR_SUCCESS;
};

// The name of a file set aside by an overwriting restore, beside the one it
// writes: "." + id + "." + 8 hexadecimal digits + this.
constexpr WCHAR kReplacedSuffix[] = TEXT(".keslet-replaced");

WideString TemporaryPath(const WideString& directory, WideStringView entryId,
                         const WCHAR* suffix = kRestoreTemporarySuffix) {
  static std::atomic<DWORD> counter{0};
  const DWORD mixed = (GetCurrentProcessId() * 2654435761u) ^ (GetCurrentThreadId() << 12) ^
                      (counter.fetch_add(1, std::memory_order_relaxed) * 40503u);
  WCHAR digits[kNameDigits + 1] = {};
  _snwprintf(digits, kNameDigits, TEXT("%08x"), static_cast<unsigned>(mixed));
  WideString path = directory;
  path += WCHAR('.');
  path += entryId;
  path += WCHAR('.');
  path += digits;
  path += suffix;
  return path;
}

// A new file under a temporary name of its own.
Attempt CreateTarget(const WideString& directory, WideStringView entryId, DWORD access) {
  Attempt attempt;
  for (int i = 0; i < kNameAttempts; ++i) {
    attempt.path = TemporaryPath(directory, entryId);
    attempt.file.reset(CreateFileW(attempt.path.c_str(), access, 0, nullptr, CREATE_NEW,
                                   kTargetFlags, nullptr));
    if (attempt.file) return attempt;
    attempt.error = GetLastError();
    if (attempt.error != ERROR_FILE_EXISTS) break;
  }
  return attempt;
}

OpenedTarget Opened(Attempt& attempt, bool withNonDataStreams) {
  OpenedTarget opened;
  opened.file = std::move(attempt.file);
  opened.temporaryPath = std::move(attempt.path);
  opened.withNonDataStreams = withNonDataStreams;
  return opened;
}

OpenedTarget AlreadyExists(UniqueHandle& dataFile) {
  LogResult(KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS);
  dataFile.reset();
  OpenedTarget failed;
  failed.result = KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS;
  return failed;
}

// The file at the target's name, which an overwriting restore replaces. It
// is held from the first look at it and only ever changed through that
// handle: it is first renamed aside (a temporary name beside it, which a
// rename of a read-only file may take, and which no handle on the target's
// name keeps from being taken on Windows), so that the new file takes a
// free name; then it goes. When the new file cannot take the name, it is
// renamed back. Its read-only attribute, which Windows lets no deletion
// pass, goes only for its deletion and comes back where the file lives on
// under another of its names (a hard link).
class FileInTheWay {
 public:
  FileInTheWay(const WideString& targetPath, const WideString& directory, WideStringView entryId)
      : m_targetPath(targetPath) {
    m_file.reset(CreateFileW(targetPath.c_str(),
                             FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr));
    if (!m_file || !GetFileInformationByHandle(m_file.get(), &m_facts) ||
        (m_facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      m_file.reset();  // nothing, a link (replaced as it is), or a directory (refused by the rename)
      return;
    }
    for (int i = 0; i < kNameAttempts && !m_aside; ++i) {
      const WideString aside = TemporaryPath(directory, entryId, kReplacedSuffix);
      if (RenameThroughHandle(m_file.get(), aside, false)) m_aside = true;
      else if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
    }
  }
  FileInTheWay(const FileInTheWay&) = delete;
  FileInTheWay& operator=(const FileInTheWay&) = delete;

  // True when the name is free for the new file, or holds something a
  // replacing rename may take (nothing could be held open there).
  bool Cleared() const { return !m_file || m_aside; }

  // The new file has the name: the old one goes.
  void Remove() {
    if (!m_aside) return;
    const bool readOnly = (m_facts.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) SetAttributesOf(m_file.get(), m_facts.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    DeleteThroughHandle(m_file.get());
    if (readOnly && m_facts.nNumberOfLinks > 1) SetAttributesOf(m_file.get(), m_facts.dwFileAttributes);
  }

  // The new file could not take the name: the old one has it again. Should
  // the way to its folder have changed since (a folder on it replaced by a
  // link), the rename within its own folder, which a name without a
  // separator asks for, still puts it back where it was.
  void PutBack() {
    if (!m_aside || RenameThroughHandle(m_file.get(), m_targetPath, false)) return;
    const size_t separator = m_targetPath.find_last_of(TEXT("\\/"));
    RenameThroughHandle(m_file.get(), WideStringView(m_targetPath).substr(separator + 1), false);
  }

 private:
  const WideString& m_targetPath;
  UniqueHandle m_file;
  BY_HANDLE_FILE_INFORMATION m_facts = {};
  bool m_aside = false;
};

}  // namespace

WideString JoinTargetPath(WideStringView directory, WideStringView name) {
  WideString path;
  path.reserve(directory.size() + 1 + name.size());
  path += directory;
  // The empty() test must come first, since back() needs a character. "C:\" and "a.txt" join as
  // "C:\a.txt".
  if (path.empty() || path.back() != WCHAR('\\')) path += WCHAR('\\');
  path += name;
  return path;
}

bool RoomForRestore(const WideString& directory, const WideString& directoryWithBackslash,
                    LONGLONG size) {
  if (GetFileAttributesW(directory.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  ULARGE_INTEGER totalBytes = {}, freeBytes = {};
  if (!GetDiskFreeSpaceExW(directoryWithBackslash.c_str(), nullptr, &totalBytes, &freeBytes))
    return true;
  // A volume without a size to be full at (ramfs) is not full.
  if (totalBytes.QuadPart == 0) return true;
  // Signed, as the entry's size is; a size too close to the largest one
  // never fits.
  const LONGLONG free = static_cast<LONGLONG>(freeBytes.QuadPart);
  if (size > std::numeric_limits<LONGLONG>::max() - kSpaceMargin) return false;
  return free >= size + kSpaceMargin;
}

WideString EntryIdOf(WideStringView descriptorPath) {
  const size_t slash = descriptorPath.find_last_of(TEXT("\\/"));
  WideStringView name = slash == WideStringView::npos ? descriptorPath : descriptorPath.substr(slash + 1);
  const size_t dot = name.rfind(WCHAR('.'));
  if (dot != WideStringView::npos && dot > 0) name = name.substr(0, dot);
  return WideString(name);
}

namespace {

bool IsTemporaryName(WideStringView name, WideStringView entryId, WideStringView suffix) {
  const size_t length = 1 + entryId.size() + 1 + kNameDigits + suffix.size();
  if (name.size() != length || name[0] != WCHAR('.')) return false;
  if (name.substr(1, entryId.size()) != entryId || name[1 + entryId.size()] != WCHAR('.'))
    return false;
  const WideStringView digits = name.substr(2 + entryId.size(), kNameDigits);
  for (WCHAR c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return name.substr(length - suffix.size()) == suffix;
}

}  // namespace

bool IsRestoreTemporaryName(WideStringView name, WideStringView entryId) {
  return IsTemporaryName(name, entryId, kRestoreTemporarySuffix);
}

bool IsReplacedFileName(WideStringView name, WideStringView entryId) {
  return IsTemporaryName(name, entryId, kReplacedSuffix);
}

OpenedTarget OpenTarget(const WideString& targetPath, const WideString& directory,
                        WideStringView entryId, bool overwrite, UserImpersonation& impersonation,
                        UniqueHandle& dataFile) {
  if (!overwrite && GetFileAttributesW(targetPath.c_str()) != INVALID_FILE_ATTRIBUTES)
    return AlreadyExists(dataFile);

  Attempt attempt = CreateTarget(directory, entryId, kFullAccess);
  if (attempt.file) return Opened(attempt, true);
  TraceLog.Trace(
      TEXT("[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION adica mai incerc cu alte smecherii"));
  TraceLog.Trace(TEXT("[KESLET] trying to impersonate user"));
  if (impersonation.Start()) {
    attempt = CreateTarget(directory, entryId, kFullAccess);
    if (attempt.file) return Opened(attempt, true);
  }

  attempt = CreateTarget(directory, entryId, kWriteAccess);
  TraceLog.Trace(TEXT("[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION c'est du naspa: nu voi putea ")
                     TEXT("face restore la security streams"));
  if (attempt.file) return Opened(attempt, false);

  TraceLog.Trace(TEXT("[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION adica nu-l pot scrie deloc"));
  OpenedTarget failed;
  failed.result = KESLET_ERROR_CANNOT_WRITE_DESTINATION;
  failed.error = attempt.error;
  dataFile.reset();
  return failed;
}

ResultCode PlaceTarget(HANDLE file, const WideString& targetPath, const WideString& directory,
                       WideStringView entryId, bool overwrite) {
  std::optional<FileInTheWay> inTheWay;
  if (overwrite) inTheWay.emplace(targetPath, directory, entryId);
  if (inTheWay && !inTheWay->Cleared()) return KESLET_ERROR_CANNOT_WRITE_DESTINATION;
  // What is left at the name after that is no file anyone holds: a link, or
  // one put there meanwhile, which an overwrite replaces.
  const bool renamed = RenameThroughHandle(file, targetPath, overwrite) != FALSE;
  const DWORD error = renamed ? ERROR_SUCCESS : GetLastError();
  if (!renamed) {
    if (inTheWay) inTheWay->PutBack();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
      return KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS;
    return error == ERROR_DISK_FULL ? KESLET_ERROR_NOT_ENOUGH_SPACE
                                    : KESLET_ERROR_CANNOT_WRITE_DESTINATION;
  }
  if (inTheWay) inTheWay->Remove();
  // The rename stands, seen by everyone; a flush that fails to make it
  // durable is not reported, since the caller would undo what now stands.
  FlushFileBuffers(file);
  return KESLET_ERROR_SUCCESS;
}

}  // namespace keslet
