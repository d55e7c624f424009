/*
 * Writes each digest byte as two characters, high half first: 0xA3 at index 0 gives 'A', then '3'.
 */
#include "store/digest_text.h"

namespace keslet {

DigestText MakeDigestText(const Md5Digest& digest) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  DigestText text;
  for (size_t i = 0; i < digest.size(); ++i) {
    text.chars[2 * i] = kDigits[digest[i] >> 4];
    text.chars[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  text.chars[kDigestTextLength] = '\0';
  return text;
}

}  // namespace keslet
