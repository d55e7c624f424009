#include "operations/restore_checks.h"

namespace keslet {

bool DigestsMatch(const DigestList& digests, const NullableWideText& text) {
  const std::string joined = digests.Join();
  const WideStringView expected = text ? WideStringView(*text) : WideStringView();
  if (joined.size() != expected.size()) return false;
  for (size_t i = 0; i < joined.size(); ++i) {
    // The cast through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would
    // widen to 0xFFE9 and never match.
    if (WCHAR(static_cast<unsigned char>(joined[i])) != expected[i]) return false;
  }
  return true;
}

ResultCode CheckRestoredFile(HANDLE target, const EntryInfo& record,
                             const DigestList& originalDigests, const DigestList& storedDigests) {
  // The file just written, through its handle: its path may name another.
  LARGE_INTEGER size = {};
  if (GetFileSizeEx(target, &size) && size.QuadPart != record.size)
    return KESLET_ERROR_FILE_SIZE_MISMATCH;
  if (!DigestsMatch(originalDigests, record.hash)) return KESLET_ERROR_ORIGINAL_MD5_MISMATCH;
  if (!DigestsMatch(storedDigests, record.qhash)) return KESLET_ERROR_CRYPTED_MD5_MISMATCH;
  return KESLET_ERROR_SUCCESS;
}

}  // namespace keslet
