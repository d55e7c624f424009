// Memory that runs out on demand: the test executables that link
// failing_allocations.cpp replace the global operator new in all its forms,
// so that the Nth allocation of the calling thread from now on throws
// std::bad_alloc (new (std::nothrow) gives null). Such an executable holds
// these tests alone.
#pragma once

namespace keslet::testing {

// The `nth` allocation of this thread from now on fails (1 = the next one);
// 0 fails none. Counting starts again.
void FailAllocation(long nth);

// Allocations this thread has asked for since the last FailAllocation.
long AllocationsSinceArranged();

}  // namespace keslet::testing
