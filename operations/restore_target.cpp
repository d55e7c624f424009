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

WideString TemporaryPath(const WideString& directory, WideStringView entryId) {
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
  path += kRestoreTemporarySuffix;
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

// The file at the target's name, which a replacing rename takes away.
// Windows lets no rename replace a read-only file, so the attribute goes
// for the rename and comes back where the file lives on: when the rename
// fails, and when another of its names (a hard link) still holds it. No
// rename replaces a file that a handle holds open on Windows either, so the
// file is held across the rename only in that second case, where nothing
// else could reach it afterwards; a platform that cannot rename over it then
// fails the restore rather than leave the other name writable.
class FileInTheWay {
 public:
  explicit FileInTheWay(const WideString& path) : m_path(path) {
    UniqueHandle file = Open();
    BY_HANDLE_FILE_INFORMATION facts = {};
    if (!file || !GetFileInformationByHandle(file.get(), &facts)) return;
    const DWORD attributes = facts.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return;
    if (!SetAttributesOf(file.get(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))) return;
    m_cleared = attributes;
    m_identity = facts;
    if (facts.nNumberOfLinks > 1) m_held = std::move(file);
  }
  FileInTheWay(const FileInTheWay&) = delete;
  FileInTheWay& operator=(const FileInTheWay&) = delete;

  void Settle(bool renamed) {
    if (m_cleared == 0) return;
    if (m_held) {
      SetAttributesOf(m_held.get(), m_cleared);
      return;
    }
    if (renamed) return;  // its only name went: so did the file
    // Still at its name, unless someone has put another file there since.
    UniqueHandle file = Open();
    BY_HANDLE_FILE_INFORMATION facts = {};
    if (file && GetFileInformationByHandle(file.get(), &facts) &&
        facts.dwVolumeSerialNumber == m_identity.dwVolumeSerialNumber &&
        facts.nFileIndexHigh == m_identity.nFileIndexHigh &&
        facts.nFileIndexLow == m_identity.nFileIndexLow) {
      SetAttributesOf(file.get(), m_cleared);
    }
  }

 private:
  UniqueHandle Open() const {
    return UniqueHandle(CreateFileW(m_path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
  }

  const WideString& m_path;
  DWORD m_cleared = 0;  // the attributes it had, when its read-only one was cleared
  BY_HANDLE_FILE_INFORMATION m_identity = {};
  UniqueHandle m_held;
};

}  // namespace

WideString JoinTargetPath(WideStringView directory, WideStringView name) {
  WideString path;
  path.reserve(directory.size() + 1 + name.size());
  path += directory;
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

bool IsRestoreTemporaryName(WideStringView name, WideStringView entryId) {
  const WideStringView suffix(kRestoreTemporarySuffix);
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
  dataFile.reset();
  return failed;
}

ResultCode PlaceTarget(HANDLE file, const WideString& targetPath, bool overwrite) {
  std::optional<FileInTheWay> inTheWay;
  if (overwrite) inTheWay.emplace(targetPath);
  const bool renamed = RenameThroughHandle(file, targetPath, overwrite) != FALSE;
  const DWORD error = renamed ? ERROR_SUCCESS : GetLastError();
  if (inTheWay) inTheWay->Settle(renamed);
  if (!renamed) {
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
      return KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS;
    return error == ERROR_DISK_FULL ? KESLET_ERROR_NOT_ENOUGH_SPACE
                                    : KESLET_ERROR_CANNOT_WRITE_DESTINATION;
  }
  // The rename stands, seen by everyone; a flush that fails to make it
  // durable is not reported, since the caller would undo what now stands.
  FlushFileBuffers(file);
  return KESLET_ERROR_SUCCESS;
}

}  // namespace keslet
