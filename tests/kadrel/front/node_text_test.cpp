#include "quvane/kadrel_front/compiler_exception.hpp"
#include "quvane/kadrel_front/node.hpp"

#include <gtest/gtest.h>

namespace quvane::kadrel {
namespace {

TEST(NodeTextTest, TypeNamesAreExactSingleBits) {
  const std::pair<std::int32_t, const char*> table[] = {
      {1, "load"},         {2, "play"},         {4, "branch"},      {8, "loop"},
      {16, "setvar"},      {32, "rate"},        {64, "lock"},       {128, "unlock"},
      {256, "sync_tarvok"}, {512, "table"},     {1024, "wtrig"},    {2048, "dummyplay"},
      {4096, "setprecomp"}, {8192, "sync_belmir"}, {16384, "plainload"}, {0x8000, "awg_ready"},
      {0, "unknown"},      {3, "unknown"},      {0x10000, "unknown"}, {-1, "unknown"},
  };
  for (const auto& [code, name] : table) EXPECT_EQ(Node::typeToString(code), name) << code;
}

TEST(NodeTextTest, DescriptionCarriesIdAndTypeName) {
  Node loop;
  loop.asmId = 12;
  loop.type = Node::LOOP;
  EXPECT_EQ(Node::toString(loop), "Node (asm id 12, type loop)");
  Node fresh;
  fresh.type = 3;
  EXPECT_EQ(Node::toString(fresh), "Node (asm id -1, type unknown)");
}

TEST(CompilerExceptionTest, EmptyTextFallsBackToTheClassText) {
  EXPECT_STREQ(CompilerException("case needs to be a const").what(), "case needs to be a const");
  EXPECT_STREQ(CompilerException("").what(), "Compiler Exception");
  try {
    throw CompilerException("x");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "x");
  }
}

}  // namespace
}  // namespace quvane::kadrel
