#include "quvane/kadrel_front/error_messages.hpp"

#include <algorithm>
#include <regex>
#include <set>
#include <stdexcept>

#include <boost/format/exceptions.hpp>
#include <gtest/gtest.h>

namespace quvane::kadrel {
namespace {

TEST(ErrorMessagesTest, EveryCodeLooksUpAndOthersFail) {
  for (int code = ErrorMessages::firstCode; code <= ErrorMessages::lastCode; ++code)
    EXPECT_NO_THROW(ErrorMessages::text(code)) << code;
  EXPECT_EQ(ErrorMessages::text(247), "unexpected error");
  EXPECT_EQ(ErrorMessages::text(129), "node '%1%' requires MF option installed");
  for (int code : {248, -1, 1000}) {
    try {
      ErrorMessages::text(code);
      ADD_FAILURE() << code << " was found";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "map::at:  key not found");
    }
    EXPECT_THROW(ErrorMessages::format(code, "x"), std::out_of_range) << code;
  }
}

TEST(ErrorMessagesTest, TextsAreWellFormed) {
  // Placeholder counts over the whole catalogue: none, one, two, three, four.
  int counts[5] = {};
  const std::regex placeholder("%([0-9])%");
  for (int code = ErrorMessages::firstCode; code <= ErrorMessages::lastCode; ++code) {
    const std::string& text = ErrorMessages::text(code);
    EXPECT_GE(text.size(), 16u) << code;
    EXPECT_LE(text.size(), 131u) << code;
    for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << code << ": " << text;
    std::multiset<int> numbers;
    for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it)
      numbers.insert((*it)[1].str()[0] - '0');
    const int highest = numbers.empty() ? 0 : *numbers.rbegin();
    ASSERT_LE(highest, 4) << code;
    for (int n = 1; n <= highest; ++n) EXPECT_EQ(numbers.count(n), 1u) << code << ": " << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '%'), 2 * static_cast<long>(numbers.size())) << code;
    ++counts[highest];
  }
  EXPECT_EQ(counts[0], 90);
  EXPECT_EQ(counts[1], 89);
  EXPECT_EQ(counts[2], 47);
  EXPECT_EQ(counts[3], 16);
  EXPECT_EQ(counts[4], 6);
}

TEST(ErrorMessagesTest, FormatFillsPlaceholdersByNumber) {
  struct Case {
    std::string got, expected;
  };
  const Case cases[] = {
      {ErrorMessages::format(67, "var", std::string("foo"), "x", "const"),
       "invalid argument type var in function 'foo'; expects argument 'x' to be const"},
      {ErrorMessages::format(96, 5u, 3u, std::string("index")),
       "index value 5 is larger than the maximum possible value 3, will be capped to 3"},
      {ErrorMessages::format(97, 7u, "rate"), "rate value 7 must be 1 or 2"},
      {ErrorMessages::format(5, 3000000000.0, 32), "value 3e+09 is out of range for 32 bits"},
      {ErrorMessages::format(28, 2.5, 3), "case should be a natural number, gets rounded from 2.5 to 3"},
      {ErrorMessages::format(57, "var", "f", "(a, b)"), "function 'var f(a, b)' is empty"},
      {ErrorMessages::format(232, std::string("playWave")),
       "mixing of numbered and unnumbered channels [ playWave(1,w1,w2) ] is not allowed"},
      {ErrorMessages::format(201), "PRNG seed exceeded maximum of 65535 (0xFFFF)"},
      {ErrorMessages::format(230, 4, static_cast<unsigned short>(65535)),
       "can't play channel 4, valid values for channel are from 1 to 65535"},
      {ErrorMessages::format(10, 18446744073709551615ul),
       "user register does not exist, just 18446744073709551615 registers available"},
      {ErrorMessages::format(0, 'x'), "x command without valid register"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(ErrorMessagesTest, DoublesAsADefaultStreamWritesThem) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{2.5, "2.5"}, {3.0, "3"}, {3e9, "3e+09"}, {-0.0, "-0"}, {1e-5, "1e-05"},
                        {0.1 + 0.2, "0.3"}, {123456789.0, "1.23457e+08"}};
  for (const auto& c : cases) EXPECT_EQ(ErrorMessages::argumentText(c.value), c.text) << c.value;
}

TEST(ErrorMessagesTest, WrongArgumentCountsFail) {
  EXPECT_THROW(ErrorMessages::format(0, "a", "b"), boost::io::too_many_args);
  EXPECT_THROW(ErrorMessages::format(4, "a", 1, 2), boost::io::too_few_args);
  EXPECT_THROW(ErrorMessages::format(247, 1), boost::io::too_many_args);
}

}  // namespace
}  // namespace quvane::kadrel
