// A block of local memory (LocalAlloc), freed once when its owner goes.
#pragma once

#include <utility>

#include "platform/win32.h"

namespace keslet::trace {

class UniqueLocalMemory {
 public:
  UniqueLocalMemory() = default;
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

}  // namespace keslet::trace
