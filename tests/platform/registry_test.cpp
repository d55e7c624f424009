// The registry calls' Win32 contract, run against the stand-in (registry.reg
// of a temporary prefix) and against Wine's registry. The calls return their
// error; the last error stays as it was, so every case checks both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/support/test_machine.h"

namespace {

using keslet::UniqueRegKey;
using keslet::testing::TestMachine;

// Stores values through a TestMachine, then reads them back with the registry calls and compares
// status, type, size and bytes. Open and Query wrap the two calls most cases need, and Query hands
// back the output parameters as the call left them, so a case can also see what was not written.
// Where the last error matters, it is set to this seed first; finding the seed afterwards shows
// that the call reported its error by return value alone.
constexpr DWORD kSeed = 0xdeadbeef;
// Not null, so that an output preset to it shows whether a failing open cleared the handle or left
// it alone.
const HKEY kGarbageKey = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234));

// Each test works below a key of its own.
const std::string kBase = "SOFTWARE\\KesletRegistryTest";

// Gives the bytes a string value holds in the registry, low byte first and with two zero bytes for
// the terminator: "a" becomes 61 00 00 00. Splitting by shifts keeps the result independent of the
// byte order of the machine.
std::vector<BYTE> Utf16Le(const std::u16string& text, bool terminator = true) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminator) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// Fixes the root to HKEY_LOCAL_MACHINE, so subKey starts at SOFTWARE. Cases for another parent or
// a null output call RegOpenKeyExW directly.
LSTATUS Open(const WCHAR* subKey, UniqueRegKey* key, REGSAM access = KEY_READ) {
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, access, key->receive());
}

// What one query left behind. On success size is the number of bytes stored; on ERROR_MORE_DATA it
// is the number needed, which can be larger than the buffer that was offered.
struct Queried {
  LSTATUS status;
  DWORD type;
  DWORD size;
  std::vector<BYTE> data;
};

// Queries into a buffer of `room` bytes, filled with 0xcc first.
Queried Query(HKEY key, const WCHAR* name, DWORD room = 64) {
  // The type starts as 0x77 so that an untouched type can be recognised. The vector is 8 bytes
  // longer than the room announced: a write past the room lands in 0xcc bytes that a case can
  // check, and with room 0 data() still points at real storage, which keeps the call from turning
  // into a size query with a null buffer.
  Queried result{0, 0x77, room, std::vector<BYTE>(room + 8, 0xcc)};
  result.status = RegQueryValueExW(key, name, nullptr, &result.type, result.data.data(), &result.size);
  return result;
}

