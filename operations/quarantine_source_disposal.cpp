#include "operations/quarantine_source_disposal.h"

#include "frame/module_state.h"
#include "operations/result_messages.h"

namespace keslet {
namespace {

constexpr UINT kCdRomDrive = DRIVE_CDROM;

bool OnCdRomDrive(const WCHAR* path) {
  const WCHAR root[] = {path[0], WCHAR(':'), WCHAR('\\'), 0};
  return GetDriveTypeW(root) == kCdRomDrive;
}

// The second attempt, after the read-only attribute is gone.
bool DeleteWithoutReadOnly(const WCHAR* path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!SetFileAttributesW(path, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))) return false;
  return DeleteFileW(path) != FALSE;
}

ResultCode TakeEntryBack(const CompleteEntry& entry) {
  // The data file goes only with its descriptor: a descriptor that stays
  // names an entry that must still restore.
  if (DeleteFileW(entry.descriptorPath.c_str())) DeleteFileW(entry.dataFilePath.c_str());
  LogResult(KESLET_ERROR_CANNOT_DELETE_SOURCE);
  return KESLET_ERROR_CANNOT_DELETE_SOURCE;
}

ResultCode Succeeded() {
  LogResult(KESLET_ERROR_SUCCESS);
  return KESLET_ERROR_SUCCESS;
}

}  // namespace

ResultCode DisposeOfSource(const WCHAR* sourcePath, bool deleteSource, const CompleteEntry& entry) {
  // Whether or not it is deleted, the source keeps no attribute: a
  // read-only one would stop the deletion, a hidden one hides the file.
  SetFileAttributesW(sourcePath, 0);
  if (!deleteSource || DeleteFileW(sourcePath)) return Succeeded();

  const DWORD deletionError = GetLastError();
  TraceLog.Trace(TEXT("[KESLET] EROARE: Nu am putut sterge fisierul original '%s' GetLastError = %d"),
                 sourcePath, static_cast<int>(deletionError));
  TraceLog.Trace(TEXT("[KESLET] Testam daca fisierul este pe retea"));
  if (PathIsNetworkPathW(sourcePath)) return TakeEntryBack(entry);
  TraceLog.Trace(TEXT("[KESLET] Testam daca fisierul este pe un cd/dvd"));
  if (OnCdRomDrive(sourcePath)) return TakeEntryBack(entry);

  if (DeleteWithoutReadOnly(sourcePath)) return Succeeded();
  // The entry stays in the quarantine and the source goes at the next
  // restart. When it cannot even be registered for that, it would stay for
  // good beside an entry the host takes for its quarantine: the entry is
  // taken back and the host told the source cannot be deleted.
  if (!MoveFileExW(sourcePath, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return TakeEntryBack(entry);
  LogResult(KESLET_ERROR_NEED_REBOOT);
  return KESLET_ERROR_NEED_REBOOT;
}

}  // namespace keslet
