// Base64 both ways. The input is decoded as the restore decodes `sec_str`
// (a NUL-terminated copy, an output of exactly its length + 1 bytes), and
// encoded into the smallest buffer the encoder's contract allows; what the
// encoder writes must decode back to the input.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "store/base64.h"

using keslet::CBase64;
using keslet::fuzzing::Require;

namespace {

void DecodeAsTheRestoreDoes(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const size_t characters = strlen(text.c_str());
  std::vector<BYTE> out(characters + 1);
  CBase64 codec;
  const int decoded = codec.Decode(text.c_str(), static_cast<int>(characters), out.data());
  Require(decoded >= 0 && static_cast<size_t>(decoded) <= characters * 3 / 4,
          "a decode writes at most three bytes for every four characters");
  if (decoded == 0) return;
  // What decoded once decodes the same after a round through the encoder.
  std::vector<char> again(std::max<size_t>(2 * size_t(decoded), 4 * ((size_t(decoded) + 2) / 3) + 3));
  const int length = codec.Encode(out.data(), decoded, again.data());
  std::vector<BYTE> back(size_t(length) + 1);
  Require(codec.Decode(again.data(), length, back.data()) == decoded &&
              std::equal(back.begin(), back.begin() + decoded, out.begin()),
          "decoded bytes survive an encode and a decode");
}

void EncodeAndDecode(const uint8_t* data, size_t size) {
  const size_t capacity = std::max<size_t>(2 * size, 4 * ((size + 2) / 3) + 3);
  std::vector<char> text(capacity);
  CBase64 codec;
  const BYTE* input = size == 0 ? reinterpret_cast<const BYTE*>("") : data;
  const int length = codec.Encode(input, static_cast<int>(size), text.data());
  Require(length == static_cast<int>(4 * ((size + 2) / 3) + 2), "the text has its stated length");
  Require(text[size_t(length) - 2] == '\r' && text[size_t(length) - 1] == '\n' && text[size_t(length)] == '\0',
          "the text ends in CR LF and a NUL");
  std::vector<BYTE> back(size_t(length) + 1);
  const int decoded = codec.Decode(text.data(), length, back.data());
  Require(decoded == static_cast<int>(size) && std::equal(back.begin(), back.begin() + decoded, input),
          "every input decodes back from its text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DecodeAsTheRestoreDoes(data, size);
  EncodeAndDecode(data, size);
  return 0;
}
