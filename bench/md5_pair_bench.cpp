// md5_pair_bench MODE [GIB]: digests GIB gibibytes (1 by default) in memory,
// passed through the 64 KiB transfer buffer a chunk at a time as the
// quarantine and the restore pass a record, and prints the digest texts. A
// whole-process benchmark of the digest engines, to run MODEs against each
// other in turn:
//   one     one digest (Md5) of the chunks as the source holds them
//   two     that and a second digest (Md5) of the same chunks scrambled, one
//           after the other, as two single engines do
//   paired  both digests at once (Md5Pair)
// The data is in memory, so neither a disk nor the page cache is measured;
// `two` and `paired` print the same texts.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/byte_scrambler.h"
#include "store/digest_text.h"
#include "store/md5.h"
#include "store/md5_pair.h"
#include "store/record_pass.h"

namespace {

using keslet::kTransferBufferSize;

std::string Text(const keslet::Md5Digest& digest) {
  return std::string(keslet::MakeDigestText(digest).view());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  const long gibibytes = argc >= 3 ? strtol(argv[2], nullptr, 10) : 1;
  if ((mode != "one" && mode != "two" && mode != "paired") || argc > 3 || gibibytes <= 0) {
    fprintf(stderr, "usage: %s one|two|paired [GIB]\n", argv[0]);
    return 2;
  }
  std::vector<BYTE> clear(kTransferBufferSize);
  for (size_t i = 0; i < clear.size(); ++i) clear[i] = BYTE(i * 7 + (i >> 8));
  std::vector<BYTE> scrambled = clear;
  keslet::ByteScrambler().Forward(scrambled);
  const size_t chunks = size_t(gibibytes) * 1024 * 1024 * 1024 / kTransferBufferSize;

  if (mode == "paired") {
    keslet::Md5Pair pair;
    for (size_t i = 0; i < chunks; ++i) pair.Add(clear, scrambled);
    std::array<keslet::Md5Digest, 2> digests = pair.Finish();
    printf("%s %s\n", Text(digests[0]).c_str(), Text(digests[1]).c_str());
    return 0;
  }
  keslet::Md5 original, stored;
  for (size_t i = 0; i < chunks; ++i) {
    original.Add(clear);
    if (mode == "two") stored.Add(scrambled);
  }
  if (mode == "two") {
    printf("%s %s\n", Text(original.Finish()).c_str(), Text(stored.Finish()).c_str());
  } else {
    printf("%s\n", Text(original.Finish()).c_str());
  }
  return 0;
}
