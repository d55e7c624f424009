#include "store/record_pass.h"

#include "store/digest_text.h"

namespace keslet {

void RecordPass::Start() {
  m_original.Start();
  m_stored.Start();
  m_scrambler.Reset();
}

std::span<const BYTE> RecordPass::Scramble(std::span<BYTE> chunk, size_t clearBytes) {
  m_original.Add(chunk);
  m_scrambler.Forward(chunk.subspan(clearBytes));
  m_stored.Add(chunk);
  return chunk;
}

std::span<const BYTE> RecordPass::Unscramble(std::span<BYTE> chunk, size_t clearBytes) {
  m_stored.Add(chunk);
  m_scrambler.Inverse(chunk.subspan(clearBytes));
  m_original.Add(chunk);
  return chunk;
}

void RecordPass::Finish(DigestList& original, DigestList& stored) {
  original.Insert(MakeDigestText(m_original.Finish()));
  stored.Insert(MakeDigestText(m_stored.Finish()));
}

}  // namespace keslet
