#include <gtest/gtest.h>

#include "scanner/utf8.hpp"

namespace {

TEST(Utf8, DecodesAsciiAndHan) {
  const uint8_t text[] = {0x41, 0xE4, 0xB8, 0xAD};
  size_t i = 0;
  auto a = utf8::nextCodepoint(Bytes(text), i);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->codepoint, 0x41u);
  auto b = utf8::nextCodepoint(Bytes(text), i);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->codepoint, 0x4E2Du);
  EXPECT_EQ(b->width, 3u);
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(utf8::classify(0x4E2D), QzCharClass::han);
}

}  // namespace
