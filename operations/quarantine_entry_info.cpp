#include "operations/quarantine_entry_info.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <new>

#include "operations/quarantine_flags.h"
#include "operations/windows_path.h"
#include "store/base64.h"

namespace keslet {
namespace {

constexpr LONG kEntryFlagsWhenAsked = 2;
constexpr LONG kEntryFlagsOtherwise = 4;

LONGLONG FileTimeValue(const FILETIME& time) {
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) |
                               time.dwLowDateTime);
}

// The block as Base64 text, in a buffer of twice its capacity and one more
// byte, which holds any text the codec writes for it.
std::string EncodeNonDataBlock(NonDataBlock& block) {
  const size_t bufferSize = 2 * size_t(block.capacity()) + 1;
  auto text = std::make_unique_for_overwrite<char[]>(bufferSize);
  CBase64 codec;
  const int length = codec.Encode(block.data(), block.length(), text.get());
  // The codec gives 0 for a block whose text would pass its limit: the
  // security data would be lost, so the entry is not made.
  if (length < 0 || (length == 0 && block.data() != nullptr)) throw std::bad_alloc();
  std::string secStr(text.get(), size_t(length));
  block.Release();
  return secStr;
}

WideString Widened(const std::string& text) { return WideString(text.begin(), text.end()); }

template <size_t N>
void CopyBounded(std::array<WCHAR, N>& field, const WCHAR* text) {
  const size_t length = wcsnlen(text, N - 1);
  std::copy_n(text, length, field.begin());
  field[length] = 0;
}

}  // namespace

EntryInfo MakeEntryInfo(const QuarantinedSource& source, const WideString& dataFileName,
                        int flags, NonDataBlock& nonData, DigestList& originalDigests,
                        DigestList& storedDigests) {
  EntryInfo info;
  info.sec_str = EncodeNonDataBlock(nonData);

  PathParts parts = SplitAtLastBackslash(source.path);
  info.name = std::move(parts.name);
  info.path = std::move(parts.path);

  info.dflags = (flags & quarantine_flags::kEntryFlagsTwo) != 0 ? kEntryFlagsWhenAsked : kEntryFlagsOtherwise;
  info.dtime = static_cast<LONGLONG>(_time64(nullptr));
  CopyBounded(info.dvirus, source.virusName);
  info.crt = FileTimeValue(source.creationTime);
  info.lat = FileTimeValue(source.lastAccessTime);
  info.lwt = FileTimeValue(source.lastWriteTime);
  info.size = source.size;
  info.attr = source.attributes;

  info.hash = Widened(originalDigests.Join());
  info.qhash = Widened(storedDigests.Join());
  originalDigests.Clear();
  storedDigests.Clear();

  CopyBounded(info.qname, dataFileName.c_str());
  return info;
}

}  // namespace keslet
