#include "store/xml_shape.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace keslet {
namespace {

// TinyXML's null pointer: its readers return one where they fail.
constexpr size_t kNone = std::string_view::npos;

// TinyXML's own character classes, with the same C library calls, so that
// both see the same classes in whatever locale the host has set.
bool IsWhiteSpace(char c) { return isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r'; }
bool IsAlpha(unsigned char c) { return c < 127 ? isalpha(c) != 0 : true; }
bool IsAlphaNum(unsigned char c) { return c < 127 ? isalnum(c) != 0 : true; }
bool IsNameChar(unsigned char c) { return IsAlphaNum(c) || c == '_' || c == '-' || c == '.' || c == ':'; }
int ToLower(unsigned char c) { return c < 128 ? tolower(c) : c; }
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The bytes TinyXML steps over for a character starting with `lead`.
size_t CharacterLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

constexpr std::string_view kNamedEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};

// Each member mirrors the TinyXML function of the same name (positions for
// pointers, kNone for null), with what it builds left out.
class TinyXmlWalk {
 public:
  TinyXmlWalk(std::string_view text, const XmlShape& limits)
      : m_text(text.substr(0, text.find('\0'))), m_limits(limits) {}

  XmlShape Run();

 private:
  char At(size_t p) const { return p < m_text.size() ? m_text[p] : '\0'; }
  unsigned char Byte(size_t p) const { return static_cast<unsigned char>(At(p)); }
  // TinyXML's "!p || !*p".
  bool Ends(size_t p) const { return At(p) == '\0'; }

  bool StringEqual(size_t p, std::string_view tag, bool ignoreCase = false) const;
  size_t SkipWhiteSpace(size_t p) const;
  size_t GetEntity(size_t p) const;
  size_t GetChar(size_t p) const;
  size_t ReadText(size_t p, bool trimWhiteSpace, std::string_view endTag) const;
  size_t ReadName(size_t p, std::string_view& name) const;
  size_t ParseAttribute(size_t p, std::string_view& name) const;
  size_t ParseDeclaration(size_t p) const;
  size_t ParseComment(size_t p) const;
  size_t ParseUnknown(size_t p) const;
  size_t ParseCdata(size_t p) const;
  size_t ParseText(size_t p) const;
  size_t ParseStartTag(size_t p, bool& descends);
  size_t ParseEndTag(size_t p) const;
  bool Exceeded() const {
    return m_shape.depth > m_limits.depth || m_shape.attributes > m_limits.attributes;
  }

  const std::string_view m_text;
  const XmlShape m_limits;
  XmlShape m_shape;
  std::vector<std::string_view> m_open;            // names of the elements being read
  std::vector<std::string_view> m_attributeNames;  // of the start tag being read
};

bool TinyXmlWalk::StringEqual(size_t p, std::string_view tag, bool ignoreCase) const {
  if (Ends(p)) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char c = Byte(p + i);
    if (c == 0) return false;
    if (ignoreCase ? ToLower(c) != ToLower(static_cast<unsigned char>(tag[i])) : c != tag[i])
      return false;
  }
  return true;
}

size_t TinyXmlWalk::SkipWhiteSpace(size_t p) const {
  if (Ends(p)) return kNone;
  while (!Ends(p)) {
    // The byte-order mark and the noncharacters U+FFFE and U+FFFF count as
    // white space.
    if (Byte(p) == 0xEF && ((Byte(p + 1) == 0xBB && Byte(p + 2) == 0xBF) ||
                            (Byte(p + 1) == 0xBF && (Byte(p + 2) == 0xBE || Byte(p + 2) == 0xBF)))) {
      p += 3;
    } else if (IsWhiteSpace(At(p))) {
      ++p;
    } else {
      break;
    }
  }
  return p;
}

// A numeric entity runs to the next ';' anywhere behind it, and only the
// characters between that ';' and the nearest 'x' (or '#') before it must be
// digits: "&#x<a>x41;" is one entity, and the "<a>" in it is no tag.
size_t TinyXmlWalk::GetEntity(size_t p) const {
  if (At(p + 1) == '#' && At(p + 2) != '\0') {
    bool hex = At(p + 2) == 'x';
    if (hex && At(p + 3) == '\0') return kNone;
    size_t q = m_text.find(';', p + (hex ? 3 : 2));
    if (q == std::string_view::npos) return kNone;
    size_t end = q + 1;
    for (--q; At(q) != (hex ? 'x' : '#'); --q) {
      if (hex ? !IsHexDigit(At(q)) : !(At(q) >= '0' && At(q) <= '9')) return kNone;
    }
    return end;
  }
  for (std::string_view entity : kNamedEntities) {
    if (m_text.substr(p).starts_with(entity)) return p + entity.size();
  }
  return p + 1;
}

size_t TinyXmlWalk::GetChar(size_t p) const {
  size_t length = CharacterLength(Byte(p));
  if (length == 1 && At(p) == '&') return GetEntity(p);
  return p + length;
}

size_t TinyXmlWalk::ReadText(size_t p, bool trimWhiteSpace, std::string_view endTag) const {
  if (trimWhiteSpace) p = SkipWhiteSpace(p);
  while (!Ends(p) && !StringEqual(p, endTag)) {
    p = trimWhiteSpace && IsWhiteSpace(At(p)) ? p + 1 : GetChar(p);
  }
  if (!Ends(p)) p += endTag.size();
  return Ends(p) ? kNone : p;
}

size_t TinyXmlWalk::ReadName(size_t p, std::string_view& name) const {
  if (Ends(p) || !(IsAlpha(Byte(p)) || At(p) == '_')) return kNone;
  size_t start = p;
  while (!Ends(p) && IsNameChar(Byte(p))) ++p;
  name = m_text.substr(start, p - start);
  return p;
}

