// The text form of an MD5 digest: 32 uppercase hexadecimal characters, the
// high four bits of each byte first, then a NUL. Joined into the entry's
// `hash` and `qhash`, so the form is part of the stored format.
#pragma once

#include <array>
#include <string_view>

#include "store/md5.h"

namespace keslet {

inline constexpr size_t kDigestTextLength = 32;

struct DigestText {
  std::array<char, kDigestTextLength + 1> chars{};

  std::string_view view() const { return std::string_view(chars.data(), kDigestTextLength); }
  const char* c_str() const { return chars.data(); }
};

DigestText MakeDigestText(const Md5Digest& digest);

}  // namespace keslet
