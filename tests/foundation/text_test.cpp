#include "quvane/foundation/text.hpp"

#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "quvane/foundation/scope_guard.hpp"

namespace quvane {
namespace {

using namespace std::string_literals;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Text, FloatEqualIsExact) {
  EXPECT_TRUE(floatEqual(0.0, -0.0));
  EXPECT_TRUE(floatEqual(1.5, 1.5));
  EXPECT_FALSE(floatEqual(1.0, std::nextafter(1.0, 2.0)));
  EXPECT_FALSE(floatEqual(nan, nan));
  EXPECT_TRUE(floatEqual(0.25f, 0.25f));
  EXPECT_FALSE(floatEqual(std::nanf(""), std::nanf("")));
}

TEST(Text, AlmostEqual) {
  const struct {
    double a;
    double b;
    bool expected;
  } cases[] = {
      {0.0, -0.0, true},
      {1.0, 1.0 + std::ldexp(1.0, -52), true},
      {1.0, 1.0 + std::ldexp(1.0, -50), false},
      {1e-310, 0.0, true},  // both count as the smallest normal value
      {inf, inf, true},
      {-inf, -inf, true},
      {inf, -inf, false},
      {inf, DBL_MAX, false},
      {DBL_MAX, inf, false},
      {nan, nan, false},
      {nan, 1.0, false},
      {1.0, nan, false},
      {1.0, -1.0, false},       // signs differ, neither is zero
      {-0.0, DBL_MIN, true},    // a zero takes either sign
      {DBL_MIN, DBL_MAX, false},  // beyond DBL_MAX times DBL_EPSILON
      {-2.0, -2.0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(almostEqual(c.a, c.b), c.expected) << c.a << " " << c.b;
  }
}

TEST(Text, StringFromNullable) {
  EXPECT_EQ(stringFromNullable(nullptr), "");
  EXPECT_EQ(stringFromNullable("dev8"), "dev8");
}

TEST(Text, TypeName) { EXPECT_EQ(typeName<int64_t>(), "int64_t"); }

TEST(Text, AppendUtf8) {
  const struct {
    uint32_t codePoint;
    std::string bytes;
  } cases[] = {
      {0x41, "A"},
      {0x00, "\0"s},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string text = "x";
    appendUtf8(c.codePoint, text);
    EXPECT_EQ(text, "x" + c.bytes) << std::hex << c.codePoint;
  }
}

TEST(Text, TruncateUtf8) {
  const struct {
    std::string text;
    size_t limit;
    std::string expected;
  } cases[] = {
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"a\x80\x80", 2, "a\x80"},             // no lead byte before the cut
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 10, "abc"},
      {"", 0, ""},
      {"\xE2\x82\xAC", 1, ""},                // the cut falls inside the first character
      {"\xE2\x82\xAC", 2, ""},
      {"a\xE2\x82\xAC" "b", 4, "a\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80x", 3, ""},
      {"\x80\x80\x80", 2, "\x80\x80"},        // only continuation bytes
      {"\xC3\xA9\x80\x80", 3, "\xC3\xA9\x80"},  // the sequence ends before the cut
      {"a\xF8\x80\x80", 2, "a\xF8"},          // not a lead byte
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    truncateUtf8(text, c.limit);
    EXPECT_EQ(text, c.expected) << "limit " << c.limit;
  }
}

TEST(Text, QuotedExcerptKeepsShortTextsAndCutsLongOnesWithTheirLength) {
  const struct {
    std::string text;
    size_t limit;
    std::string expected;
  } cases[] = {
      {"", 5, ""},
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcde... (6 bytes)"},
      {"ab\xC3\xA9z", 3, "ab... (5 bytes)"},  // the cut falls inside "é"
      {"ab\xC3\xA9z", 4, "ab\xC3\xA9... (5 bytes)"},
      {std::string(200000, 'n'), maxQuotedBytes, std::string(maxQuotedBytes, 'n') + "... (200000 bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quotedExcerpt(c.text, c.limit), c.expected) << "limit " << c.limit;
  }
}

TEST(Text, SanitizeFileName) {
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"..\\..\\a/b", "ab"},
      {"../../etc/passwd", "etcpasswd"},
      {"sweep", "sweep"},
      {"a\\b/c", "abc"},
      {"a..b", "a..b"},
      {"...", "..."},
      // Names that would be the folder itself, its parent or nothing become "_".
      {"", "_"},
      {".", "_"},
      {"..", "_"},
      {"/", "_"},
      {"./", "_"},
      {"..\\", "_"},
      {".../", "_"},
      {"...//", "_"},
      {"/../", "_"},
      {"\\..", "_"},
      // A NUL would cut the name where the system takes it.
      {"a\0b"s, "ab"},
      {"..\0x"s, "..x"},
      {"\0..\0"s, "_"},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    sanitizeFileName(name);
    EXPECT_EQ(name, c.expected) << c.name;
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find('\\'), std::string::npos);
  }
}