size_t TinyXmlWalk::ParseAttribute(size_t p, std::string_view& name) const {
  p = SkipWhiteSpace(p);
  if (Ends(p)) return kNone;
  p = ReadName(p, name);
  if (Ends(p)) return kNone;
  p = SkipWhiteSpace(p);
  if (Ends(p) || At(p) != '=') return kNone;
  p = SkipWhiteSpace(p + 1);
  if (Ends(p)) return kNone;
  if (At(p) == '\'') return ReadText(p + 1, false, "'");
  if (At(p) == '"') return ReadText(p + 1, false, "\"");
  // Unquoted: up to white space, '/' or '>'; a quote in it is an error.
  for (; !Ends(p) && !IsWhiteSpace(At(p)) && At(p) != '/' && At(p) != '>'; ++p) {
    if (At(p) == '\'' || At(p) == '"') return kNone;
  }
  return p;
}

size_t TinyXmlWalk::ParseDeclaration(size_t p) const {
  p += 5;  // "<?xml"
  while (!Ends(p)) {
    if (At(p) == '>') return p + 1;
    p = SkipWhiteSpace(p);
    if (Ends(p)) break;
    if (StringEqual(p, "version", true) || StringEqual(p, "encoding", true) ||
        StringEqual(p, "standalone", true)) {
      std::string_view name;
      p = ParseAttribute(p, name);
    } else {
      while (!Ends(p) && At(p) != '>' && !IsWhiteSpace(At(p))) ++p;
    }
  }
  return kNone;
}

size_t TinyXmlWalk::ParseComment(size_t p) const {
  p += 4;  // "<!--"
  while (!Ends(p) && !StringEqual(p, "-->")) ++p;
  return Ends(p) ? p : p + 3;
}

size_t TinyXmlWalk::ParseUnknown(size_t p) const {
  ++p;  // '<'
  while (!Ends(p) && At(p) != '>') ++p;
  return At(p) == '>' ? p + 1 : p;
}

size_t TinyXmlWalk::ParseCdata(size_t p) const {
  p += 9;  // "<![CDATA["
  while (!Ends(p) && !StringEqual(p, "]]>")) ++p;
  return ReadText(p, false, "]]>");
}

// Text inside an element: up to the next '<', which stays for the next node.
size_t TinyXmlWalk::ParseText(size_t p) const {
  p = ReadText(p, true, "<");
  return p == kNone ? kNone : p - 1;
}

// An element's start tag, `p` at its '<'. Returns where its contents begin
// (`descends`) or where the element ends ("/>"), kNone on an error.
size_t TinyXmlWalk::ParseStartTag(size_t p, bool& descends) {
  descends = false;
  std::string_view name;
  p = ReadName(SkipWhiteSpace(p + 1), name);
  if (Ends(p)) return kNone;
  m_attributeNames.clear();
  while (!Ends(p)) {
    p = SkipWhiteSpace(p);
    if (Ends(p)) return kNone;
    if (At(p) == '/') return At(p + 1) == '>' ? p + 2 : kNone;
    if (At(p) == '>') {
      m_open.push_back(name);
      descends = true;
      return p + 1;
    }
    std::string_view attribute;
    p = ParseAttribute(p, attribute);
    if (Ends(p)) return kNone;
    if (std::find(m_attributeNames.begin(), m_attributeNames.end(), attribute) !=
        m_attributeNames.end()) {
      return kNone;
    }
    m_attributeNames.push_back(attribute);
    m_shape.attributes = std::max(m_shape.attributes, m_attributeNames.size());
    if (Exceeded()) return kNone;
  }
  return kNone;
}

// The end tag of the innermost open element, `p` at its "</": the element's
// own name, white space and '>'.
size_t TinyXmlWalk::ParseEndTag(size_t p) const {
  std::string_view name = m_open.back();
  if (!StringEqual(p + 2, name)) return kNone;
  p = SkipWhiteSpace(p + 2 + name.size());
  return !Ends(p) && At(p) == '>' ? p + 1 : kNone;
}

// TiXmlDocument::Parse with TiXmlElement::ReadValue folded in: an explicit
// stack of open elements instead of TinyXML's recursion.
XmlShape TinyXmlWalk::Run() {
  for (size_t p = SkipWhiteSpace(0); !Ends(p) && !Exceeded(); p = SkipWhiteSpace(p)) {
    if (!m_open.empty() && At(p) != '<') {
      p = ParseText(p);
    } else if (!m_open.empty() && StringEqual(p, "</")) {
      p = ParseEndTag(p);
      m_open.pop_back();
    } else if (At(p) != '<') {
      break;  // at the top level, what is not a node ends the document
    } else if (StringEqual(p, "<?xml", true)) {
      p = ParseDeclaration(p);
    } else if (StringEqual(p, "<!--")) {
      p = ParseComment(p);
    } else if (StringEqual(p, "<![CDATA[")) {
      p = ParseCdata(p);
    } else if (StringEqual(p, "<!")) {
      p = ParseUnknown(p);
    } else if (IsAlpha(Byte(p + 1)) || At(p + 1) == '_') {
      m_shape.depth = std::max(m_shape.depth, m_open.size() + 1);
      if (Exceeded()) break;
      bool descends = false;
      p = ParseStartTag(p, descends);
    } else {
      p = ParseUnknown(p);
    }
  }
  return m_shape;
}

}  // namespace

XmlShape MeasureXmlShape(std::string_view xml, const XmlShape& limits) {
  return TinyXmlWalk(xml, limits).Run();
}

}  // namespace keslet
