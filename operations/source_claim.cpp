#include "operations/source_claim.h"

#include <mutex>

#include "frame/distrust_trace.h"
#include "frame/module_state.h"
#include "store/trusted_file.h"

namespace keslet {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A byte of the lock file for each file: the identity mixed down to an
// offset below 2^62, which every platform's locks reach. Two files that
// meet at one byte only keep each other waiting for their turn.
ULONGLONG ClaimOffset(const BY_HANDLE_FILE_INFORMATION& file) {
  const ULONGLONG index = (ULONGLONG(file.nFileIndexHigh) << 32) | file.nFileIndexLow;
  ULONGLONG mixed = index * 0x9E3779B97F4A7C15ull ^ ULONGLONG(file.dwVolumeSerialNumber) *
                                                        0xC2B2AE3D27D4EB4Full;
  mixed ^= mixed >> 29;
  return mixed >> 2;
}

bool IsSeparator(WCHAR c) { return c == WCHAR('\\') || c == WCHAR('/'); }

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The lock file last found trusted, by its path and identity: opening that
// very file again needs no second look at its owner, its access list and
// the folders on its way, which only those it trusts can change. Every
// quarantine pays the full look otherwise.
struct TrustedClaims {
  std::mutex lock;
  WideString path;
  BY_HANDLE_FILE_INFORMATION identity = {};
};

TrustedClaims& Trusted() {
  static TrustedClaims* trusted = new TrustedClaims;  // never destroyed: a quarantine may run at exit
  return *trusted;
}

// The lock file at `path` when it is the one found trusted before.
UniqueHandle OpenKnownClaims(const WideString& path) {
  BY_HANDLE_FILE_INFORMATION known = {};
  {
    std::lock_guard<std::mutex> guard(Trusted().lock);
    if (Trusted().path != path) return UniqueHandle();
    known = Trusted().identity;
  }
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION now = {};
  if (!file || !GetFileInformationByHandle(file.get(), &now) || !SameFile(now, known)) return UniqueHandle();
  return file;
}

void RememberTrusted(const WideString& path, HANDLE file) {
  BY_HANDLE_FILE_INFORMATION identity = {};
  if (!GetFileInformationByHandle(file, &identity)) return;
  std::lock_guard<std::mutex> guard(Trusted().lock);
  Trusted().path = path;
  Trusted().identity = identity;
}

}  // namespace

WideString SourceClaimsPath(WideStringView folder) {
  while (!folder.empty() && IsSeparator(folder.back())) folder.remove_suffix(1);
  // "X:" alone, or nothing: a root, whose lock file can only lie inside it.
  const bool root = folder.empty() || (folder.size() == 2 && folder[1] == WCHAR(':'));
  WideString path(folder);
  path += root ? TEXT("\\keslet.lock") : TEXT(".lock");
  return path;
}

BOOL SourceClaim::Take(HANDLE source) {
  BY_HANDLE_FILE_INFORMATION identity = {};
  if (!GetFileInformationByHandle(source, &identity)) return FALSE;
  const WideString path = SourceClaimsPath(QuarantineFolderPath);
  // A lock file that another user could hold open or replace would let that
  // user keep every file out of the quarantine.
  m_claims = OpenKnownClaims(path);
  if (!m_claims) {
    TrustVerdict verdict;
    m_claims = OpenTrustedFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, FILE_ATTRIBUTE_NORMAL,
                               &verdict, OPEN_ALWAYS);
    if (!m_claims) {
      const DWORD error = GetLastError();
      if (verdict.problem != TrustVerdict::Problem::kCannotOpen) TraceDistrust(path, verdict);
      SetLastError(error);
      return FALSE;
    }
    RememberTrusted(path, m_claims.get());
  }
  const ULONGLONG offset = ClaimOffset(identity);
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (!LockFileEx(m_claims.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                  &at)) {
    const DWORD error = GetLastError();
    m_claims.reset();
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace keslet
