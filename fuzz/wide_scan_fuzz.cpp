// swscanf_s on any input and any format. The input is the format, a NUL
// code unit, then the text to scan (UTF-16LE). Every argument slot points to
// eight bytes of its own on the heap, the most any numeric conversion stores,
// so a store past a field is caught. Properties: the result is EOF or a
// count no larger than the conversions asked for, and the formats the
// descriptor reader uses read the same number however the text continues.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_machine.h"
#include "platform/win32.h"

using keslet::fuzzing::Require;

namespace {

constexpr size_t kSlots = 20;
constexpr size_t kMaxConversions = 20;

struct Slots {
  std::unique_ptr<uint64_t> field[kSlots];
  Slots() {
    for (auto& f : field) f = std::make_unique<uint64_t>(0);
  }
};

#define KESLET_SLOT_ARGS(s)                                                                          \
  s.field[0].get(), s.field[1].get(), s.field[2].get(), s.field[3].get(), s.field[4].get(),          \
      s.field[5].get(), s.field[6].get(), s.field[7].get(), s.field[8].get(), s.field[9].get(),      \
      s.field[10].get(), s.field[11].get(), s.field[12].get(), s.field[13].get(), s.field[14].get(), \
      s.field[15].get(), s.field[16].get(), s.field[17].get(), s.field[18].get(), s.field[19].get()

// The number the reader's formats take from `text`, and what it reads when
// the text is cut right after the digits it used.
template <class T>
void SameNumberWhenCut(const std::u16string& text, const WCHAR* format) {
  T value{};
  if (swscanf_s(text.c_str(), format, &value) != 1) return;
  size_t end = 0;
  while (end < text.size() && text[end] != 0 && (text[end] == u' ' || (text[end] >= u'\t' && text[end] <= u'\r'))) ++end;
  if (end < text.size() && (text[end] == u'-' || text[end] == u'+')) ++end;
  while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') ++end;
  T again{};
  Require(swscanf_s(text.substr(0, end).c_str(), format, &again) == 1 && again == value,
          "a number does not depend on what follows it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string format;
  std::u16string text;
  bool inText = false;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = char16_t(data[i] | (data[i + 1] << 8));
    if (c == 0 && !inText) {
      inText = true;
      continue;
    }
    (inText ? text : format) += c;
  }
  size_t conversions = 0;
  for (char16_t c : format) conversions += c == u'%';
  if (conversions > kMaxConversions) return 0;

  Slots slots;
  const int assigned = swscanf_s(text.c_str(), format.c_str(), KESLET_SLOT_ARGS(slots));
  Require(assigned == EOF || (assigned >= 0 && static_cast<size_t>(assigned) <= conversions),
          "the result is EOF or at most the number of conversions");

  SameNumberWhenCut<long long>(text, u"%lld");
  SameNumberWhenCut<unsigned int>(text, u"%u");
  SameNumberWhenCut<int>(text, u"%d");
  return 0;
}
