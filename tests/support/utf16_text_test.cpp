// The conversions between Windows' UTF-16 names and our UTF-8: every name the system hands out,
// lone surrogates included, must come back as the same UTF-16 so that the file opens again.
#include <gtest/gtest.h>

#include <string>

#include "k7r/utf16_text.hpp"

namespace k7r {
namespace {

struct Pair {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

TEST(Utf16Text, ConvertsBothWaysAndKeepsLoneSurrogates) {
  const Pair pairs[] = {
      {"ASCII", u"firmware.bin", "firmware.bin"},
      {"two- and three-byte characters", u"прошивка-ü-火", "прошивка-ü-火"},
      {"a surrogate pair", u"K7R \U0001F50A", "K7R \xF0\x9F\x94\x8A"},
      {"a lone high surrogate", std::u16string{u'a', char16_t{0xD800}, u'b'},
       "a\xED\xA0\x80"
       "b"},
      {"a lone low surrogate first", std::u16string{char16_t{0xDC00}, u'a'},
       "\xED\xB0\x80"
       "a"},
      {"a high surrogate at the end", std::u16string{u'x', char16_t{0xDBFF}}, "x\xED\xAF\xBF"},
      {"a pair in the wrong order", std::u16string{char16_t{0xDE00}, char16_t{0xD83D}},
       "\xED\xB8\x80\xED\xA0\xBD"},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(utf16_to_utf8(p.utf16), p.utf8);
    EXPECT_EQ(utf8_to_utf16(p.utf8), p.utf16);
  }
}

TEST(Utf16Text, ABytePastUtf8StandsForItself) {
  EXPECT_EQ(utf8_to_utf16("a\xFF"), (std::u16string{u'a', char16_t{0xFF}}));
  EXPECT_EQ(utf8_to_utf16("\xE2\x82"), (std::u16string{char16_t{0xE2}, char16_t{0x82}}));
}

}  // namespace
}  // namespace k7r
