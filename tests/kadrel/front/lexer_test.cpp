#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "quvane/foundation/logging.hpp"
#include "quvane/kadrel_front/parser.hpp"
#include "quvane/kadrel_front/parser_context.hpp"
#include "quvane/kadrel_front/token_value.hpp"

#include "kadrel_parser.hpp"

namespace quvane::kadrel {
namespace {

struct Token {
  int kind;
  std::string text;  // identifier or literal text
  double number = 0;
};

struct Scan {
  std::vector<Token> tokens;
  std::vector<std::string> messages;
};

Scan scan(const std::string& text) {
  Scan result;
  ParserContext context;
  context.reset();
  context.setMessageCallback([&](int32_t, const std::string& m) { result.messages.push_back(m); });
  auto scanner = Scanner::create(context);
  scanner->scanString(text);
  TokenValue value{};
  for (int kind = scanner->nextToken(value); kind != 0; kind = scanner->nextToken(value)) {
    Token token{kind, {}, 0};
    if (kind == CONSTANT) {
      token.number = value.number;
    } else if (kind == IDENTIFIER || kind == STRING_LITERAL) {
      token.text = *value.text;
      delete value.text;
    }
    result.tokens.push_back(token);
  }
  return result;
}

std::vector<int> kinds(const std::string& text) {
  std::vector<int> out;
  for (const Token& token : scan(text).tokens) {
    out.push_back(token.kind);
  }
  return out;
}

TEST(KadrelLexer, KeywordsAndIdentifiers) {
  for (const std::string name : {"constant", "if1", "wavex", "_x", "\xC3\xA9"}) {
    const Scan s = scan(name);
    ASSERT_EQ(s.tokens.size(), 1U) << name;
    EXPECT_EQ(s.tokens[0].kind, IDENTIFIER);
    EXPECT_EQ(s.tokens[0].text, name);
  }
  EXPECT_EQ(kinds("if wave"), (std::vector<int>{KW_IF, KW_WAVE}));
  const Scan lone = scan("\xC3");
  EXPECT_TRUE(lone.tokens.empty());
  EXPECT_EQ(lone.messages, std::vector<std::string>{"Unexpected character"});
}

TEST(KadrelLexer, NumericLiterals) {
  struct Case {
    std::string text;
    std::vector<int> kinds;
    std::vector<double> numbers;
  };
  const std::vector<Case> cases = {
      {"1.5f", {CONSTANT, IDENTIFIER}, {1.5}},
      {"0x", {CONSTANT, IDENTIFIER}, {0}},
      {"1e", {CONSTANT, IDENTIFIER}, {1}},
      {"0b12", {CONSTANT, CONSTANT}, {1, 2}},
      {"007 008", {CONSTANT, CONSTANT}, {7, 8}},
      {"0xFFFFFFFF", {CONSTANT}, {4294967295.0}},
      // Integers keep the value written; a 32-bit word is made of it where one is needed.
      {"2147483648", {CONSTANT}, {2147483648.0}},
      {"4294967296", {CONSTANT}, {4294967296.0}},
      {"0x123456789", {CONSTANT}, {static_cast<double>(0x123456789)}},
      {"18446744073709551616", {CONSTANT}, {18446744073709551616.0}},
      {std::string(400, '9'), {CONSTANT}, {std::numeric_limits<double>::infinity()}},
      {".5 1. 1.e3 5e05", {CONSTANT, CONSTANT, CONSTANT, CONSTANT}, {0.5, 1.0, 1000.0, 500000.0}},
      {"1..2", {CONSTANT, CONSTANT}, {1.0, 0.2}},
      {"0b1111111111111111111111111111111111111111111111111111111111111111", {CONSTANT}, {18446744073709551615.0}},
  };
  for (const Case& c : cases) {
    const Scan s = scan(c.text);
    std::vector<int> got;
    std::vector<double> numbers;
    for (const Token& t : s.tokens) {
      got.push_back(t.kind);
      if (t.kind == CONSTANT) {
        numbers.push_back(t.number);
      }
    }
    EXPECT_EQ(got, c.kinds) << c.text;
    EXPECT_EQ(numbers, c.numbers) << c.text;
  }
}

TEST(KadrelLexer, BinaryLiteralBeyond64BitsEndsTheParse) {
  ParserContext context;
  EXPECT_THROW(parseProgram(context, "x = 0b1" + std::string(64, '0') + ";"), std::out_of_range);
  // Leading zeros are not significant.
  EXPECT_EQ(scan("0b" + std::string(70, '0') + "1").tokens.at(0).number, 1.0);
}

TEST(KadrelLexer, OperatorsTakeTheLongestMatch) {
  EXPECT_EQ(kinds(">>>="), (std::vector<int>{RSH_OP, GE_OP}));
  EXPECT_EQ(kinds("<<<"), (std::vector<int>{LSH_OP, '<'}));
  EXPECT_EQ(kinds("+++"), (std::vector<int>{INC_OP, '+'}));
  EXPECT_EQ(kinds("==="), (std::vector<int>{EQ_OP, '='}));
  EXPECT_EQ(kinds(">>= <<= |= ."), (std::vector<int>{RSH_ASSIGN, LSH_ASSIGN, OR_ASSIGN, '.'}));
}

TEST(KadrelLexer, StringLiterals) {
  Scan s = scan(R"("a\"b")");
  ASSERT_EQ(s.tokens.size(), 1U);
  EXPECT_EQ(s.tokens[0].text, R"("a\"b")");
  s = scan(R"("")");
  ASSERT_EQ(s.tokens.size(), 1U);
  EXPECT_EQ(s.tokens[0].text, R"("")");
  s = scan("'x'");
  ASSERT_EQ(s.tokens.size(), 1U);
  EXPECT_EQ(s.tokens[0].kind, STRING_LITERAL);
  s = scan("''");
  EXPECT_TRUE(s.tokens.empty());
  EXPECT_EQ(s.messages.size(), 2U);
  s = scan("\"open\nx");
  EXPECT_EQ(s.messages, std::vector<std::string>{"Unexpected character"});
  EXPECT_EQ(s.tokens.size(), 2U);
}

TEST(KadrelLexer, Comments) {
  Scan s = scan("// a line ending in */\n");
  EXPECT_TRUE(s.messages.empty());
  EXPECT_TRUE(s.tokens.empty());
  s = scan("a */ b");
  EXPECT_EQ(s.messages, std::vector<std::string>{"unexpected token '*/'"});
  ASSERT_EQ(s.tokens.size(), 2U);
  EXPECT_EQ(s.tokens[1].text, "b");
  s = scan("/* \"*/\" */ c");
  ASSERT_EQ(s.tokens.size(), 1U);
  EXPECT_EQ(s.tokens[0].text, "c");
  s = scan("/* $ @ */ // # \x01\n d");
  EXPECT_TRUE(s.messages.empty());
  ASSERT_EQ(s.tokens.size(), 1U);
  // A CR ends a line comment but counts no line.
  ParserContext context;
  std::vector<int32_t> lines;
  context.setMessageCallback([&](int32_t line, const std::string&) { lines.push_back(line); });
  context.reset();
  auto scanner = Scanner::create(context);
  scanner->scanString("// c\r$\n$");
  TokenValue value{};
  while (scanner->nextToken(value) != 0) {
  }
  EXPECT_EQ(lines, (std::vector<int32_t>{1, 2}));
}

TEST(KadrelLexer, TextIsReadUpToTheFirstNul) {
  EXPECT_EQ(kinds(std::string("a\0b", 3)), std::vector<int>{IDENTIFIER});
}

TEST(KadrelParserContext, WithoutCallbackMessagesAreLoggedAndNoErrorIsSet) {
  ParserContext context;
  context.reset();
  context.nextLine();
  context.nextLine();
  context.report("Unexpected character");
  EXPECT_FALSE(context.hasError());
  EXPECT_EQ(context.line(), 3);
}

TEST(KadrelParserContext, CommentFlagsDoNotCross) {
  ParserContext context;
  context.reset();
  context.beginLineComment();
  context.beginBlockComment();
  context.endBlockComment();
  EXPECT_TRUE(context.isSkipping());
  context.endLineComment();
  EXPECT_FALSE(context.isSkipping());
  context.beginBlockComment();
  context.endLineComment();
  EXPECT_TRUE(context.isSkipping());
}

}  // namespace
}  // namespace quvane::kadrel
