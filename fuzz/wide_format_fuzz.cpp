// The wide formatting functions on any format. Every argument slot holds a
// pointer to a text that is valid both as a wide and as a narrow string, so
// that whatever conversion takes it (%s, %hs, %d, %p, %c, a '*' width) reads
// something real. Properties: the counting form, the counted forms and the
// secure form agree on the text; nothing is written past the count given
// (the buffers are exactly that long); a cut text is the start of the whole.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/win32.h"

using keslet::fuzzing::Require;

namespace {

// Read as bytes, "ab\xE9" and a NUL: invalid UTF-8 for %hs; as UTF-16 a text
// with a non-ASCII character and an unpaired surrogate for %s.
alignas(8) const char16_t kText[] = {0x6261, 0x00E9, 0xD800, u'x', 0};
const void* const p = kText;

// Each conversion takes at most three slots (a '*' width, a '*' precision,
// the value); 30 slots cover every format admitted below.
constexpr size_t kMaxConversions = 9;
#define KESLET_SLOTS p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p

// Formats that could ask for a text of gigabytes are left out: a floating
// conversion with a '*' (the slot's low bits are a huge number) or a long run
// of digits. The library's own formats are constants.
bool Admitted(const std::u16string& format) {
  size_t conversions = 0;
  size_t digitRun = 0;
  bool star = false;
  bool floating = false;
  for (char16_t c : format) {
    conversions += c == u'%';
    digitRun = (c >= u'0' && c <= u'9') ? digitRun + 1 : 0;
    if (digitRun > 4) return false;
    star |= c == u'*';
    floating |= std::u16string_view(u"eEfgGaA").find(c) != std::u16string_view::npos;
  }
  return conversions <= kMaxConversions && !(star && floating);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string format;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = char16_t(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    format += c;
  }
  if (!Admitted(format)) return 0;

  const int needed = _scwprintf(format.c_str(), KESLET_SLOTS);
  if (needed < 0 || needed > (1 << 16)) return 0;
  const size_t length = static_cast<size_t>(needed);

  std::vector<WCHAR> whole(length + 1);
  Require(_snwprintf(whole.data(), whole.size(), format.c_str(), KESLET_SLOTS) == needed && whole[length] == 0,
          "the counted form writes the text the counting form measured, and its NUL");

  std::vector<WCHAR> exact(std::max<size_t>(length, 1));
  Require(_snwprintf(exact.data(), length, format.c_str(), KESLET_SLOTS) == needed &&
              std::equal(exact.begin(), exact.begin() + length, whole.begin()),
          "a text that fits its count exactly is written without a NUL");

  if (length > 0) {
    const size_t cut = length / 2;
    std::vector<WCHAR> part(std::max<size_t>(cut, 1));
    Require(_snwprintf(part.data(), cut, format.c_str(), KESLET_SLOTS) == -1 &&
                std::equal(part.begin(), part.begin() + cut, whole.begin()),
            "a cut text is -1 and the start of the whole text");
  }

  std::vector<WCHAR> secure(length + 1);
  Require(swprintf_s(secure.data(), secure.size(), format.c_str(), KESLET_SLOTS) == needed &&
              std::equal(secure.begin(), secure.end(), whole.begin()),
          "the secure form writes the same text");
  return 0;
}
