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

// The ASCII bytes whose POSIX form a Windows name cannot hold as they are,
// and so holds as U+F000 + the byte. ':' is one, as in Wine, though the
// stand-in reads a plain ':' too: it stays out of Windows names, where it
// would mean a stream.
bool IsEscapedInWindowsName(unsigned char byte) {
  return (byte >= 0x01 && byte <= 0x1F) || byte == '"' || byte == '*' || byte == ':' || byte == '<' ||
         byte == '>' || byte == '?' || byte == '\\' || byte == '|';
}

// U+F000 + a byte that `escaped` picks, or one that is not ASCII.
bool IsEscape(char32_t c, EscapedAscii escaped) {
  if (c < kEscapeBase || c > kEscapeBase + 0xFF) return false;
  const unsigned byte = static_cast<unsigned>(c - kEscapeBase);
  return byte >= 0x80 || escaped(static_cast<unsigned char>(byte));
}

void AppendEscapes(std::u16string& out, std::string_view bytes) {
  for (char byte : bytes) out += static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(byte));
}

}  // namespace

std::u16string PrivateUseFormOf(std::string_view bytes, EscapedAscii escaped) {
  std::u16string form;
  form.reserve(bytes.size());
  while (!bytes.empty()) {
    CodePointStep step = FirstCodePoint(bytes);
    std::string_view piece = bytes.substr(0, step.length);
    bytes.remove_prefix(step.length);
    if (!step.valid || IsEscape(step.codePoint, escaped)) {
      AppendEscapes(form, piece);
    } else if (step.codePoint < 0x80 && escaped(static_cast<unsigned char>(step.codePoint))) {
      form += static_cast<char16_t>(kEscapeBase + step.codePoint);
    } else {
      AppendUtf16(form, step.codePoint);
    }
  }
  return form;
}

std::optional<std::string> BytesOfPrivateUseForm(std::u16string_view form, EscapedAscii escaped) {
  std::string bytes;
  bytes.reserve(form.size());
  while (!form.empty()) {
    CodePointStep step = FirstCodePoint(form);
    form.remove_prefix(step.length);
    if (!step.valid) return std::nullopt;
    if (IsEscape(step.codePoint, escaped)) {
      bytes += static_cast<char>(step.codePoint - kEscapeBase);
    } else {
      AppendUtf8(bytes, step.codePoint);
    }
  }
  return bytes;
}

std::optional<std::string> PosixNameOf(std::u16string_view windowsName) {
  for (std::u16string_view rest = windowsName; !rest.empty();) {
    CodePointStep step = FirstCodePoint(rest);
    rest.remove_prefix(step.length);
    if (!step.valid || IsForbiddenInWindowsName(step.codePoint)) {
      Fail(ERROR_INVALID_NAME);
      return std::nullopt;
    }
  }
  return BytesOfPrivateUseForm(windowsName, IsEscapedInWindowsName);
}

std::u16string WindowsNameOf(std::string_view posixName) {
  return PrivateUseFormOf(posixName, IsEscapedInWindowsName);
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
