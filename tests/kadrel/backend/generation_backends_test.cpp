#include "quvane/kadrel_backend/generation_backends.hpp"

#include <gtest/gtest.h>

#include "quvane/kadrel_front/resources.hpp"

namespace quvane::kadrel {
namespace {

using Asm = AsmList::Asm;

TEST(GenerationBackends, FactoryByDeviceType) {
  const struct {
    uint32_t type;
    bool newer;
  } cases[] = {{2, true}, {8, true},  {16, true},  {32, true}, {1, false}, {4, false},
               {0, false}, {64, false}, {3, false}, {10, false}, {0xFFFFFFFF, false}};
  for (const auto& c : cases) {
    const auto impl = makeAsmCommandsImpl(c.type);
    EXPECT_EQ(impl->packsMarkerBits(), c.newer) << c.type;
    EXPECT_EQ(dynamic_cast<const AsmCommandsImplBelmir*>(impl.get()) != nullptr, c.newer) << c.type;
  }
}

class Generations : public ::testing::Test {
 protected:
  AsmCommands older{4, nullptr};
  AsmCommands newer{16, nullptr};
  static std::string text(const Asm& e) { return Assembler::toString(e.assembler); }
};

// The instructions the two generations build differently, side by side.
TEST_F(Generations, SideBySide) {
  older.line = newer.line = 5;
  const struct {
    std::function<Asm(const AsmCommands&)> build;
    const char* olderText;  // nullptr: refused
    const char* newerText;
  } cases[] = {
      {[](const AsmCommands& c) { return c.JMP("end", false); }, "\tbrz R0, end", "\tjmp end"},
      {[](const AsmCommands& c) { return c.BRZ(3, "x", false); }, "\tbrz R3, x", "\tbrz R3, x"},
      {[](const AsmCommands& c) { return c.WVF(3, 0, 100); }, "\twvf R3, R0, 100", "\twvfe R3, 100"},
      {[](const AsmCommands& c) { return c.WVF(3, 5, 0); }, "\twvf R3, R5, 0", "\twvf R3, R5, 0"},
      {[](const AsmCommands& c) { return c.WVFI(3, 0, 7); }, "\twvfi R3, R0, 7", nullptr},
      {[](const AsmCommands& c) { return c.WVFS(0, 2, 9); }, nullptr, "\twvfs 0, R2, 9"},
      {[](const AsmCommands& c) { return c.WVFS(1, -1, 5); }, nullptr, "\twvfs 1, R0, 5"},
      {[](const AsmCommands& c) { return c.WVFS(-4, 3, 5); }, nullptr, "\twvfs 1, R3, 5"},
      {[](const AsmCommands& c) { return c.WVFT(2, 8); }, nullptr, "\twvfet R2, 8"},
      {[](const AsmCommands& c) { return c.SSL(4); }, "\tssl R4, R4", "\tssl R4, R0"},
      {[](const AsmCommands& c) { return c.SSR(4); }, "\tssr R4, R4", "\tssr R4, R0"},
      {[](const AsmCommands& c) { return c.LDIOTRIG(4); }, "\tld R4, 96", "\tld R4, 104"},
      {[](const AsmCommands& c) { return c.impl().WWVFQ(5); }, nullptr, "\twprf"},
      {[](const AsmCommands& c) { return c.impl().WPRF(5); }, "\twprf", "\t"},
  };
  for (const auto& c : cases) {
    for (const auto& [commands, expected] : {std::pair{&older, c.olderText}, std::pair{&newer, c.newerText}}) {
      if (expected == nullptr) {
        EXPECT_THROW(c.build(*commands), ResourcesException);
        continue;
      }
      const Asm e = c.build(*commands);
      EXPECT_EQ(text(e), expected);
      EXPECT_EQ(e.line, 5) << expected;
      EXPECT_EQ(e.elementId, -1) << expected;
    }
  }
}

TEST_F(Generations, RefusalTexts) {
  const struct {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { older.WVFS(0, 2, 9); }, "WVFS is not a valid opcode"},
      {[&] { older.WVFT(2, 9); }, "WVFT is not a valid opcode"},
      {[&] { older.impl().WWVFQ(1); }, "WWVFQ is not a valid opcode"},
      {[&] { older.WVFI(3, 5, 7); }, "WVFI command without valid register"},
      {[&] { newer.WVFI(3, 0, 7); }, "WVFI is not a valid opcode"},
      {[&] { newer.WVFS(2, 1, 0); }, "WVFS: value 2 is out of range for 1 bits"},
  };
  for (const auto& c : cases) {
    const int32_t before = Asm::takeId();
    try {
      c.call();
      ADD_FAILURE() << c.message;
    } catch (const ResourcesException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(Asm::takeId(), before + 1) << "a refusal takes no id: " << c.message;
  }
}

TEST_F(Generations, FieldsOfTheDifferingRecords) {
  const Asm jmp = newer.JMP("l", true);
  EXPECT_EQ(jmp.assembler.opcode, opcodes::kJmp);
  EXPECT_EQ(jmp.assembler.regA, -1);
  EXPECT_TRUE(jmp.fixed);
  const Asm brz = older.JMP("l", true);
  EXPECT_EQ(brz.assembler.regA, 0);
  EXPECT_TRUE(brz.fixed);
  const Asm wvfe = newer.WVF(3, 0, 100);
  EXPECT_EQ(wvfe.assembler.regA, 3);
  EXPECT_EQ(wvfe.assembler.regB, -1);
  const Asm wvfs = newer.WVFS(1, 2, 9);
  EXPECT_EQ(wvfs.assembler.leadImmediates, std::vector<int32_t>{1});
  EXPECT_EQ(wvfs.assembler.regA, 2);
  const Asm ssl = newer.SSL(4);
  EXPECT_EQ(ssl.assembler.regB, 4);
  EXPECT_EQ(ssl.assembler.regA, 0);
}

TEST_F(Generations, NewerPrefetchWaitIsAPlaceholderThatTakesAnId) {
  const int32_t before = Asm::takeId();
  const Asm e = newer.impl().WPRF(12);
  EXPECT_EQ(e.id, before + 1);
  EXPECT_EQ(e.assembler, Assembler());
  EXPECT_EQ(e.line, 12);
  EXPECT_EQ(e.node, nullptr);
}

}  // namespace
}  // namespace quvane::kadrel
