/*
 * Checks SHA-256 hashing, the reading of digest text and the comparison of an image with its
 * digest, from the plain hash up to a digest file on disk. Expected values for the hash are fixed
 * strings; the image tests then use that hash to build their own digests and messages. Each test
 * makes its own data, and only the last one touches the file system.
 */
#include "k7r/sha256.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "k7r/image_digest.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace k7r {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Digest of the three bytes "abc", in the lower case that sha256_hex writes; the parsing test
// compares with it too, so upper-case input must come back as this.
const std::string ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256, MatchesTheStandardsTestVectors) {
  struct Case {
    std::string input;
    std::string digest;
  };
  // The inputs differ in padding: the empty one is padding alone, "abc" shares one block with it,
  // and 1000000 bytes fill exactly 15625 blocks of 64, leaving the padding a block of its own.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", ABC},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const auto digest = sha256_of(bytes_of(c.input));
    ASSERT_TRUE(digest);
    EXPECT_EQ(sha256_hex(*digest), c.digest) << c.input.size() << " bytes";
  }
}

TEST(Sha256, ReadsTheDigestAsSha256sumWritesIt) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // Exactly 64 digits must stand before the end or white space: 63, 65 or a name joined to them
  // are refused. One backslash may come directly before the digits, not two.
  const Case cases[] = {
      {ABC, true},
      {ABC + "\n", true},
      {ABC + "  K7R_MCU+DSP_V1_7_RC4.bin\n", true},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
      {"", false},
      {"\n", false},
      {ABC.substr(0, 63), false},
      {ABC + "0", false},
      {ABC + "K7R.bin", false},
      {"g" + ABC.substr(1), false},
      // sha256sum's other forms, which sha256sum -c accepts: the binary marker, a name with a
      // backslash or a line end (written escaped, the line marked by a backslash first), white
      // space before the digest.
      {ABC + " *K7R_MCU+DSP_V1_7_RC4.bin\n", true},
      {"\\" + ABC + "  K7R\\\\V1_7.bin\n", true},
      {"\\" + ABC + "  K7R\\nV1_7.bin\n", true},
      {" " + ABC, true},
      {" \t " + ABC + "  K7R.bin", true},
      {" \\" + ABC + "  K7R\\\\V1_7.bin", true},
      {"\\\\" + ABC, false},
      {"\\ " + ABC, false},
      {"\\", false},
      {"  ", false},
  };
  for (const auto& c : cases) {
    const auto digest = parse_sha256(c.text);
    EXPECT_EQ(digest.has_value(), c.accepted) << '"' << c.text << '"';
    if (digest) {
      EXPECT_EQ(sha256_hex(*digest), ABC);
    }
  }
}

TEST(Sha256, AnImageIsAcceptedOnlyWhenItIsTheOneItsDigestNames) {
  std::vector<std::uint8_t> image(256 * 1024);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::string digest = sha256_hex(*sha256_of(image)) + "  image.bin\n";
  EXPECT_TRUE(check_sha256(image, digest));

  auto truncated = image;
  truncated.resize(image.size() - 1);
  auto flipped = image;
  // Changes one bit and keeps the length: byte 1234 goes from 0xC1 to 0xD1.
  flipped[1234] ^= 0x10;
  const auto other = bytes_of("abc");
  for (const auto& damaged : {truncated, flipped, other}) {
    auto refused = check_sha256(damaged, digest);
    ASSERT_FALSE(refused);
    // The message quotes the 64 digits alone, so the file name after them is cut off.
    EXPECT_EQ(refused.error(), "the image's SHA-256 digest is " + sha256_hex(*sha256_of(damaged)) +
                                   ", not " + digest.substr(0, 64));
  }
  for (const char* malformed : {"", "not a digest", "0123"}) {
    auto refused = check_sha256(image, malformed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the SHA-256 digest is not 64 hexadecimal digits");
  }
}

// An image whose name leaves no room for ".sha256" (249 to 255 bytes): no digest file can be
// beside it, so it has none, as much as an image whose digest file was never made.
TEST(ImageDigest, ADigestFileNameTooLongForAnyFileIsMissing) {
#ifdef _WIN32
  GTEST_SKIP() << "the host file system's limit on a name, seen through Wine, is not Windows'";
#else
  const auto dir =
      std::filesystem::temp_directory_path() / ("k7r-digest-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // 254 bytes, within the usual limit of 255; ".sha256" would make it 261.
  const auto image_file = dir / (std::string(250, 'k') + ".bin");
  const auto image = bytes_of("abc");
  std::ofstream(image_file, std::ios::binary) << "abc";
  ASSERT_TRUE(std::filesystem::exists(image_file));
  EXPECT_TRUE(check_image_digest(image_file, image, DigestFile::Optional));
  const auto required = check_image_digest(image_file, image, DigestFile::Required);
  // Removed before the assertion, which would leave the test at once on failure and the directory
  // behind.
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error(), "its digest file is missing");
#endif
}

}  // namespace
}  // namespace k7r
