#include "operations/metadata_losses.h"

#include <new>
#include <string>

#include "frame/module_state.h"

namespace keslet {
namespace {

WideString Number(DWORD value) {
  const std::string digits = std::to_string(value);
  return WideString(digits.begin(), digits.end());
}

// The piece of a security record that each refusal names, as the backup
// write reports them (docs/platform.md, "BackupWrite").
const WCHAR* SecurityPiece(DWORD error) {
  switch (error) {
    case ERROR_INVALID_OWNER: return TEXT("the owner");
    case ERROR_INVALID_PRIMARY_GROUP: return TEXT("the group");
    case ERROR_INVALID_ACL: return TEXT("the access list (ACL)");
    case ERROR_PRIVILEGE_NOT_HELD: return TEXT("the mode");
    default: return TEXT("the owner, group, mode and access lists");
  }
}

}  // namespace

bool IsRefusedMetadata(DWORD streamId, DWORD error) {
  if (streamId == BACKUP_DATA) return false;
  switch (error) {
    // What a file system without owners, access lists or attributes
    // answers (ERROR_INVALID_FUNCTION is Windows' for a FAT volume), an
    // attribute name or value it cannot hold, and a change of owner, group,
    // access list or mode that it does not keep. A denied access, a damaged
    // record and the rest are not the file system's shortcomings.
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_OWNER:
    case ERROR_INVALID_PRIMARY_GROUP:
    case ERROR_INVALID_ACL:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_NAME:
    case ERROR_FILE_TOO_LARGE:
      return true;
    default:
      return false;
  }
}

WideString DescribeLoss(const MetadataLoss& loss) {
  WideString text;
  switch (loss.streamId) {
    case BACKUP_SECURITY_DATA:
      text = WideString(SecurityPiece(loss.error)) + TEXT(" (the security record");
      break;
    case BACKUP_EA_DATA:
      text = TEXT("the extended attributes (the EA record");
      break;
    case BACKUP_ALTERNATE_DATA:
      text = TEXT("the alternate stream ") + WideString(loss.streamName) + TEXT(" (");
      break;
    default:
      text = TEXT("a stream of kind ") + Number(loss.streamId) + TEXT(" (");
      break;
  }
  if (text.back() != WCHAR('(')) text += TEXT(", ");
  return text + TEXT("error ") + Number(loss.error) + TEXT(")");
}

void TraceLoss(const MetadataLoss& loss) noexcept {
  try {
    const WideString text = DescribeLoss(loss);
    TraceLog.Trace(TEXT("[KESLET] not kept: %s"), text.c_str());
  } catch (const std::bad_alloc&) {
  }
}

const WCHAR* WriteErrorCause(DWORD error) {
  switch (error) {
    case ERROR_WRITE_PROTECT: return TEXT("the file system is read-only");
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return TEXT("the disk is full");
    case ERROR_ACCESS_DENIED: return TEXT("access is denied");
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND: return TEXT("the folder does not exist");
    case ERROR_CANT_RESOLVE_FILENAME: return TEXT("a link on the way is not followed");
    case ERROR_NOT_SUPPORTED: return TEXT("the file system does not support it");
    case ERROR_WRITE_FAULT: return TEXT("the device cannot be written");
    default: return nullptr;
  }
}

}  // namespace keslet
