/*
 * Reads a file in chunks through a line-end filter that appends straight to the caller's string,
 * so a false return can leave partial text there.
 */
#include "store/utf8_text_file.h"

#include <memory>
#include <string_view>

namespace keslet {
namespace {

constexpr DWORD kChunkSize = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Turns CR LF and lone CR into LF, also when a pair is split between chunks.
class LineEndNormaliser {
 public:
  explicit LineEndNormaliser(std::string& out) : m_out(out) {}

  void Add(std::string_view chunk) {
    for (char c : chunk) {
      // The CR already gave an LF, so "a\r" then "\nb" yields "a\nb"; CR CR LF yields two.
      if (c == '\n' && m_afterCr) {
        m_afterCr = false;
        continue;
      }
      m_afterCr = c == '\r';
      m_out += m_afterCr ? '\n' : c;
    }
  }

 private:
  std::string& m_out;
  bool m_afterCr = false;
};

}  // namespace

bool ReadUtf8Text(HANDLE file, size_t maxBytes, std::string& text) {
  text.clear();
  auto buffer = std::make_unique<char[]>(kChunkSize);
  LineEndNormaliser normaliser(text);
  size_t total = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.get(), kChunkSize, &got, nullptr)) return false;
    if (got == 0) break;
    total += got;
    // Counts raw bytes, before pairs shrink, and precedes the append, so `text` never outgrows
    // `maxBytes`.
    if (total > maxBytes) return false;
    normaliser.Add(std::string_view(buffer.get(), got));
  }
  // Checked on the joined text, so a mark split between reads is still found.
  if (std::string_view(text).starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
  return true;
}

}  // namespace keslet
