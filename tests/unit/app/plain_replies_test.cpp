/*
 * Checks that plain values become JSON text: quotes are escaped, UTF-8 bytes stay as they are, and
 * a missing text becomes null.
 */
#include "app/plain_replies.hpp"

#include <gtest/gtest.h>

namespace quibex {
namespace {

TEST(PlainReplies, TextsBooleansAndNull) {
  EXPECT_EQ(text_reply("a\"b"), R"("a\"b")");
  EXPECT_EQ(optional_text_reply(std::nullopt), "null");
  EXPECT_EQ(texts_reply({"x", "\xC3\xA9"}), "[\"x\",\"\xC3\xA9\"]");
  EXPECT_EQ(texts_reply({}), "[]");
  EXPECT_EQ(bool_reply(false), "false");
  EXPECT_EQ(null_reply(), "null");
}

}  // namespace
}  // namespace quibex
