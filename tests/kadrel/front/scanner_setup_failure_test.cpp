// A scanner that cannot be set up ends the parse with the compiler's exception. The failure is
// forced through the allocation the scanner makes without throwing; this replacement of the
// global nothrow allocator is why the test runs in an executable of its own.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "quvane/kadrel_front/compiler_exception.hpp"
#include "quvane/kadrel_front/parser.hpp"
#include "quvane/kadrel_front/parser_context.hpp"

namespace {
bool failNothrowAllocation = false;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (failNothrowAllocation) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace quvane::kadrel {
namespace {

TEST(KadrelScannerSetup, FailureThrowsCompilerExceptionWithTheLexerText) {
  ParserContext context;
  std::string messages;
  context.setMessageCallback([&](int32_t, const std::string& m) { messages += m; });
  failNothrowAllocation = true;
  std::string what;
  try {
    parseProgram(context, "var x = 1;");
  } catch (const CompilerException& e) {
    what = e.what();
  }
  failNothrowAllocation = false;
  EXPECT_EQ(what, "Lexer error while parsing sequence");
  EXPECT_EQ(messages, "");

  // The same context parses again once memory is back.
  EXPECT_NE(parseProgram(context, "var x = 1;"), nullptr);
  EXPECT_FALSE(context.hasError());
}

}  // namespace
}  // namespace quvane::kadrel
