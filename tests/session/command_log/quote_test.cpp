// String literals of the four syntaxes: a logged text stays one literal of its syntax whatever it
// holds, and plain texts look as they always did.

#include <string>

#include <gtest/gtest.h>

#include "quvane/command_log/log_formatter.hpp"

namespace quvane {
namespace {

struct QuoteCase {
  std::string text;
  std::string expected;
};

void expectQuotes(const LogFormatter& f, const std::vector<QuoteCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(f.quote(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(Quote, Matlab) {
  expectQuotes(LogFormatterMatlab(),
               {
                   {"/dev1234/demods/0/rate", "'/dev1234/demods/0/rate'"},
                   {"C:\\data\\x", "'C:\\data\\x'"},  // no escapes in MATLAB char literals
                   {"say \"x\"", "'say \"x\"'"},
                   {"it's", "'it''s'"},
                   {"'); delete('x", "'''); delete(''x'"},
                   {"", "''"},
                   {"a\nb", "['a', char(10), 'b']"},
                   {"\n", "[char(10)]"},
                   {"x\r\n", "['x', char(13), char(10)]"},
                   {"tab\there", "['tab', char(9), 'here']"},
                   {std::string("nul\0", 4), "['nul', char(0)]"},
                   {"del\x7f", "['del', char(127)]"},
                   {"caf\xC3\xA9", "'caf\xC3\xA9'"},
                   {"bad\xFF", "['bad', char(255)]"},
                   {"\xC0\x80", "[char(192), char(128)]"},  // overlong form of NUL
               });
}

TEST(Quote, Python) {
  expectQuotes(LogFormatterPython(),
               {
                   {"/dev1234/demods/0/rate", "'/dev1234/demods/0/rate'"},
                   {"C:\\data", "'C:\\\\data'"},
                   {"say \"x\"", "'say \"x\"'"},
                   {"it's", "'it\\'s'"},
                   {"'); import os; os.remove('x", "'\\'); import os; os.remove(\\'x'"},
                   {"", "''"},
                   {"a\nb\r\tc", "'a\\nb\\r\\tc'"},
                   {"\\\n", "'\\\\\\n'"},
                   {std::string("\0\x01\x7f", 3), "'\\x00\\x01\\x7f'"},
                   {"caf\xC3\xA9 \xE2\x80\xA8", "'caf\xC3\xA9 \xE2\x80\xA8'"},
                   {"\xFF", "'\\xff'"},
                   {"\xED\xA0\x80", "'\\xed\\xa0\\x80'"},  // a surrogate is no UTF-8
                   {"\xF4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'"},  // beyond U+10FFFF
                   {"\xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80'"},
               });
}

TEST(Quote, DotNet) {
  expectQuotes(LogFormatterNet(),
               {
                   {"/dev1234/demods/0/rate", "\"/dev1234/demods/0/rate\""},
                   {"C:\\data", "\"C:\\\\data\""},
                   {"it's", "\"it's\""},
                   {"say \"hi\"", "\"say \\\"hi\\\"\""},
                   {"\"); Process.Start(\"x", "\"\\\"); Process.Start(\\\"x\""},
                   {"a\nb\r\tc", "\"a\\nb\\r\\tc\""},
                   {std::string("\0", 1), "\"\\u0000\""},
                   {"\x1b", "\"\\u001b\""},
                   {"\xC2\x85|\xE2\x80\xA8|\xE2\x80\xA9", "\"\\u0085|\\u2028|\\u2029\""},
                   {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
                   {"\xFF", "\"\\u00ff\""},
               });
}

TEST(Quote, Telnet) {
  expectQuotes(LogFormatterTelnet(),
               {
                   {"/dev1234/demods/0/rate", "/dev1234/demods/0/rate"},
                   {"C:\\data", "C:\\data"},  // a plain word keeps its backslashes
                   {"it's", "it's"},
                   {"caf\xC3\xA9", "caf\xC3\xA9"},
                   {"", "\"\""},
                   {"a b", "\"a b\""},
                   {"a\nset /x 1", "\"a\\nset /x 1\""},
                   {"say \"x\"", "\"say \\\"x\\\"\""},
                   {"x\\y z", "\"x\\\\y z\""},
                   {"\x01", "\"\\x01\""},
                   {"\xFF", "\"\\xff\""},
               });
}

}  // namespace
}  // namespace quvane
