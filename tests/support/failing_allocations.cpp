#include "tests/support/failing_allocations.h"

#include <cstdlib>
#include <new>

// The replacement below pairs malloc with free itself; GCC, seeing new and
// free inlined together, takes them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

thread_local long tFailingAllocation = 0;  // 0: none; N: the Nth from the arrangement
thread_local long tAllocations = 0;

}  // namespace

void* operator new(size_t size) {
  if (tFailingAllocation != 0 && ++tAllocations == tFailingAllocation) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }

// The other forms go through the one above, so that every allocation counts
// and each pairs with its release (the sanitizers check that).
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept {
  return ::operator new(size, nothrow);
}
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace keslet::testing {

void FailAllocation(long nth) {
  tAllocations = 0;
  tFailingAllocation = nth;
}

long AllocationsSinceArranged() { return tAllocations; }

}  // namespace keslet::testing
