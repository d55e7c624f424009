#include "platform/posix/path_names.h"

#include "platform/posix/errors.h"
#include "platform/posix/utf8.h"

namespace keslet::posix {
namespace {

constexpr char32_t kEscapeBase = 0xF000;

// Characters that no Windows name may hold.
bool IsForbiddenInWindowsName(char32_t c) {
  return c < 32 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

// The bytes whose POSIX form a Windows name cannot hold as they are, and so
// holds as U+F000 + the byte. ':' is one, as in Wine, though the stand-in
// reads a plain ':' too: it stays out of Windows names, where it would mean
// a stream.
bool IsEscapedByte(unsigned byte) {
  return (byte >= 0x01 && byte <= 0x1F) || byte == '"' || byte == '*' || byte == ':' || byte == '<' ||
         byte == '>' || byte == '?' || byte == '\\' || byte == '|' || (byte >= 0x80 && byte <= 0xFF);
}

bool IsEscape(char32_t c) { return c >= kEscapeBase && c <= kEscapeBase + 0xFF && IsEscapedByte(c - kEscapeBase); }

void AppendEscapes(std::u16string& out, std::string_view bytes) {
  for (char byte : bytes) out += static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(byte));
}

}  // namespace

std::optional<std::string> PosixNameOf(std::u16string_view windowsName) {
  std::string name;
  name.reserve(windowsName.size());
  while (!windowsName.empty()) {
    CodePointStep step = FirstCodePoint(windowsName);
    windowsName.remove_prefix(step.length);
    if (!step.valid || IsForbiddenInWindowsName(step.codePoint)) {
      Fail(ERROR_INVALID_NAME);
      return std::nullopt;
    }
    if (IsEscape(step.codePoint)) {
      name += static_cast<char>(step.codePoint - kEscapeBase);
    } else {
      AppendUtf8(name, step.codePoint);
    }
  }
  return name;
}

std::u16string WindowsNameOf(std::string_view posixName) {
  std::u16string name;
  name.reserve(posixName.size());
  while (!posixName.empty()) {
    CodePointStep step = FirstCodePoint(posixName);
    std::string_view bytes = posixName.substr(0, step.length);
    posixName.remove_prefix(step.length);
    if (!step.valid || IsEscape(step.codePoint)) {
      AppendEscapes(name, bytes);
    } else if (step.codePoint < 0x80 && IsEscapedByte(step.codePoint)) {
      name += static_cast<char16_t>(kEscapeBase + step.codePoint);
    } else {
      AppendUtf16(name, step.codePoint);
    }
  }
  return name;
}

std::u16string_view NormalisedName(std::u16string_view name, bool last) {
  if (last) {
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.remove_suffix(1);
  } else if (!name.empty() && name.back() == u'.') {
    name.remove_suffix(1);
  }
  return name;
}

}  // namespace keslet::posix