TEST(Text, EscapeXml) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"a & b", "a &amp; b"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"&amp;", "&amp;"},
      {"&quot;", "&quot;"},
      {"&#x1F600;", "&#x1F600;"},
      {"&#38;", "&#38;"},
      {"&lt;&gt;", "&lt;&gt;"},
      {"&apos;", "&amp;apos;"},
      {"&", "&amp;"},
      {"&#;", "&amp;#;"},
      {"&#xG;", "&amp;#xG;"},
      {"\"quoted\" 'text'", "\"quoted\" 'text'"},
      {"R&D <1>", "R&amp;D &lt;1&gt;"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    escapeXml(text);
    EXPECT_EQ(text, c.expected) << c.text;
    escapeXml(text);
    EXPECT_EQ(text, c.expected) << "escaped twice: " << c.text;
  }
}

TEST(Text, DecodeNumericEntities) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"&#65;&#x42;", "AB"},
      {"x&#xe9;y", "x\xC3\xA9y"},
      {"&#xD83D;&#xDE00;", "\xF0\x9F\x98\x80"},
      {"&#xD800;", "&amp;#xD800;"},
      {"&#38;#9;", "&amp;#9;"},
      {"&#1114112;", ""},
      {"a&#0;b", "a\0b"s},
      {"&#1114111;", "\xF4\x8F\xBF\xBF"},
      {"&#99999999999;", ""},  // beyond 32 bits: the largest value, not a character
      {"&#X41;", "&#X41;"},   // only a lower-case x starts a hexadecimal reference
      {"&#;&#x;", "&#;&#x;"},
      {"no references", "no references"},
      // Surrogates: the pair rule whatever the order, lone ones stay as inert text.
      {"&#xDE00;&#xD83D;", ""},
      {"&#xD800;&#xD800;", "\xEF\xB0\x80"},
      {"&#xD83D;x&#65;", "&amp;#xD83D;xA"},
      {"&#xD83D; &#xDE00;&#65;", "&amp;#xD83D; &amp;#xDE00;A"},
      {"&#65;&#xD83D;", "A&amp;#xD83D;"},
      {"&#38;#x41;", "&#x41;"},  // a produced reference that is no control character stays
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    decodeNumericEntities(text);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(Text, UnescapeUnitText) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"&#956;V", "uV"},
      {"V&#178;/Hz", "V^2/Hz"},
      {"m&#179;", "m^3"},
      {"1&#8201;s", "1 s"},
      {"&#60;&#62;", "<>"},
      {"&#8486;", "Ohm"},
      {"&#43;&#8722;&#215;", "+-x"},
      {"&#38;", "&"},
      {"&#176;", "&#176;"},
      {"&amp;", "&amp;"},
      // "&#38;" is handled seventh: references to the last four decode twice, the first six once.
      {"&#38;#8486;", "Ohm"},
      {"&#38;#215;", "x"},
      {"&#38;#956;", "&#956;"},
      {"&#38;#60;", "&#60;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unescapeUnitText(c.text), c.expected) << c.text;
  }
}

TEST(Text, DeviceDiscoveryIsOff) { EXPECT_FALSE(isDeviceDiscoveryEnabled()); }

TEST(ScopeGuard, RunsTheActionWhenTheScopeEnds) {
  int calls = 0;
  {
    ScopeGuard guard([&calls] { ++calls; });
    EXPECT_EQ(calls, 0);
  }
  EXPECT_EQ(calls, 1);

  try {
    ScopeGuard guard([&calls] { ++calls; });
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(calls, 2);
}

TEST(ScopeGuard, SwallowsWhatTheActionThrows) {
  bool ran = false;
  EXPECT_NO_THROW({
    ScopeGuard guard([&ran] {
      ran = true;
      throw std::runtime_error("failed");
    });
  });
  EXPECT_TRUE(ran);
  EXPECT_NO_THROW({ ScopeGuard guard{std::function<void()>()}; });
}

}  // namespace
}  // namespace quvane
