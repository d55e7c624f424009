/*
 * Checks Md5 against the digests published in RFC 1321, against another tool's digests at the
 * padding boundaries, and against itself when a message is cut into pieces. DigestOf hashes a
 * message with a single Add and gives the uppercase hex text that the tables hold. The last test
 * drives one object through Start, Add and Finish many times, so it also covers reuse.
 */
#include "store/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/digest_text.h"

namespace keslet {
namespace {

// The span points into the string and copies nothing, so the string must outlive it.
std::span<const BYTE> AsBytes(const std::string& text) {
  return {reinterpret_cast<const BYTE*>(text.data()), text.size()};
}

// Relies on a newly built Md5 being ready for Add without a call to Start.
std::string DigestOf(std::span<const BYTE> bytes) {
  Md5 md5;
  md5.Add(bytes);
  return std::string(MakeDigestText(md5.Finish()).view());
}

// Bytes i * 7 + 3, a pattern whose digests were computed by an independent tool.
std::vector<BYTE> Pattern(size_t size) {
  std::vector<BYTE> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = BYTE(i * 7 + 3);
  return bytes;
}

// The message of 62 characters leaves no room for its padding in the first block, and the one of
// 80 crosses into a second block with its own data.
TEST(Md5Test, MatchesTheRfc1321TestSuite) {
  const std::pair<std::string, std::string> suite[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& [message, digest] : suite) EXPECT_EQ(DigestOf(AsBytes(message)), digest) << message;
}

TEST(Md5Test, PaddingBoundariesMatchAnIndependentTool) {
  // Padding adds at least nine bytes, a marker and an 8-byte length. So 55 bytes still fit one
  // block of 64 while 56 need a second, and likewise 119 fill two blocks and 120 need a third.
  const std::pair<size_t, std::string> cases[] = {
      {55, "52C0E574E1198DE5FE3F8F11440DCB1B"},  {56, "46C9907FC908EE68B1E7B8E71286A518"},
      {57, "1C805DD236C35CAB25FCB1BC73802C51"},  {63, "A62F6D59E837867693F042F5B8F5A236"},
      {64, "7160B8FB5E9E4023D549C3971FBAEEAD"},  {65, "70BD662E7AEFBDA85A0F7244167B7897"},
      {119, "E84905D4214F4D1CA56C2CDCC152B143"}, {120, "E3EB5A6C8669EA01A8C185B8ABC8A5DC"},
      {128, "10B2DA1A82F16D99A81A7203FE9F02CB"},
  };
  for (const auto& [size, digest] : cases) EXPECT_EQ(DigestOf(Pattern(size)), digest) << size;
}

TEST(Md5Test, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  // A million "a", fed in pieces that cross block boundaries in every way.
  const std::string million(1000000, 'a');
  // One round of these sizes is 69,828 bytes, four more than a multiple of 64, so each round meets
  // the block boundaries at a different place.
  const size_t pieces[] = {1, 3, 63, 64, 65, 4096, 65536};
  Md5 md5;
  for (size_t offset = 0, i = 0; offset < million.size(); ++i) {
    // The last piece is cut to what remains of the message.
    size_t size = std::min(pieces[i % std::size(pieces)], million.size() - offset);
    md5.Add(AsBytes(million).subspan(offset, size));
    offset += size;
  }
  EXPECT_EQ(std::string(MakeDigestText(md5.Finish()).view()), "7707D6AE4E027C70EEA2A935C2296F21");

  // Every split point of a short message, and Start making the object new.
  const std::vector<BYTE> message = Pattern(130);
  const std::string whole = DigestOf(message);
  // Includes both ends, where one of the two parts is empty.
  for (size_t split = 0; split <= message.size(); ++split) {
    // Must come before each message, since the object has just finished another one; on the first
    // pass that is the million letters above.
    md5.Start();
    md5.Add(std::span<const BYTE>(message).first(split));
    md5.Add(std::span<const BYTE>());
    md5.Add(std::span<const BYTE>(message).subspan(split));
    EXPECT_EQ(std::string(MakeDigestText(md5.Finish()).view()), whole) << split;
  }
}

}  // namespace
}  // namespace keslet
