// libkeslet.so as a host sees it: loaded with dlopen into a process of its
// own for each case, its exports found by their plain names, its messages
// byte for byte, and no descriptor left open by any call.
#include <dlfcn.h>

#include <string>

#include "tests/frame/frame_test_support.h"
#include "tests/support/user_process.h"

namespace {

using namespace keslet::testing;

using InitFunction = ResultCode (*)(int);
using UninitFunction = ResultCode (*)();
using SetUserInfoFunction = ResultCode (*)(const UserInfo*);

// Loads the built library inside a child process and drives it through function pointers, as a
// program would that does not link against it. A test sets up the machine configuration first,
// then the child opens the library, looks up the exports, calls them in session order and compares
// the captured output after each step. Calls go through WithoutLeaks, which compares the number of
// open descriptors before and after. The library is unloaded when the LoadedLibrary object leaves
// the child's function.
class LoadedLibrary {
 public:
  // RTLD_NOW makes a symbol that cannot be resolved fail the load here instead of a later call.
  // RTLD_LOCAL keeps the library's symbols out of the lookups of other modules.
  LoadedLibrary() : m_handle(dlopen(KESLET_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  // A copy would close the same handle a second time.
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  ~LoadedLibrary() {
    if (m_handle != nullptr) dlclose(m_handle);
  }
  bool loaded() const { return m_handle != nullptr; }
  template <class Function>
  Function Find(const char* name) const {
    // Needs loaded() to be true: with glibc a null handle means RTLD_DEFAULT, and the search would
    // cover the whole process instead of this library. Function must match the real signature,
    // since the cast checks nothing.
    return reinterpret_cast<Function>(dlsym(m_handle, name));
  }

 private:
  void* m_handle;
};

// Calls `call` and expects the descriptors of the process to be the same
// afterwards.
template <class Call>
auto WithoutLeaks(Call call) {
  const size_t before = OpenDescriptors();
  auto result = call();
  // A non-fatal check, so the result still reaches the caller and is compared there as well.
  EXPECT_EQ(OpenDescriptors(), before);
  return result;
}

class LibraryHostTest : public ::testing::Test {
 protected:
  TestMachine m_machine;
  TempDir m_dir;
  DebugOutputCapture m_output;
};

TEST_F(LibraryHostTest, ExportsTheFrameByPlainNamesAndNothingInternal) {
  RunInChildProcess([] {
    LoadedLibrary library;
    ASSERT_TRUE(library.loaded()) << dlerror();
    EXPECT_NE(library.Find<void*>("KesletInit"), nullptr);
    EXPECT_NE(library.Find<void*>("KesletUninit"), nullptr);
    EXPECT_NE(library.Find<void*>("KesletSetUserInfo"), nullptr);
    // The plain name would be found if the function were exported with C linkage, the mangled ones
    // below if C++ symbols were visible. Both forms have to be absent.
    EXPECT_EQ(library.Find<void*>("StartImpersonatingUser"), nullptr);
    EXPECT_EQ(library.Find<void*>("_ZN6keslet22StartImpersonatingUserEv"), nullptr);
    EXPECT_EQ(library.Find<void*>("_ZN6keslet8TraceLogE"), nullptr);
  });
}

TEST_F(LibraryHostTest, ASessionLogsExactlyTheFrameMessages) {
  m_machine.SetString(kQuarantineKey, kQuarantineValue, ToUtf8(m_dir.windows("quarantine")));
  RunInChildProcess([this] {
    LoadedLibrary library;
    ASSERT_TRUE(library.loaded()) << dlerror();
    auto init = library.Find<InitFunction>("KesletInit");
    auto setUserInfo = library.Find<SetUserInfoFunction>("KesletSetUserInfo");
    auto uninit = library.Find<UninitFunction>("KesletUninit");
    ASSERT_TRUE(init && setUserInfo && uninit);
    // Loading alone must write nothing; the session opening appears only with init(1).
    EXPECT_EQ(m_output.Text(), "");

    EXPECT_EQ(WithoutLeaks([&] { return init(1); }), KESLET_ERROR_SUCCESS);
    EXPECT_EQ(m_output.Text(), kSessionOpening + InitMessages());
    m_output.Clear();

    // The zeroed record supplies the terminators, because copy writes just the characters: 3 for
    // the name, followed by the zeros already there.
    UserInfo user = {};
    const std::u16string name = u"Ana", path = u"C:\\Users\\Ana";
    name.copy(user.UserName, name.size());
    path.copy(user.UserPath, path.size());
    user.ProcessId = 4242;
    EXPECT_EQ(WithoutLeaks([&] { return setUserInfo(&user); }), KESLET_ERROR_SUCCESS);
    EXPECT_EQ(m_output.Text(), "[KESLET]: KesletSetUserInfo pid: 4242 username: Ana path: C:\\Users\\Ana\n");
    m_output.Clear();

    EXPECT_EQ(WithoutLeaks([&] { return uninit(); }), KESLET_ERROR_SUCCESS);
    EXPECT_EQ(m_output.Text(), "");
  });
}

struct SilentCase {
  const char* what;
  bool configured;
  int mode;
  ResultCode result;
};
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.what; }

class SilentInitTest : public LibraryHostTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentInitTest, LogsNothing) {
  const SilentCase& c = GetParam();
  if (c.configured)
    m_machine.SetString(kQuarantineKey, kQuarantineValue, ToUtf8(m_dir.windows("quarantine")));
  // Takes c by value, so the child's function holds its own copy of the case.
  RunInChildProcess([this, c] {
    LoadedLibrary library;
    ASSERT_TRUE(library.loaded()) << dlerror();
    auto init = library.Find<InitFunction>("KesletInit");
    auto setUserInfo = library.Find<SetUserInfoFunction>("KesletSetUserInfo");
    ASSERT_TRUE(init && setUserInfo);
    EXPECT_EQ(WithoutLeaks([&] { return init(c.mode); }), c.result);
    UserInfo user = {};
    EXPECT_EQ(WithoutLeaks([&] { return setUserInfo(&user); }), KESLET_ERROR_SUCCESS);
    EXPECT_EQ(m_output.Text(), "");
  });
}

// ModeZero succeeds without a word because of its mode. NotConfigured asks for mode 1 but fails
// for want of a folder, and has to stay silent too. In both cases the later KesletSetUserInfo
// returns success and logs nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SilentInitTest,
    ::testing::Values(SilentCase{"ModeZero", true, 0, KESLET_ERROR_SUCCESS},
                      SilentCase{"NotConfigured", false, 1, KESLET_ERROR_NO_QUARANTINE_FOLDER}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
