// Work spread over a few threads: items taken one at a time from a shared
// counter, so that a slow item never holds up the others.
#pragma once

#include <cstddef>
#include <functional>

namespace keslet::cli {

// The default number of workers: the cores, at most 16.
unsigned DefaultJobs();

// Calls work(i) for every i below `count` on up to `jobs` threads (the
// calling thread among them) and returns when all are done. `work` must not
// throw.
void ForEachInParallel(size_t count, unsigned jobs, const std::function<void(size_t)>& work);

}  // namespace keslet::cli
