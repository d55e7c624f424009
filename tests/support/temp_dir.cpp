/*
 * Gives each test a directory of its own and converts between native and Windows forms of paths
 * and text. A TempDir keeps just the native path and derives the Windows one from it on request,
 * so both name the same place. The file helpers work on native paths and carry bytes unchanged,
 * without newline translation.
 */
#include "tests/support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace keslet::testing {

TempDir::TempDir() {
  std::random_device random;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "keslet-test-" << std::hex << random() << random();
    std::filesystem::path candidate = base / name.str();
    std::error_code error;
    // True means that this call made the directory. A name already in use is passed over, which
    // matters because the destructor deletes the whole tree.
    if (std::filesystem::create_directory(candidate, error)) {
      m_native = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  std::filesystem::remove_all(m_native, error);
}

WideString TempDir::windows() const { return WindowsPathOf(m_native); }

WideString TempDir::windows(const std::string& relative) const {
  return windows() + WideString(1, WCHAR('\\')) + FromUtf8(relative);
}

std::filesystem::path TempDir::native(const std::string& relative) const {
  std::string converted = relative;
  for (char& c : converted) {
    if (c == '\\') c = '/';
  }
  return m_native / converted;
}

WideString WindowsPathOf(const std::filesystem::path& native) {
#ifdef _WIN32
  std::wstring text = std::filesystem::absolute(native).wstring();
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  return WideString(text.begin(), text.end());
#else
  std::string text = std::filesystem::absolute(native).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  // Wine by default maps drive Z: to the root directory, so /tmp/x becomes Z:\tmp\x.
  return FromUtf8("Z:" + text);
#endif
}

std::string ToUtf8(WideStringView text) {
  // The conversion call rejects a length of zero, so empty text returns early. Otherwise the first
  // call measures and the second fills; with explicit lengths no terminator is counted.
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

WideString FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  WideString out(static_cast<size_t>(size), WCHAR(0));
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// A file that cannot be opened reads as an empty string.
std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace keslet::testing
