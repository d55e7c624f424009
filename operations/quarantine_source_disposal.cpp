#include "operations/quarantine_source_disposal.h"

#include "frame/module_state.h"
#include "operations/file_by_handle.h"
#include "operations/result_messages.h"

namespace keslet {
namespace {

constexpr UINT kCdRomDrive = DRIVE_CDROM;

bool OnCdRomDrive(const WCHAR* path) {
  const WCHAR root[] = {path[0], WCHAR(':'), WCHAR('\\'), 0};
  return GetDriveTypeW(root) == kCdRomDrive;
}

BOOL DeleteSource(const HeldSource& source) {
  if (source.deleteRefusal == 0) return DeleteThroughHandle(source.file);
  SetLastError(source.deleteRefusal);
  return FALSE;
}

// The second attempt, after the read-only attribute is gone.
bool DeleteWithoutReadOnly(const HeldSource& source) {
  BY_HANDLE_FILE_INFORMATION now = {};
  if (!GetFileInformationByHandle(source.file, &now)) return false;
  if (!SetAttributesOf(source.file, now.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY)))
    return false;
  return DeleteSource(source) != FALSE;
}

// The file keeps its attributes where it lives on: it stays, or another of
// its names still holds it (the attributes belong to the file, not the name).
void PutAttributesBack(const HeldSource& source) { SetAttributesOf(source.file, source.attributes); }

ResultCode Deleted(const HeldSource& source) {
  if (source.links > 1) PutAttributesBack(source);
  LogResult(KESLET_ERROR_SUCCESS);
  return KESLET_ERROR_SUCCESS;
}

ResultCode TakeEntryBack(const HeldSource& source, const CompleteEntry& entry) {
  PutAttributesBack(source);
  // The data file goes only with its descriptor: a descriptor that stays
  // names an entry that must still restore.
  if (DeleteFileW(entry.descriptorPath.c_str())) {
    entry.dataFile.reset();
    DeleteFileW(entry.dataFilePath.c_str());
  }
  LogResult(KESLET_ERROR_CANNOT_DELETE_SOURCE);
  return KESLET_ERROR_CANNOT_DELETE_SOURCE;
}

}  // namespace

ResultCode DisposeOfSource(const HeldSource& source, bool deleteSource, const CompleteEntry& entry) {
  if (!deleteSource) {
    // A source that stays keeps no attribute (a hidden one hides it), unless
    // other names hold the file too: the attributes are theirs as well.
    if (source.links <= 1) SetAttributesOf(source.file, FILE_ATTRIBUTE_NORMAL);
    LogResult(KESLET_ERROR_SUCCESS);
    return KESLET_ERROR_SUCCESS;
  }
  // The source keeps no attribute for its deletion: a read-only one would
  // stop it. Where the file lives on, they come back.
  SetAttributesOf(source.file, FILE_ATTRIBUTE_NORMAL);
  if (DeleteSource(source)) return Deleted(source);

  const DWORD deletionError = GetLastError();
  TraceLog.Trace(TEXT("[KESLET] EROARE: Nu am putut sterge fisierul original '%s' GetLastError = %d"),
                 source.path, static_cast<int>(deletionError));
  TraceLog.Trace(TEXT("[KESLET] Testam daca fisierul este pe retea"));
  if (PathIsNetworkPathW(source.path)) return TakeEntryBack(source, entry);
  TraceLog.Trace(TEXT("[KESLET] Testam daca fisierul este pe un cd/dvd"));
  if (OnCdRomDrive(source.path)) return TakeEntryBack(source, entry);
  // Someone renamed or replaced the name since the source was opened: what
  // the path holds now is not the file that was read, and neither a second
  // attempt nor a deletion at the next restart may touch it.
  if (deletionError == ERROR_FILE_NOT_FOUND) {
    TraceLog.Trace(TEXT("[KESLET] The source's name no longer holds the file that was read"));
    return TakeEntryBack(source, entry);
  }

  if (DeleteWithoutReadOnly(source)) return Deleted(source);
  PutAttributesBack(source);
  // The entry stays in the quarantine and the source goes at the next
  // restart. When it cannot even be registered for that, it would stay for
  // good beside an entry the host takes for its quarantine: the entry is
  // taken back and the host told the source cannot be deleted.
  if (!MoveFileExW(source.path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return TakeEntryBack(source, entry);
  LogResult(KESLET_ERROR_NEED_REBOOT);
  return KESLET_ERROR_NEED_REBOOT;
}

}  // namespace keslet
