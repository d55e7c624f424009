// The handle table: stale and made-up handles are refused, never dereferenced.
#include "platform/posix/handles.h"

#include <gtest/gtest.h>

#include "platform/posix/errors.h"

namespace {

using namespace keslet::posix;

// Tracks live instances through an int owned by the test, which must outlive the object because
// the destructor writes to it.
class Counted : public KernelObject {
 public:
  explicit Counted(int* alive) : m_alive(alive) { ++*m_alive; }
  ~Counted() override { --*m_alive; }

 private:
  int* m_alive;
};

class Other : public KernelObject {};

TEST(HandleTable, CloseReleasesTheObjectOnce) {
  int alive = 0;
  // Counts are compared with this baseline, so handles already open don't matter.
  size_t before = OpenHandleCount();
  HANDLE handle = InsertHandle(std::make_shared<Counted>(&alive));
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(OpenHandleCount(), before + 1);
  // The returned pointer is a temporary that dies with this statement, so it can't keep the object
  // alive past the close below.
  EXPECT_NE(LookupHandle<Counted>(handle), nullptr);
  EXPECT_TRUE(CloseHandle(handle));
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(OpenHandleCount(), before);

  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CloseHandle(handle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(HandleTable, InvalidValuesAreRefused) {
  int local = 0;
  // The last entry is a readable address that InsertHandle never returned.
  const HANDLE bogusValues[] = {nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x12345),
                                reinterpret_cast<HANDLE>(&local)};
  for (HANDLE bogus : bogusValues) {
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(CloseHandle(bogus));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Reset again, since CloseHandle has just set the same error and would mask a lookup that sets
    // none.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(LookupHandle<Counted>(bogus), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST(HandleTable, AHandleOfAnotherTypeIsInvalid) {
  HANDLE handle = InsertHandle(std::make_shared<Other>());
  SetLastError(0xdeadbeef);
  EXPECT_EQ(LookupHandle<Counted>(handle), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The refused lookup must leave the handle open, so this close still succeeds.
  EXPECT_TRUE(CloseHandle(handle));
}

TEST(HandleTable, ALookedUpObjectOutlivesAConcurrentClose) {
  int alive = 0;
  HANDLE handle = InsertHandle(std::make_shared<Counted>(&alive));
  // A second owner: closing drops the table's reference, and alive stays 1 until held is reset.
  auto held = LookupHandle<Counted>(handle);
  EXPECT_TRUE(CloseHandle(handle));
  EXPECT_EQ(alive, 1);
  held.reset();
  EXPECT_EQ(alive, 0);
}

}  // namespace
