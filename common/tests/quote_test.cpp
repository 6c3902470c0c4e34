/*
 * Runs quoteText over a table of inputs and the literals expected for them, from plain text to
 * invalid bytes and invisible characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/quote.hpp"

namespace velmo {
namespace {

TEST(QuoteText, EscapesLikeAQuotedLiteral) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Install", "\"Install\""},
      {"--debug", "\"--debug\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff"
       "ok",
       "\"\\xffok\""},
      {"установка", "\"установка\""},
      {"\xc2\xa0", "\"\\u00a0\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quoteText(text), quoted) << text;
}

}  // namespace
}  // namespace velmo