// The size must not exceed the length of bytes, or the end iterator runs past the vector. Callers
// therefore settle the size first or pass one that is known to fit.
std::vector<BYTE> Prefix(const std::vector<BYTE>& bytes, size_t size) {
  return std::vector<BYTE>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

TEST(RegistryContract, ValuesArriveWithTheirTypesAndBytes) {
  TestMachine machine;
  const std::string key = kBase + "\\Types";
  machine.SetString(key, "Folder", "Z:\\var\\lib\\keslet\\quarantine\\");
  machine.SetDword(key, "MaxLogSize", 0x01020304);
  machine.SetRaw(key, "Blob", REG_BINARY, {0x00, 0xff, 0x10});
  machine.SetRaw(key, "Empty", REG_BINARY, {});
  machine.SetRaw(key, "Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8});
  // The length 4 is given because a string built from the pointer alone would stop at the first
  // zero. Utf16Le then adds the zero that closes the list: 5 units, 10 bytes.
  machine.SetRaw(key, "List", REG_MULTI_SZ, Utf16Le(std::u16string(u"a\0b\0", 4)));

  UniqueRegKey opened;
  SetLastError(kSeed);
  ASSERT_EQ(Open(TEXT("SOFTWARE\\KesletRegistryTest\\Types"), &opened), ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), kSeed);

  struct Case {
    const WCHAR* name;
    DWORD type;
    std::vector<BYTE> bytes;
  };
  const Case cases[] = {
      {TEXT("Folder"), REG_SZ, Utf16Le(u"Z:\\var\\lib\\keslet\\quarantine\\")},
      {TEXT("MaxLogSize"), REG_DWORD, {0x04, 0x03, 0x02, 0x01}},
      {TEXT("Blob"), REG_BINARY, {0x00, 0xff, 0x10}},
      {TEXT("Empty"), REG_BINARY, {}},
      {TEXT("Big"), REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {TEXT("List"), REG_MULTI_SZ, Utf16Le(std::u16string(u"a\0b\0", 4))},
  };
  for (const Case& c : cases) {
    SetLastError(kSeed);
    Queried got = Query(opened.get(), c.name);
    EXPECT_EQ(got.status, ERROR_SUCCESS) << keslet::testing::ToUtf8(c.name);
    EXPECT_EQ(got.type, c.type) << keslet::testing::ToUtf8(c.name);
    // A fatal check, because Prefix below cuts the buffer at this size.
    ASSERT_EQ(got.size, c.bytes.size()) << keslet::testing::ToUtf8(c.name);
    EXPECT_EQ(Prefix(got.data, got.size), c.bytes) << keslet::testing::ToUtf8(c.name);
    EXPECT_EQ(GetLastError(), kSeed);
  }
}

TEST(RegistryContract, NamesAndPathsIgnoreCaseAndExtraBackslashes) {
  TestMachine machine;
  machine.SetDword(kBase + "\\Corvane Quarantine", "QuarantineFolder", 7);
  // The three paths vary the case, add a trailing backslash, and double the separators within the
  // path and at its end. A leading backslash is different: it fails, as the case after the loop
  // shows.
  for (const WCHAR* path : {TEXT("software\\kesletregistrytest\\CORVANE QUARANTINE"),
                            TEXT("SOFTWARE\\KesletRegistryTest\\Corvane Quarantine\\"),
                            TEXT("SOFTWARE\\\\KesletRegistryTest\\Corvane Quarantine\\\\")}) {
    UniqueRegKey opened;
    ASSERT_EQ(Open(path, &opened), ERROR_SUCCESS) << keslet::testing::ToUtf8(path);
    Queried got = Query(opened.get(), TEXT("quarantinefolder"));
    EXPECT_EQ(got.status, ERROR_SUCCESS);
    EXPECT_EQ(got.size, 4u);
  }
  UniqueRegKey opened;
  EXPECT_EQ(Open(TEXT("\\SOFTWARE\\KesletRegistryTest"), &opened), 161 /* ERROR_BAD_PATHNAME */);
  EXPECT_EQ(opened.get(), nullptr);
  // / is part of a key name, not a separator.
  EXPECT_EQ(Open(TEXT("SOFTWARE/KesletRegistryTest"), &opened), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryContract, MissingKeysAndValues) {
  TestMachine machine;
  machine.SetDword(kBase + "\\Present\\Deep\\Deeper", "Value", 1);

  HKEY key = kGarbageKey;
  SetLastError(kSeed);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\KesletRegistryTest\\Absent"), 0,
                          KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(GetLastError(), kSeed);

  // A key exists when a key below it does.
  UniqueRegKey opened;
  // Only Deeper was given a value, two levels further down, so Present opens but has no value of
  // its own.
  ASSERT_EQ(Open(TEXT("SOFTWARE\\KesletRegistryTest\\Present"), &opened), ERROR_SUCCESS);
  Queried got = Query(opened.get(), TEXT("Value"));
  EXPECT_EQ(got.status, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(got.type, 0x77u) << "the type is left alone";
  EXPECT_EQ(got.size, 64u) << "the size is left alone";
  // Without a default value, the empty name is missing too.
  EXPECT_EQ(Query(opened.get(), nullptr).status, ERROR_FILE_NOT_FOUND);
}

TEST(RegistryContract, TooSmallBuffersAndSizeQueries) {
  TestMachine machine;
  machine.SetString(kBase + "\\Sizes", "Text", "abc");
  UniqueRegKey opened;
  ASSERT_EQ(Open(TEXT("SOFTWARE\\KesletRegistryTest\\Sizes"), &opened), ERROR_SUCCESS);

  // "abc" takes 3 units and a terminator, 8 bytes in all, so 7 is the largest room that still
  // fails. Room 0 with a real buffer is also too small, unlike the null buffer further down, which
  // succeeds.
  for (DWORD room : {0u, 4u, 7u}) {
    SetLastError(kSeed);
    Queried got = Query(opened.get(), TEXT("Text"), room);
    EXPECT_EQ(got.status, ERROR_MORE_DATA) << room;
    EXPECT_EQ(got.size, 8u) << "the size needed";
    EXPECT_EQ(got.type, static_cast<DWORD>(REG_SZ)) << "the type comes anyway";
    EXPECT_EQ(got.data[0], 0xcc) << "nothing is copied";
    EXPECT_EQ(GetLastError(), kSeed);
  }
  Queried exact = Query(opened.get(), TEXT("Text"), 8);
  EXPECT_EQ(exact.status, ERROR_SUCCESS);
  // Ten bytes are compared, two more than the room of 8: the last two must still be 0xcc, which
  // shows that the copy ended at the value's end.
  EXPECT_EQ(Prefix(exact.data, 10), (std::vector<BYTE>{'a', 0, 'b', 0, 'c', 0, 0, 0, 0xcc, 0xcc}));

  DWORD type = 0;
  // A size of 2 would be too small for a copy, but with a null buffer it is not an input limit;
  // the call succeeds and replaces it with 8.
  DWORD size = 2;
  EXPECT_EQ(RegQueryValueExW(opened.get(), TEXT("Text"), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(RegQueryValueExW(opened.get(), TEXT("Text"), nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

  BYTE buffer[16];
  DWORD reserved = 0;
  // A buffer without a size is refused, since the call could not know how much fits.
  EXPECT_EQ(RegQueryValueExW(opened.get(), TEXT("Text"), nullptr, &type, buffer, nullptr),
            ERROR_INVALID_PARAMETER);
  size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExW(opened.get(), TEXT("Text"), &reserved, &type, buffer, &size),
            ERROR_INVALID_PARAMETER);
}

TEST(RegistryContract, DefaultValue) {
  TestMachine machine;
  machine.SetString(kBase + "\\Default", "", "standard");
  UniqueRegKey opened;
  ASSERT_EQ(Open(TEXT("SOFTWARE\\KesletRegistryTest\\Default"), &opened), ERROR_SUCCESS);
  // The cast gives both list elements one type; a bare nullptr beside a WCHAR pointer would leave
  // the loop's list type undeducible.
  for (const WCHAR* name : {static_cast<const WCHAR*>(nullptr), TEXT("")}) {
    Queried got = Query(opened.get(), name);
    EXPECT_EQ(got.status, ERROR_SUCCESS);
    EXPECT_EQ(Prefix(got.data, got.size), Utf16Le(u"standard"));
  }
}

TEST(RegistryContract, SubkeysOfAnOpenedKey) {
  TestMachine machine;
  machine.SetDword(kBase + "\\Parent\\Child", "Value", 9);
  UniqueRegKey parent;
  ASSERT_EQ(Open(TEXT("SOFTWARE\\KesletRegistryTest\\Parent"), &parent), ERROR_SUCCESS);

  UniqueRegKey child;
  ASSERT_EQ(RegOpenKeyExW(parent.get(), TEXT("child\\"), 0, KEY_QUERY_VALUE, child.receive()), ERROR_SUCCESS);
  EXPECT_EQ(Query(child.get(), TEXT("Value")).status, ERROR_SUCCESS);

  // An empty subkey is a new handle to the same key, to be closed on its own.
  UniqueRegKey again;
  ASSERT_EQ(RegOpenKeyExW(child.get(), TEXT(""), 0, KEY_READ, again.receive()), ERROR_SUCCESS);
  EXPECT_NE(again.get(), child.get());
  EXPECT_EQ(Query(again.get(), TEXT("Value")).status, ERROR_SUCCESS);

  // For a predefined root it is the root itself.
  HKEY root = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS);
  EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

  EXPECT_EQ(RegOpenKeyExW(parent.get(), TEXT("Absent"), 0, KEY_READ, again.receive()), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryContract, AKeyOpenedWithoutQueryRightsCannotBeQueried) {
  TestMachine machine;
  machine.SetDword(kBase + "\\Rights", "Value", 1);
  UniqueRegKey opened;
  // The open itself succeeds with the lesser right; the refusal comes only when a value is
  // queried.
  ASSERT_EQ(Open(TEXT("SOFTWARE\\KesletRegistryTest\\Rights"), &opened, KEY_ENUMERATE_SUB_KEYS), ERROR_SUCCESS);
  EXPECT_EQ(Query(opened.get(), TEXT("Value")).status, ERROR_ACCESS_DENIED);
}

TEST(RegistryContract, BadKeysAreRefused) {
  TestMachine machine;
  machine.SetDword(kBase + "\\Handles", "Value", 1);
  HKEY key = nullptr;
  // A plain HKEY, because the loop below needs the handle's value after it has been closed.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\KesletRegistryTest\\Handles"), 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Three kinds of bad handle: one already closed, one that no open returned, and null. The output
  // is preset anew in each round, so the null found in it comes from that round's call.
  for (HKEY bad : {key, kGarbageKey, static_cast<HKEY>(nullptr)}) {
    SetLastError(kSeed);
    HKEY sub = kGarbageKey;
    EXPECT_EQ(RegOpenKeyExW(bad, TEXT("x"), 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
    EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(Query(bad, TEXT("Value")).status, ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetLastError(), kSeed);
  }
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE"), 0, KEY_READ, nullptr),
            ERROR_INVALID_PARAMETER);
}

TEST(RegistryContract, AnEditIsSeenByTheNextOpen) {
  TestMachine machine;
  const std::string key = kBase + "\\Edits";
  machine.SetDword(key, "Value", 1);
  UniqueRegKey first;
  ASSERT_EQ(Open(TEXT("SOFTWARE\\KesletRegistryTest\\Edits"), &first), ERROR_SUCCESS);
  // The edits are made while first is still open, so an open handle must not keep a later open
  // from seeing them. What first itself would read is not checked; each expectation uses a handle
  // opened after the edit.
  machine.SetDword(key, "Value", 2);
  machine.SetDword(key, "Added", 3);
  UniqueRegKey second;
  ASSERT_EQ(Open(TEXT("SOFTWARE\\KesletRegistryTest\\Edits"), &second), ERROR_SUCCESS);
  Queried got = Query(second.get(), TEXT("Value"));
  ASSERT_EQ(got.status, ERROR_SUCCESS);
  EXPECT_EQ(got.data[0], 2);
  EXPECT_EQ(Query(second.get(), TEXT("Added")).status, ERROR_SUCCESS);

  machine.DeleteValue(key, "Added");
  UniqueRegKey third;
  ASSERT_EQ(Open(TEXT("SOFTWARE\\KesletRegistryTest\\Edits"), &third), ERROR_SUCCESS);
  EXPECT_EQ(Query(third.get(), TEXT("Added")).status, ERROR_FILE_NOT_FOUND);
}

}  // namespace
