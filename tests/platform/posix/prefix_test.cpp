// Where the emulated machine's state lives, from the environment of each call.
#include "platform/posix/prefix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using keslet::posix::PrefixDirectory;
using keslet::posix::PrefixPath;

// Sets or unsets one variable for a test and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* saved = getenv(name)) m_saved = saved;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (m_saved) {
      setenv(m_name, m_saved->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_saved;
};

TEST(Prefix, ChosenFromTheEnvironmentInOrder) {
  struct Case {
    const char* prefix;
    const char* dataHome;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/srv/machine", "/data", "/home/u", "/srv/machine"},
      {nullptr, "/data", "/home/u", "/data/keslet"},
      {"", "/data", "/home/u", "/data/keslet"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/keslet"},
      {nullptr, "", "/home/u", "/home/u/.local/share/keslet"},
      // The base directory rules ignore a relative XDG_DATA_HOME.
      {nullptr, "relative/data", "/home/u", "/home/u/.local/share/keslet"},
  };
  for (const Case& c : cases) {
    ScopedEnv prefix("KESLET_PREFIX", c.prefix);
    ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(PrefixDirectory(), c.expected)
        << "KESLET_PREFIX=" << (c.prefix ? c.prefix : "(unset)")
        << " XDG_DATA_HOME=" << (c.dataHome ? c.dataHome : "(unset)");
  }
}

TEST(Prefix, WithoutHomeUsesTheUserDatabase) {
  ScopedEnv prefix("KESLET_PREFIX", nullptr);
  ScopedEnv dataHome("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  std::string directory = PrefixDirectory();
  EXPECT_NE(directory.find("/.local/share/keslet"), std::string::npos) << directory;
}

TEST(Prefix, ReadAtEveryCall) {
  ScopedEnv prefix("KESLET_PREFIX", "/first");
  EXPECT_EQ(PrefixPath("registry.reg"), "/first/registry.reg");
  setenv("KESLET_PREFIX", "/second/", 1);
  EXPECT_EQ(PrefixPath("registry.reg"), "/second/registry.reg");
  EXPECT_EQ(PrefixPath("ProgramData"), "/second/ProgramData");
}

}  // namespace
