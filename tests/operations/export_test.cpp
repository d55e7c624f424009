// The operations as a host reaches them: by their plain names in the shared
// library, keslet.dll or libkeslet.so, and nothing of their pieces beside
// them.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win32.h"
#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace keslet::testing {
namespace {

// Opens the shared library with the loader of the platform and asks it for symbols by name. The
// constructor loads, the destructor unloads, and each test asserts loaded() before it calls
// Exports. The operations must be found by their plain names, while the mangled names of internal
// functions must not be found.
class SharedLibrary {
 public:
#ifdef _WIN32
  SharedLibrary() : m_module(LoadLibraryW(WindowsPathOf(KESLET_LIBRARY_PATH).c_str())) {}
  ~SharedLibrary() {
    if (m_module != nullptr) FreeLibrary(m_module);
  }
  bool loaded() const { return m_module != nullptr; }
  bool Exports(const char* name) const { return GetProcAddress(m_module, name) != nullptr; }

 private:
  HMODULE m_module;
#else
  SharedLibrary() : m_handle(dlopen(KESLET_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~SharedLibrary() {
    if (m_handle != nullptr) dlclose(m_handle);
  }
  bool loaded() const { return m_handle != nullptr; }
  // Valid only after loaded() returned true, as a null handle would make glibc search the whole
  // process.
  bool Exports(const char* name) const { return dlsym(m_handle, name) != nullptr; }

 private:
  void* m_handle;
#endif
 public:
  // The object owns one load of the library; a copy would release it twice.
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
};

TEST(QuarantineExportTest, IsFoundByItsPlainName) {
  SharedLibrary library;
  ASSERT_TRUE(library.loaded()) << KESLET_LIBRARY_PATH;
  EXPECT_TRUE(library.Exports("KesletCopyAndCrypt"));
  // Ds stands for char16_t and w for wchar_t in mangled names, so the function is looked for with
  // either character type behind WCHAR.
  EXPECT_FALSE(library.Exports("_ZN6keslet14QuarantineFileEPKDsS1_i"));
  EXPECT_FALSE(library.Exports("_ZN6keslet14QuarantineFileEPKwS1_i"));
  EXPECT_FALSE(library.Exports("_ZN6keslet14CreateDataFileEv"));
}

TEST(RestoreExportTest, IsFoundByItsPlainName) {
  SharedLibrary library;
  ASSERT_TRUE(library.loaded()) << KESLET_LIBRARY_PATH;
  EXPECT_TRUE(library.Exports("KesletDecryptAndRestore"));
  EXPECT_FALSE(library.Exports("_ZN6keslet11RestoreFileEPKDsS1_S1_S1_bb"));
  EXPECT_FALSE(library.Exports("_ZN6keslet11RestoreFileEPKwS1_S1_S1_bb"));
}

}  // namespace
}  // namespace keslet::testing
