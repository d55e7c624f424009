#include "tests/support/wine_backup_shim.h"

#ifdef _WIN32

#include <algorithm>
#include <memory>

#include "platform/byte_order.h"
#include "tests/support/import_patch.h"
#include "tests/support/under_wine.h"

namespace keslet::testing {
namespace {

constexpr DWORD kHeaderSize = 20;

struct DataStreamContext {
  BYTE header[kHeaderSize] = {};
  DWORD headerDelivered = 0;
  ULONGLONG size = 0;
  ULONGLONG contentsDelivered = 0;
};

std::unique_ptr<DataStreamContext> StartContext(HANDLE file) {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size)) return nullptr;
  auto context = std::make_unique<DataStreamContext>();
  context->size = static_cast<ULONGLONG>(size.QuadPart);
  StoreLittleEndian32(BACKUP_DATA, &context->header[0]);
  StoreLittleEndian32(STREAM_NORMAL_ATTRIBUTE, &context->header[4]);
  StoreLittleEndian64(context->size, &context->header[8]);
  StoreLittleEndian32(0, &context->header[16]);
  return context;
}

// Reads exactly `count` bytes unless the file ends first.
bool ReadContents(HANDLE file, BYTE* into, DWORD count) {
  DWORD done = 0;
  while (done < count) {
    DWORD got = 0;
    if (!ReadFile(file, into + done, count - done, &got, nullptr)) return false;
    if (got == 0) {
      SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    done += got;
  }
  return true;
}

}  // namespace

BOOL WINAPI DataStreamBackupRead(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToRead,
                                 LPDWORD lpNumberOfBytesRead, BOOL bAbort, BOOL /*bProcessSecurity*/,
                                 LPVOID* lpContext) {
  if (lpNumberOfBytesRead == nullptr || lpContext == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpNumberOfBytesRead = 0;
  std::unique_ptr<DataStreamContext> context(static_cast<DataStreamContext*>(*lpContext));
  *lpContext = nullptr;
  if (bAbort) return TRUE;
  if (!context && !(context = StartContext(hFile))) return FALSE;

  DWORD delivered = 0;
  if (context->headerDelivered < kHeaderSize) {
    delivered = std::min(nNumberOfBytesToRead, kHeaderSize - context->headerDelivered);
    std::copy_n(context->header + context->headerDelivered, delivered, lpBuffer);
    context->headerDelivered += delivered;
  } else {
    delivered = static_cast<DWORD>(
        std::min<ULONGLONG>(nNumberOfBytesToRead, context->size - context->contentsDelivered));
    if (!ReadContents(hFile, lpBuffer, delivered)) {
      *lpContext = context.release();
      return FALSE;
    }
    context->contentsDelivered += delivered;
  }
  *lpNumberOfBytesRead = delivered;
  *lpContext = context.release();
  return TRUE;
}

bool InstallWineBackupShim(HMODULE module) {
  if (!UnderWine()) return false;
  void* replaced = PatchImport(module, "kernel32.dll", "BackupRead",
                               reinterpret_cast<void*>(&DataStreamBackupRead));
  return replaced != nullptr;
}

}  // namespace keslet::testing

#endif
