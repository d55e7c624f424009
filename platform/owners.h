// RAII owners for the Win32 resources the library acquires, so that every
// early return releases what was taken. Written against the Win32 subset only,
// so it is the same code on both targets.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/win32.h"

namespace keslet {

using WideString = std::basic_string<WCHAR>;
using WideStringView = std::basic_string_view<WCHAR>;

// A kernel handle (file, process, token). Both null and INVALID_HANDLE_VALUE
// mean "nothing owned", since CreateFileW and OpenProcess differ in how they fail.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return m_handle; }
  bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return valid(); }

  // For out-parameters such as OpenProcessToken's: releases what is owned.
  HANDLE* receive() {
    reset();
    return &m_handle;
  }
  HANDLE release() { return std::exchange(m_handle, nullptr); }
  void reset(HANDLE handle = nullptr) {
    HANDLE old = std::exchange(m_handle, handle);
    if (old != nullptr && old != INVALID_HANDLE_VALUE) CloseHandle(old);
  }

 private:
  HANDLE m_handle = nullptr;
};

// An open registry key.
class UniqueRegKey {
 public:
  UniqueRegKey() = default;
  UniqueRegKey(const UniqueRegKey&) = delete;
  UniqueRegKey& operator=(const UniqueRegKey&) = delete;
  ~UniqueRegKey() { reset(); }

  HKEY get() const { return m_key; }
  explicit operator bool() const { return m_key != nullptr; }
  HKEY* receive() {
    reset();
    return &m_key;
  }
  void reset() {
    if (m_key != nullptr) RegCloseKey(std::exchange(m_key, nullptr));
  }

 private:
  HKEY m_key = nullptr;
};

// A block of local memory: from LocalAlloc, or handed out by a call that has
// it released with LocalFree (SetEntriesInAclW's access list).
class UniqueLocalMemory {
 public:
  UniqueLocalMemory() = default;
  explicit UniqueLocalMemory(HLOCAL block) : m_block(block) {}
  UniqueLocalMemory(const UniqueLocalMemory&) = delete;
  UniqueLocalMemory& operator=(const UniqueLocalMemory&) = delete;
  ~UniqueLocalMemory() { reset(); }

  void* get() const { return m_block; }
  explicit operator bool() const { return m_block != nullptr; }
  void reset(HLOCAL block = nullptr) {
    HLOCAL old = std::exchange(m_block, block);
    if (old != nullptr) LocalFree(old);
  }

 private:
  HLOCAL m_block = nullptr;
};

// A SID from AllocateAndInitializeSid, freed with FreeSid.
class UniqueSid {
 public:
  UniqueSid() = default;
  UniqueSid(const UniqueSid&) = delete;
  UniqueSid& operator=(const UniqueSid&) = delete;
  UniqueSid(UniqueSid&& other) noexcept : m_sid(std::exchange(other.m_sid, nullptr)) {}
  UniqueSid& operator=(UniqueSid&& other) noexcept {
    reset(std::exchange(other.m_sid, nullptr));
    return *this;
  }
  ~UniqueSid() { reset(); }

  PSID get() const { return m_sid; }
  explicit operator bool() const { return m_sid != nullptr; }
  PSID* receive() {
    reset();
    return &m_sid;
  }
  void reset(PSID sid = nullptr) {
    PSID old = std::exchange(m_sid, sid);
    if (old != nullptr) FreeSid(old);
  }

 private:
  PSID m_sid = nullptr;
};

// A module loaded with LoadLibraryW, freed once when its owner goes.
class UniqueModule {
 public:
  explicit UniqueModule(HMODULE module) : m_module(module) {}
  UniqueModule(const UniqueModule&) = delete;
  UniqueModule& operator=(const UniqueModule&) = delete;
  ~UniqueModule() {
    if (m_module != nullptr) FreeLibrary(m_module);
  }

  HMODULE get() const { return m_module; }
  explicit operator bool() const { return m_module != nullptr; }

 private:
  HMODULE m_module;
};

// Holds a critical section for the life of the guard.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CRITICAL_SECTION& section) : m_section(section) {
    EnterCriticalSection(&m_section);
  }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;
  ~CriticalSectionGuard() { LeaveCriticalSection(&m_section); }

 private:
  CRITICAL_SECTION& m_section;
};

}  // namespace keslet
