#include "cli/quoted_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace keslet::cli {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at `at` and its code point; 0 for a
// byte that starts none (a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate, a code point above U+10FFFF).
size_t Utf8Sequence(std::string_view text, size_t at, uint32_t& codePoint) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length || byte(1) < low || byte(1) > high) return 0;
  codePoint = lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  return length;
}

// C0 controls, DEL and the C1 controls, which terminals act on; U+009B alone
// starts a control sequence on some.
bool IsControl(uint32_t codePoint) { return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F); }

// Characters a shell treats specially anywhere in a word, as GNU ls counts them.
bool IsShellSpecial(char c) {
  switch (c) {
    case ' ': case '!': case '"': case '$': case '&': case '\'': case '(': case ')': case '*':
    case ';': case '<': case '=': case '>': case '?': case '[': case '\\': case '^': case '`':
    case '|':
      return true;
    default:
      return false;
  }
}

// Special inside double quotes too: a text with a single quote and one of
// these is single-quoted instead.
bool IsSpecialInDoubleQuotes(char c) { return c == '"' || c == '$' || c == '`' || c == '\\' || c == '!'; }

void AppendOctal(std::string& out, unsigned char byte) {
  std::array<char, 8> digits{};
  std::snprintf(digits.data(), digits.size(), "\\%03o", byte);
  out += digits.data();
}

// Appends `text` with its control characters and invalid bytes escaped;
// with `quoting`, also the backslash and the single quote, as $'...' needs.
void AppendEscaped(std::string& out, std::string_view text, bool quoting) {
  for (size_t at = 0; at < text.size();) {
    uint32_t codePoint = 0;
    const size_t length = Utf8Sequence(text, at, codePoint);
    if (length == 0 || IsControl(codePoint)) {
      // Every byte of an invalid or control sequence on its own.
      const size_t bytes = length == 0 ? 1 : length;
      for (size_t i = 0; i < bytes; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[at + i]);
        switch (byte) {
          case '\a': out += "\\a"; break;
          case '\b': out += "\\b"; break;
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\v': out += "\\v"; break;
          case '\f': out += "\\f"; break;
          case '\r': out += "\\r"; break;
          default: AppendOctal(out, byte); break;
        }
      }
    } else if (quoting && (text[at] == '\\' || text[at] == '\'')) {
      out += '\\';
      out += text[at];
    } else {
      out.append(text.substr(at, length));
    }
    at += length == 0 ? 1 : length;
  }
}

std::string Escaped(std::string_view text) {
  std::string out = "$'";
  AppendEscaped(out, text, true);
  return out + "'";
}

}  // namespace

std::string Quoted(std::string_view text) {
  if (text.empty()) return "''";
  bool escape = false, quote = false, singleQuote = false, specialInDouble = false;
  for (size_t at = 0; at < text.size();) {
    uint32_t codePoint = 0;
    const size_t length = Utf8Sequence(text, at, codePoint);
    if (length == 0 || IsControl(codePoint)) {
      escape = true;
      break;
    }
    const char c = text[at];
    if (length == 1) {
      quote = quote || IsShellSpecial(c) || (at == 0 && (c == '#' || c == '~'));
      singleQuote = singleQuote || c == '\'';
      specialInDouble = specialInDouble || IsSpecialInDoubleQuotes(c);
    }
    at += length;
  }
  // A brace alone is a word of its own to a shell.
  if (text == "{" || text == "}") quote = true;
  if (escape) return Escaped(text);
  if (!quote) return std::string(text);
  if (singleQuote && !specialInDouble) return "\"" + std::string(text) + "\"";
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string WithoutControls(std::string_view message) {
  std::string out;
  for (size_t at = 0; at < message.size();) {
    const size_t end = std::min(message.find('\n', at), message.size());
    AppendEscaped(out, message.substr(at, end - at), false);
    if (end < message.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

}  // namespace keslet::cli
