// QuarantineEntry::SaveDescriptor: the entry as the one-line UTF-8 XML file
// described in descriptor_format.h, printed by TinyXML, written beside its
// name and renamed into place.
//
// Debian's TinyXML escapes "&" everywhere, "&#x" included, so every value
// reads back exactly as it was written.
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <tinyxml.h>

#include "store/descriptor_format.h"
#include "store/quarantine_entry.h"
#include "store/utf8_text.h"

namespace keslet {
namespace {

using namespace descriptor_format;

// A wide text up to its first NUL, as UTF-8. A text too long to convert
// (2 GiB) is refused like a failed allocation.
std::string Utf8Value(WideStringView text) {
  text = text.substr(0, text.find(WCHAR(0)));
  std::optional<std::string> utf8 = WideToUtf8(text);
  if (!utf8) throw std::bad_alloc();
  return std::move(*utf8);
}

template <size_t N>
std::string Utf8Value(const std::array<WCHAR, N>& text) {
  return Utf8Value(WideStringView(text.data(), text.size()));
}

// sec_str up to its first NUL, each byte one character of the same code.
std::string SecStrValue(const NullableNarrowText& secStr) {
  std::string value;
  if (!secStr) return value;
  std::string_view bytes(secStr->c_str());
  value.reserve(bytes.size());
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      value += c;
    } else {
      value += char(0xC0 | (byte >> 6));
      value += char(0x80 | (byte & 0x3F));
    }
  }
  return value;
}

// Appends `child` as the last child of `parent`; TinyXML takes it over (and
// deletes it itself when it refuses it).
template <class Node>
Node* Append(TiXmlNode& parent, std::unique_ptr<Node> child) {
  return static_cast<Node*>(parent.LinkEndChild(child.release()));
}

bool AppendFileElement(TiXmlElement& original, const OriginalFileRecord& record) {
  auto file = std::make_unique<TiXmlElement>(kFile);
  file->SetAttribute(kSecStr, SecStrValue(record.sec_str));
  file->SetAttribute(kName, record.name ? Utf8Value(*record.name) : std::string());
  file->SetAttribute(kPath, record.path ? Utf8Value(*record.path) : std::string());
  file->SetAttribute(kAttr, std::to_string(record.attr));
  file->SetAttribute(kCrt, std::to_string(record.crt));
  file->SetAttribute(kLat, std::to_string(record.lat));
  file->SetAttribute(kLwt, std::to_string(record.lwt));
  file->SetAttribute(kDtime, std::to_string(record.dtime));
  return Append(original, std::move(file)) != nullptr;
}

// The printed document, or false when the tree cannot be built.
bool PrintDescriptor(const QuarantineEntry& entry, std::string& text) {
  TiXmlDocument document;
  auto signature = std::make_unique<TiXmlElement>(kSignature);

  auto original = std::make_unique<TiXmlElement>(kOriginal);
  original->SetAttribute(kSize, std::to_string(entry.size));
  if (entry.hash) original->SetAttribute(kHash, Utf8Value(*entry.hash));
  for (const OriginalFileRecord& record : entry.files()) {
    if (!AppendFileElement(*original, record)) return false;
  }

  auto quar = std::make_unique<TiXmlElement>(kQuar);
  quar->SetAttribute(kQname, Utf8Value(entry.qname));
  if (entry.qhash) quar->SetAttribute(kQhash, Utf8Value(*entry.qhash));

  auto data = std::make_unique<TiXmlElement>(kData);
  data->SetAttribute(kDvirus, Utf8Value(entry.dvirus));
  data->SetAttribute(kDflags, static_cast<int>(entry.dflags));

  if (!Append(*signature, std::move(original)) || !Append(*signature, std::move(quar)) ||
      !Append(*signature, std::move(data)) ||
      !Append(document, std::make_unique<TiXmlDeclaration>(kXmlVersion, "", "")) ||
      !Append(document, std::move(signature))) {
    return false;
  }

  TiXmlPrinter printer;
  printer.SetIndent("");
  printer.SetLineBreak("");
  if (!document.Accept(&printer)) return false;
  text = printer.Str();
  return !text.empty();
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

WideString TemporaryName(LPCWSTR path, DWORD tag) {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  WideString name(path);
  name += kTemporaryMarker;
  for (size_t digit = kTemporaryTagDigits; digit-- > 0;) {
    name += static_cast<WCHAR>(kHexDigits[(tag >> (4 * digit)) & 0xF]);
  }
  return name;
}

// The new descriptor's file under its temporary name beside the descriptor,
// deleted again on every way out unless it was renamed into place.
class TemporaryDescriptor {
 public:
  TemporaryDescriptor() = default;
  TemporaryDescriptor(const TemporaryDescriptor&) = delete;
  TemporaryDescriptor& operator=(const TemporaryDescriptor&) = delete;
  ~TemporaryDescriptor() {
    m_file.reset();  // closed first: Windows deletes no file that is open
    if (!m_name.empty()) DeleteFileW(m_name.c_str());
  }

  // A new file (CREATE_NEW, so never through a link) beside `path`, under
  // the first free temporary name. It is written through: what a write has
  // put in it is on stable storage when the write returns, and no flush is
  // needed, whose making its name durable too would be lost on a name that
  // the rename replaces at once.
  bool Create(LPCWSTR path) {
    DWORD tag = GetCurrentThreadId();
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt, tag += kTemporaryTagStep) {
      WideString name = TemporaryName(path, tag);
      m_file.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_WRITE_THROUGH,
                               nullptr));
      if (m_file) {
        m_name = std::move(name);
        return true;
      }
      if (GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
  }

  HANDLE handle() const { return m_file.get(); }

  // The written file, closed and renamed over `path`; the rename is on
  // stable storage when it returns.
  bool ReplaceAt(LPCWSTR path) {
    m_file.reset();
    if (!MoveFileExW(m_name.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return false;
    }
    m_name.clear();
    return true;
  }

 private:
  UniqueHandle m_file;
  WideString m_name;
};

}  // namespace

bool QuarantineEntry::SaveDescriptor(LPCWSTR path) const {
  if (path == nullptr) return false;
  try {
    // Printed before the file is touched, so that a descriptor that cannot be
    // built or is too large to be read back leaves an existing file as it was.
    std::string text;
    if (!PrintDescriptor(*this, text)) return false;
    if (text.size() > kMaxFileBytes - kByteOrderMark.size()) return false;

    // One write of the byte-order mark and the text: each write through the
    // file waits for the disk.
    text.insert(0, reinterpret_cast<const char*>(kByteOrderMark.data()), kByteOrderMark.size());

    TemporaryDescriptor file;
    if (!file.Create(path)) return false;
    return WriteAll(file.handle(), text) && file.ReplaceAt(path);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace keslet
