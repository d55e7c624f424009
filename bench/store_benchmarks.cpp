// Throughput of the per-chunk work of a quarantine and a restore: MD5, the
// paired engine, the byte scrambler and the whole record pass over the 64 KiB
// transfer buffer.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "store/byte_scrambler.h"
#include "store/md5.h"
#include "store/md5_pair.h"
#include "store/record_pass.h"

namespace keslet {
namespace {

constexpr size_t kChunkSize = 64 * 1024;

std::vector<BYTE> RandomChunk() {
  std::mt19937 random(1);
  std::vector<BYTE> bytes(kChunkSize);
  for (BYTE& b : bytes) b = BYTE(random());
  return bytes;
}

void BM_Md5(benchmark::State& state) {
  std::vector<BYTE> chunk = RandomChunk();
  Md5 md5;
  for (auto _ : state) {
    md5.Add(chunk);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(md5.Finish());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunkSize));
}
BENCHMARK(BM_Md5);

// Two digests of two chunks at once, as the quarantine and the restore take them.
void BM_Md5Pair(benchmark::State& state) {
  std::vector<BYTE> first = RandomChunk();
  std::vector<BYTE> second = first;
  ByteScrambler().Forward(second);
  Md5Pair pair;
  for (auto _ : state) {
    pair.Add(first, second);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(pair.Finish());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunkSize));
}
BENCHMARK(BM_Md5Pair);

void BM_ScramblerForward(benchmark::State& state) {
  std::vector<BYTE> chunk = RandomChunk();
  ByteScrambler scrambler;
  for (auto _ : state) {
    scrambler.Forward(chunk);
    benchmark::DoNotOptimize(chunk.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunkSize));
}
BENCHMARK(BM_ScramblerForward);

void BM_ScramblerInverse(benchmark::State& state) {
  std::vector<BYTE> chunk = RandomChunk();
  ByteScrambler scrambler;
  for (auto _ : state) {
    scrambler.Inverse(chunk);
    benchmark::DoNotOptimize(chunk.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunkSize));
}
BENCHMARK(BM_ScramblerInverse);

// What a quarantine and a restore do to each chunk of a large record: both
// digests and the scrambler, the digests on the record pass's own thread
// once the record is a few chunks long. Timed by the clock rather than by the
// calling thread's processor time, which would leave the digests out: the
// rate is that of the slower of the two threads.
void BM_QuarantineChunk(benchmark::State& state) {
  std::vector<BYTE> chunk = RandomChunk();
  RecordPass pass;
  pass.Start();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pass.Scramble(chunk, 0).data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunkSize));
}
BENCHMARK(BM_QuarantineChunk)->UseRealTime();

void BM_RestoreChunk(benchmark::State& state) {
  std::vector<BYTE> chunk = RandomChunk();
  RecordPass pass;
  pass.Start();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pass.Unscramble(chunk, 0).data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunkSize));
}
BENCHMARK(BM_RestoreChunk)->UseRealTime();

}  // namespace
}  // namespace keslet

BENCHMARK_MAIN();
