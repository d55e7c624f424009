/*
 * Replaces the two backup calls with ones built on ReadFile and WriteFile, and patches them into a
 * module's imports under Wine. Each direction keeps its place in a heap context that travels
 * through *lpContext: a call takes ownership, clears the caller's pointer and hands the context
 * back on return. A caller therefore passes the same pointer each time and ends with an abort
 * call, which frees the context.
 */
#include "tests/support/wine_backup_shim.h"

#ifdef _WIN32

#include <algorithm>
#include <memory>

#include "platform/byte_order.h"
#include "tests/support/import_patch.h"
#include "tests/support/under_wine.h"

namespace keslet::testing {
namespace {

// 4 bytes of stream id, 4 of attributes, 8 of size and 4 of name length: the part of
// WIN32_STREAM_ID before the name.
constexpr DWORD kHeaderSize = 20;

struct DataStreamContext {
  BYTE header[kHeaderSize] = {};
  DWORD headerDelivered = 0;
  ULONGLONG size = 0;
  ULONGLONG contentsDelivered = 0;
};

// The size is taken once here and announced in the header; later reads are measured against it, so
// a file that grows meanwhile still yields just the announced bytes. Null means that GetFileSizeEx
// failed and left its error for the caller.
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
    // At the end of a file ReadFile succeeds with 0 bytes, so without this exit the loop would
    // never finish.
    if (got == 0) {
      SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    done += got;
  }
  return true;
}

// Where a restore's byte stream stands: in a record's header, its name or
// its contents.
struct WriteContext {
  BYTE header[kHeaderSize] = {};
  DWORD headerFill = 0;
  ULONGLONG nameLeft = 0;
  ULONGLONG contentsLeft = 0;
  bool unnamedData = false;

  bool InHeader() const { return headerFill < kHeaderSize; }
  void StartRecord() {
    unnamedData = LoadLittleEndian32(&header[0]) == BACKUP_DATA;
    contentsLeft = LoadLittleEndian64(&header[8]);
    nameLeft = LoadLittleEndian32(&header[16]);
  }
  // A record with nothing left goes; the next bytes begin a header.
  void SettleRecord() {
    if (!InHeader() && nameLeft == 0 && contentsLeft == 0) headerFill = 0;
  }
};

bool WriteAll(HANDLE file, const BYTE* bytes, DWORD count) {
  DWORD done = 0;
  while (done < count) {
    DWORD wrote = 0;
    if (!WriteFile(file, bytes + done, count - done, &wrote, nullptr)) return false;
    if (wrote == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    done += wrote;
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
  // The context, if there is one, is freed as the unique_ptr goes out of scope.
  if (bAbort) return TRUE;
  if (!context && !(context = StartContext(hFile))) return FALSE;

  DWORD delivered = 0;
  if (context->headerDelivered < kHeaderSize) {
    // A small buffer gets the header in parts: with 8 bytes the calls deliver 8, 8 and 4, and the
    // contents wait for the next call.
    delivered = std::min(nNumberOfBytesToRead, kHeaderSize - context->headerDelivered);
    std::copy_n(context->header + context->headerDelivered, delivered, lpBuffer);
    context->headerDelivered += delivered;
  } else {
    // The minimum is taken in 64 bits and is at most nNumberOfBytesToRead, so the cast loses
    // nothing even for files above 4 GB. Once all contents are delivered it is 0, ReadContents
    // returns without reading, and the call reports the end.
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

BOOL WINAPI DataStreamBackupWrite(HANDLE hFile, LPBYTE lpBuffer, DWORD nNumberOfBytesToWrite,
                                  LPDWORD lpNumberOfBytesWritten, BOOL bAbort,
                                  BOOL /*bProcessSecurity*/, LPVOID* lpContext) {
  if (lpNumberOfBytesWritten == nullptr || lpContext == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpNumberOfBytesWritten = 0;
  std::unique_ptr<WriteContext> context(static_cast<WriteContext*>(*lpContext));
  *lpContext = nullptr;
  if (bAbort) return TRUE;
  if (!context) context = std::make_unique<WriteContext>();

  DWORD taken = 0;
  // One buffer may span several records. If 50 bytes hold a header announcing 10 bytes of
  // contents, those contents and another header, the passes take 20, 10 and 20.
  while (taken < nNumberOfBytesToWrite) {
    const DWORD left = nNumberOfBytesToWrite - taken;
    if (context->InHeader()) {
      const DWORD piece = std::min(left, kHeaderSize - context->headerFill);
      std::copy_n(lpBuffer + taken, piece, context->header + context->headerFill);
      context->headerFill += piece;
      if (!context->InHeader()) context->StartRecord();
      taken += piece;
    } else if (context->nameLeft != 0) {
      const DWORD piece = static_cast<DWORD>(std::min<ULONGLONG>(left, context->nameLeft));
      context->nameLeft -= piece;
      taken += piece;
    } else {
      const DWORD piece = static_cast<DWORD>(std::min<ULONGLONG>(left, context->contentsLeft));
      if (context->unnamedData && !WriteAll(hFile, lpBuffer + taken, piece)) {
        *lpNumberOfBytesWritten = taken;
        *lpContext = context.release();
        return FALSE;
      }
      context->contentsLeft -= piece;
      taken += piece;
    }
    // Needed after each piece: a record with no name and size 0 is over as soon as its header is
    // complete, and staying in it would take pieces of 0 bytes forever.
    context->SettleRecord();
  }
  *lpNumberOfBytesWritten = taken;
  *lpContext = context.release();
  return TRUE;
}

WineBackupShims InstallWineBackupShim(HMODULE module) {
  WineBackupShims shims;
  if (!UnderWine()) return shims;
  shims.read = PatchImport(module, "kernel32.dll", "BackupRead",
                           reinterpret_cast<void*>(&DataStreamBackupRead)) != nullptr;
  shims.write = PatchImport(module, "kernel32.dll", "BackupWrite",
                            reinterpret_cast<void*>(&DataStreamBackupWrite)) != nullptr;
  return shims;
}

}  // namespace keslet::testing

#endif
