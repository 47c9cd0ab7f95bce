#include "quvane/kadrel_backend/instruction_set.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace quvane::kadrel {
namespace {

TEST(InstructionSet, TableHas41NamesInByteOrder) {
  const auto table = Assembler::mnemonics();
  ASSERT_EQ(table.size(), 41u);
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name) << i;
  std::set<int32_t> words;
  for (const Mnemonic& m : table) words.insert(m.opcode);
  EXPECT_EQ(words.size(), 40u) << "only wprf and wwvfq share a word";
}

struct Row {
  uint32_t word;
  const char* name;
  int32_t form;
  int32_t cycles;
  int32_t usage;
};

// Every row restated from the instruction-set table, so a slip in the C++ table shows here.
const Row kRows[] = {
    {0x00000000, "end", 0, 0, 0},    {0x00000001, "nop", 3, 1, 0},    {0x10000000, "prf", 3, 1, 1},
    {0x20000000, "wvf", 3, 1, 1},    {0x30000000, "wvfi", 3, 1, 1},   {0x30000001, "wvfs", 3, 1, 1},
    {0x40000000, "addi", 3, 1, 3},   {0x50000000, "addiu", 3, 1, 3},  {0x60000000, "addr", 3, 1, 7},
    {0x60000001, "subr", 3, 1, 7},   {0x60000002, "andr", 3, 1, 7},   {0x60000003, "orr", 3, 1, 7},
    {0x60000004, "xnorr", 3, 1, 7},  {0x60000005, "ssl", 3, 1, 7},    {0x60000006, "ssr", 3, 1, 7},
    {0x60000007, "xorr", 3, 1, 7},   {0x70000000, "andi", 3, 1, 3},   {0x80000000, "andiu", 3, 1, 3},
    {0x90000000, "ori", 3, 1, 3},    {0xA0000000, "oriu", 3, 1, 3},   {0xB0000000, "xnori", 3, 1, 3},
    {0xC0000000, "xnoriu", 3, 1, 3}, {0xD0000000, "ld", 1, 1, 2},     {0xE0000000, "wtrig", 3, 1, 1},
    {0xF0000000, "wprf", 4, 1, 0},   {0xF1000000, "wwvf", 4, 1, 0},   {0xF2000000, "cwvf", 4, 1, 0},
    {0xF3000000, "brz", 4, 3, 1},    {0xF4000000, "brnz", 4, 3, 1},   {0xF5000000, "brgz", 4, 3, 1},
    {0xF6000000, "st", 4, 1, 1},     {0xF7000000, "trap", 4, 1, 0},   {0xF8000000, "irpt", 4, 1, 0},
    {0xF9000000, "cwvfr", 4, 1, 1},  {0xFA000000, "wvfe", 4, 1, 1},   {0xFB000000, "wvfei", 4, 1, 1},
    {0xFC000000, "wvfet", 4, 1, 1},  {0xFD000000, "wtrigi", 4, 1, 0}, {0xFE000000, "jmp", 4, 1, 0},
    {0xFF000000, "sync", 4, 1, 0},
};

TEST(InstructionSet, LookupsByWordFollowTheTable) {
  for (const Row& row : kRows) {
    const auto word = static_cast<int32_t>(row.word);
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Assembler::opcodeName(word), row.name);
    EXPECT_EQ(Assembler::encodingForm(word), row.form);
    EXPECT_EQ(Assembler::instructionCycles(word), row.cycles);
    EXPECT_EQ(Assembler::registerUsage(word), row.usage);
    EXPECT_EQ(Assembler::opcodeOf(row.name), word);
  }
  EXPECT_EQ(Assembler::opcodeOf("wwvfq"), static_cast<int32_t>(0xF0000000u));
  EXPECT_EQ(Assembler::opcodeOf("add"), std::nullopt);
}

TEST(InstructionSet, WordsOutsideTheTable) {
  for (int32_t word : {2, 3, -1, 0x60000008, 0x12345678, 0x40000001}) {
    EXPECT_EQ(Assembler::opcodeName(word), "") << word;
    EXPECT_EQ(Assembler::encodingForm(word), 0) << word;
    EXPECT_EQ(Assembler::instructionCycles(word), 0) << word;
    EXPECT_EQ(Assembler::registerUsage(word), 0) << word;
  }
}

TEST(InstructionSet, FreshRecordHasNoOperands) {
  const Assembler record;
  EXPECT_EQ(record.opcode, -1);
  EXPECT_EQ(record.regA, -1);
  EXPECT_EQ(record.regB, -1);
  EXPECT_EQ(record.regD, -1);
  EXPECT_TRUE(record.leadImmediates.empty() && record.immediates.empty());
  EXPECT_TRUE(record.label.empty() && record.comment.empty());
}

Assembler record(int32_t opcode, std::vector<int32_t> lead, int32_t regD, int32_t regB, int32_t regA,
                 std::vector<int32_t> imm, std::string label = "", std::string comment = "") {
  Assembler a(opcode);
  a.leadImmediates = std::move(lead);
  a.regD = regD;
  a.regB = regB;
  a.regA = regA;
  a.immediates = std::move(imm);
  a.label = std::move(label);
  a.comment = std::move(comment);
  return a;
}

TEST(InstructionSet, ListingText) {
  using namespace opcodes;
  const struct {
    Assembler record;
    const char* text;
  } cases[] = {
      {record(kAddi, {}, 1, -1, 2, {5}), "\taddi R1, R2, 5"},
      {record(kAddr, {}, -1, 3, 4, {}), "\taddr R3, R4"},
      {record(kBrz, {}, -1, -1, 7, {}, "loop"), "\tbrz R7, loop"},
      {record(kJmp, {}, -1, -1, -1, {}, "end1"), "\tjmp end1"},
      {record(kWvfs, {1}, -1, -1, 2, {9}), "\twvfs 1, R2, 9"},
      {record(kEnd, {}, -1, -1, -1, {}), "\tend"},
      {record(0x12345678, {}, -1, -1, 1, {-3}), "\t R1, -3"},
      {record(kLabel, {}, -1, -1, -1, {}, "start"), "start:"},
      {record(kNop, {}, -1, -1, -1, {}, "", "why"), "\tnop                     // why"},
      {record(kLd, {}, 1, -1, -1, {1234567}, "", "c"), "\tld R1, 1234567          // c"},
      {record(kLd, {}, 11, -1, -1, {1234567890}, "some_long_label", "c"),
       "\tld R11, 1234567890, some_long_label// c"},
      {record(kWprf, {}, -1, -1, -1, {}), "\twprf"},
  };
  for (const auto& c : cases) EXPECT_EQ(Assembler::toString(c.record), c.text);
}

}  // namespace
}  // namespace quvane::kadrel
