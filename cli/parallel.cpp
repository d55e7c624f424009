/*
 * Runs numbered items on several threads, each drawing its next index from one atomic counter.
 */
#include "cli/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace keslet::cli {

unsigned DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; the lower bound turns that into
  // one worker.
  return std::clamp(cores, 1u, 16u);
}

void ForEachInParallel(size_t count, unsigned jobs, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < count; i = next++) work(i);
  };
  // Three items with eight jobs give two helpers plus the caller; no items give no helpers.
  const size_t threads = std::min<size_t>(std::max(jobs, 1u), count);
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < threads; ++i) helpers.emplace_back(worker);
  worker();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace keslet::cli
