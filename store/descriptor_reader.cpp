// QuarantineEntry::LoadDescriptor: reading back what SaveDescriptor writes,
// and what every earlier version wrote, with the same tolerance: attribute
// order, extra attributes and elements, and the declaration do not matter.
#include <new>
#include <string>

#include <tinyxml.h>

#include "store/descriptor_format.h"
#include "store/quarantine_entry.h"
#include "store/utf8_text.h"
#include "store/utf8_text_file.h"
#include "store/xml_shape.h"

namespace keslet {
namespace {

using namespace descriptor_format;

bool ReadText(const TiXmlElement& element, const char* name, WideString& text) {
  const char* value = element.Attribute(name);
  if (value == nullptr) return false;
  std::optional<WideString> wide = Utf8ToWide(value);
  if (!wide) return false;
  text = std::move(*wide);
  return true;
}

bool ReadText(const TiXmlElement& element, const char* name, NullableWideText& text) {
  WideString value;
  if (!ReadText(element, name, value)) return false;
  text = std::move(value);
  return true;
}

// A fixed text field: refused when the value does not fit with its NUL.
template <size_t N>
bool ReadText(const TiXmlElement& element, const char* name, std::array<WCHAR, N>& field) {
  WideString value;
  if (!ReadText(element, name, value) || value.size() >= N) return false;
  std::copy(value.begin(), value.end(), field.begin());
  field[value.size()] = WCHAR(0);
  return true;
}

// Numbers are parsed as swscanf_s does: leading white space skipped, the
// number ending at the first character that cannot continue it. `Parsed` is
// the exact type the format converts to.
template <class Parsed, class Field>
bool ReadNumber(const TiXmlElement& element, const char* name, const WCHAR* format, Field& field) {
  WideString value;
  if (!ReadText(element, name, value) || value.size() >= kNumberBufferLength) return false;
  Parsed parsed{};
  if (swscanf_s(value.c_str(), format, &parsed) != 1) return false;
  field = static_cast<Field>(parsed);
  return true;
}

bool ReadSigned64(const TiXmlElement& element, const char* name, LONGLONG& field) {
  return ReadNumber<long long>(element, name, TEXT("%lld"), field);
}

// Each UTF-16 code unit's low 8 bits, one byte per character: the inverse of
// how the writer widens the bytes. Base64 text is ASCII and passes through.
bool ReadSecStr(const TiXmlElement& element, NullableNarrowText& secStr) {
  const char* value = element.Attribute(kSecStr);
  if (value == nullptr) return false;
  std::string_view utf8(value);
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    secStr = std::string(utf8);
    return true;
  }
  std::optional<WideString> wide = Utf8ToWide(utf8);
  if (!wide) return false;
  std::string bytes(wide->size(), '\0');
  for (size_t i = 0; i < wide->size(); ++i) bytes[i] = char((*wide)[i] & 0xFF);
  secStr = std::move(bytes);
  return true;
}

bool ReadFileRecord(const TiXmlElement& file, OriginalFileRecord& record) {
  return ReadSecStr(file, record.sec_str) && ReadText(file, kName, record.name) &&
         ReadText(file, kPath, record.path) &&
         ReadNumber<unsigned int>(file, kAttr, TEXT("%u"), record.attr) &&
         ReadSigned64(file, kCrt, record.crt) && ReadSigned64(file, kLat, record.lat) &&
         ReadSigned64(file, kLwt, record.lwt) && ReadSigned64(file, kDtime, record.dtime);
}

}  // namespace

bool QuarantineEntry::LoadDescriptor(LPCWSTR path, TrustVerdict* trust) {
  m_files.clear();
  m_selectedFile = -1;
  if (path == nullptr) return false;
  try {
    // The C run-time's default sharing (read and write), and deletion too: a
    // descriptor read by one thread (a listing, a check) must not keep
    // another thread's restore from removing its entry, which would leave the
    // entry of a file already restored.
    TrustVerdict verdict;
    UniqueHandle file = OpenTrustedFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        FILE_ATTRIBUTE_NORMAL, &verdict);
    if (trust != nullptr) *trust = verdict;
    if (!file) return false;
    std::string text;
    if (!ReadUtf8Text(file.get(), kMaxFileBytes, text) || text.empty()) return false;
    // TinyXML steps over a character by the length that its lead byte
    // announces, so a lead byte at the end of the text takes it past the
    // terminating NUL; in valid UTF-8 every lead byte has its followers.
    if (!IsValidUtf8(text)) return false;
    const XmlShape limits{kMaxNestingDepth, kMaxAttributesPerElement};
    XmlShape shape = MeasureXmlShape(text, limits);
    if (shape.depth > limits.depth || shape.attributes > limits.attributes) return false;
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) return false;

    const TiXmlElement* signature = document.FirstChildElement(kSignature);
    if (signature == nullptr) return false;
    const TiXmlElement* original = signature->FirstChildElement(kOriginal);
    if (original == nullptr) return false;
    if (!ReadSigned64(*original, kSize, size) || !ReadText(*original, kHash, hash))
      return false;
    for (const TiXmlElement* file = original->FirstChildElement(kFile); file != nullptr;
         file = file->NextSiblingElement(kFile)) {
      OriginalFileRecord record;
      if (!ReadFileRecord(*file, record)) return false;
      m_files.push_back(std::move(record));
    }

    const TiXmlElement* quar = signature->FirstChildElement(kQuar);
    if (quar == nullptr || !ReadText(*quar, kQname, qname) || !ReadText(*quar, kQhash, qhash))
      return false;

    const TiXmlElement* data = signature->FirstChildElement(kData);
    int flags = 0;
    if (data == nullptr || !ReadText(*data, kDvirus, dvirus) ||
        data->QueryIntAttribute(kDflags, &flags) != TIXML_SUCCESS) {
      return false;
    }
    dflags = flags;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace keslet
