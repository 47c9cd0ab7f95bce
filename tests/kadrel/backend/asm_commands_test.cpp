#include "quvane/kadrel_backend/asm_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_front/value.hpp"

namespace quvane::kadrel {
namespace {

using ::testing::ElementsAre;
using Asm = AsmCommands::Asm;

std::vector<std::string> texts(const std::vector<Asm>& entries) {
  std::vector<std::string> out;
  for (const Asm& e : entries) out.push_back(Assembler::toString(e.assembler));
  return out;
}

class Commands : public ::testing::Test {
 protected:
  std::vector<std::string> warnings;
  AsmCommands older{1, [this](const std::string& w) { warnings.push_back(w); }};
  AsmCommands newer{8, [this](const std::string& w) { warnings.push_back(w); }};
};

TEST_F(Commands, SingleRecords) {
  older.line = 17;
  const struct {
    Asm entry;
    const char* text;
  } cases[] = {
      {older.PRF(1, 2, 3), "\tprf R1, R2, 3"},
      {older.WPRF(), "\twprf"},
      {older.WWVFQ(), "\twprf"},
      {older.WWVF(), "\twwvf"},
      {older.CWVF(77), "\tcwvf 77"},
      {older.CWVFR(5), "\tcwvfr R5"},
      {older.BRNZ(3, "l1", false), "\tbrnz R3, l1"},
      {older.BRGZ(3, "l2", false), "\tbrgz R3, l2"},
      {older.ADDR(1, 2), "\taddr R1, R2"},
      {older.SUBR(1, 2), "\tsubr R1, R2"},
      {older.ANDR(1, 2), "\tandr R1, R2"},
      {older.ORR(1, 2), "\torr R1, R2"},
      {older.aluRegister(opcodes::kXorr, 4, 5), "\txorr R4, R5"},
      {older.aluImmediateSingle(opcodes::kXnoriu, 4, 5, 99999999), "\txnoriu R4, R5, 99999999"},
      {older.LD(3, 700), "\tld R3, 700"},
      {older.ST(3, 700), "\tst R3, 700"},
      {older.LDIO(3), "\tld R3, 32"},
      {older.SDIO(3), "\tst R3, 32"},
      {older.LUSER(3, 5), "\tld R3, 5"},
      {older.SUSER(3, 5), "\tst R3, 5"},
      {older.LTRIG(3), "\tld R3, 34"},
      {older.STRIG(3), "\tst R3, 34"},
      {older.SDI(3), "\tst R3, 33"},
      {older.LCNT(3, 2), "\tld R3, 102"},
      {older.WTRIG(6, 7), "\twtrig R6, R7"},
      {older.WTRIGI(9), "\twtrigi 9"},
      {older.TRAP(), "\ttrap"},
      {older.END(), "\tend"},
      {older.NOP(), "\tnop"},
      {older.loadZero(4), "\taddi R4, R0, 0"},
      {older.loadOne(4), "\taddi R4, R0, 1"},
      {older.storeZeroAt64Plus(3), "\tst R0, 67"},
      {older.storeZeroAt110(), "\tst R0, 110"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Assembler::toString(c.entry.assembler), c.text);
    EXPECT_EQ(c.entry.line, 17) << c.text;
    EXPECT_FALSE(c.entry.fixed) << c.text;
    EXPECT_EQ(c.entry.elementId, -1) << c.text;
    EXPECT_EQ(c.entry.node, nullptr) << c.text;
  }
}

TEST_F(Commands, RecordFieldsMatchTheOperandRoles) {
  const Asm addi = older.aluImmediateSingle(opcodes::kAddi, 1, 2, 5);
  EXPECT_EQ(addi.assembler.regD, 1);
  EXPECT_EQ(addi.assembler.regA, 2);
  EXPECT_EQ(addi.assembler.regB, -1);
  const Asm addr = older.ADDR(3, 4);
  EXPECT_EQ(addr.assembler.regB, 3);
  EXPECT_EQ(addr.assembler.regA, 4);
  const Asm st = older.ST(5, 6);
  EXPECT_EQ(st.assembler.regA, 5);
  EXPECT_EQ(st.assembler.regD, -1);
  EXPECT_EQ(older.CWVFR(7).assembler.regA, 7);
  EXPECT_EQ(older.PRF(1, 2, 0).assembler.regB, 1);
}

TEST_F(Commands, BranchesCarryFixed) {
  EXPECT_TRUE(older.BRNZ(1, "a", true).fixed);
  EXPECT_TRUE(older.BRGZ(1, "a", true).fixed);
  EXPECT_TRUE(older.BRZ(1, "a", true).fixed);
  EXPECT_TRUE(newer.JMP("a", true).fixed);
  EXPECT_FALSE(newer.JMP("a", false).fixed);
}

// A label belongs to no line; a message record keeps the line of the call that wrote it, with
// which its message is reported.
TEST_F(Commands, LabelRecordsHaveLineZeroAndMessageRecordsTheirCallsLine) {
  older.line = 42;
  const Asm label = older.label("loop3");
  EXPECT_EQ(label.assembler.opcode, 2);
  EXPECT_EQ(label.assembler.label, "loop3");
  EXPECT_EQ(label.line, 0);
  const Asm info = older.logMessage("hello", false);
  const Asm error = older.logMessage("bad", true);
  EXPECT_EQ(info.assembler.opcode, 3);
  EXPECT_EQ(info.assembler.label, "ihello");
  EXPECT_EQ(error.assembler.label, "ebad");
  EXPECT_EQ(info.line, 42);
  EXPECT_EQ(error.line, 42);
}

TEST_F(Commands, MissingRegisterRefusalsNameTheBuilder) {
  const struct {
    std::function<void()> call;
    const char* message;
    bool buildsFirst = false;  // the handshake builds its mask load before the failing step
  } cases[] = {
      {[&] { older.LDIO(-1); }, "LDIO command without valid register"},
      {[&] { older.ADDR(-1, 2); }, "addr command without valid register"},
      {[&] { older.ADDR(2, -1); }, "addr command without valid register"},
      {[&] { older.PRF(1, -1, 0); }, "PRF command without valid register"},
      {[&] { older.BRNZ(-1, "x", false); }, "BRNZ command without valid register"},
      {[&] { older.BRGZ(-1, "x", false); }, "BRGZ command without valid register"},
      {[&] { older.aluImmediateSingle(opcodes::kOri, -1, 1, 0); }, "ori command without valid register"},
      {[&] { older.aluImmediate(opcodes::kAndi, 1, -1, 0); }, "andi command without valid register"},
      {[&] { older.ADDI(-1, 0, 5); }, "addi command without valid register"},
      {[&] { older.XNORI(1, -1, 5); }, "xnori command without valid register"},
      {[&] { older.ST(-1, 3); }, "ST command without valid register"},
      {[&] { older.LD(-1, 3); }, "LD command without valid register"},
      {[&] { older.SDIO(-1); }, "SDIO command without valid register"},
      {[&] { older.LUSER(-1, 3); }, "LUSER command without valid register"},
      {[&] { older.SUSER(-1, 3); }, "SUSER command without valid register"},
      {[&] { older.LTRIG(-1); }, "LTRIG command without valid register"},
      {[&] { older.STRIG(-1); }, "STRIG command without valid register"},
      {[&] { older.SDI(-1); }, "SDI command without valid register"},
      {[&] { older.LCNT(-1, 0); }, "LCNT command without valid register"},
      {[&] { older.WTRIG(1, -1); }, "WTRIG command without valid register"},
      {[&] { older.WVF(-1, 0, 0); }, "WVF command without valid register"},
      {[&] { newer.WVFI(-1, 0, 0); }, "WVFI command without valid register"},
      {[&] { older.BRZ(-1, "x", false); }, "BRZ command without valid register"},
      {[&] { older.SSL(-1); }, "SSL command without valid register"},
      {[&] { older.SSR(-1); }, "SSR command without valid register"},
      {[&] { older.LDIOTRIG(-1); }, "LDIOTRIG command without valid register"},
      {[&] { older.SMAP(1, -1, 0); }, "SMAP command without valid register"},
      {[&] { older.syncHandshake(-1, 2, true); }, "addi command without valid register", true},
      {[&] { older.syncHandshake(1, -1, false); }, "addi command without valid register"},
  };
  for (const auto& c : cases) {
    const int32_t before = AsmList::Asm::takeId();
    try {
      c.call();
      ADD_FAILURE() << "no refusal: " << c.message;
    } catch (const ResourcesException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    if (!c.buildsFirst) {
      EXPECT_EQ(AsmList::Asm::takeId(), before + 1) << "no id taken: " << c.message;
    }
  }
}

TEST_F(Commands, ImmediateWindowAndLongForm) {
  EXPECT_THAT(texts(older.ADDI(1, 2, 524286)), ElementsAre("\taddi R1, R2, 524286"));
  EXPECT_THAT(texts(older.ADDI(1, 2, -524287)), ElementsAre("\taddi R1, R2, -524287"));
  EXPECT_THAT(texts(older.ADDI(1, 2, 524287)), ElementsAre("\taddi R1, R2, 4095", "\taddiu R1, R1, 127"));
  EXPECT_THAT(texts(older.ADDI(1, 2, -524288)), ElementsAre("\taddi R1, R2, 0", "\taddiu R1, R1, 1048448"));
  EXPECT_THAT(texts(older.ANDI(1, 2, 5)), ElementsAre("\tandi R1, R2, 5"));
  EXPECT_THAT(texts(older.XNORI(1, 2, -1)), ElementsAre("\txnori R1, R2, -1"));
  EXPECT_THAT(texts(older.XNORI(1, 2, 0x7FFFFFFF)),
              ElementsAre("\taddi R1, R0, 4095", "\taddiu R1, R1, 524287", "\txnorr R1, R2"));
  EXPECT_THAT(texts(older.ANDI(1, 2, -1048576)),
              ElementsAre("\taddi R1, R0, 0", "\taddiu R1, R1, 1048320", "\tandr R1, R2"));
}

TEST_F(Commands, LongOrUsesTheRegisterFormWithAnExtraId) {
  older.line = 9;
  const auto entries = older.aluImmediate(opcodes::kOri, 1, 2, 0x12345678);
  EXPECT_THAT(texts(entries), ElementsAre("\taddi R1, R0, 1656", "\taddiu R1, R1, 74565", "\torr R1, R2"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].id, entries[0].id + 1);
  EXPECT_EQ(entries[2].id, entries[1].id + 2);
  for (const auto& e : entries) EXPECT_EQ(e.line, 9);
}

TEST_F(Commands, LongFormOfAnOpcodeWithoutRegisterFormIsRefused) {
  const struct {
    int32_t opcode;
    const char* message;
  } cases[] = {
      {opcodes::kAddiu, "calling unknown function 'addiu'"},
      {opcodes::kAndiu, "calling unknown function 'andiu'"},
      {opcodes::kOriu, "calling unknown function 'oriu'"},
      {opcodes::kXnoriu, "calling unknown function 'xnoriu'"},
      {0x12345678, "calling unknown function ''"},
  };
  for (const auto& c : cases) {
    try {
      older.aluImmediate(c.opcode, 1, 2, 0x12345678);
      ADD_FAILURE() << c.message;
    } catch (const ResourcesException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(older.aluImmediate(c.opcode, 1, 2, 7).size(), 1u) << "the direct form needs no register form";
  }
}

TEST_F(Commands, SmapPreambleAndHandshake) {
  EXPECT_THAT(texts(older.SMAP(3, 4, 10)), ElementsAre("\taddi R3, R0, 10", "\tst R3, 98", "\tst R4, 99"));
  EXPECT_THAT(texts(older.programPreamble()), ElementsAre("\tst R0, 68", "\tst R0, 69"));
  EXPECT_THAT(texts(older.syncHandshake(5, 6, true)),
              ElementsAre("\taddi R6, R0, 0", "\taddiu R6, R6, 1024", "\taddi R5, R0, 1", "\tst R5, 68",
                          "\taddi R5, R0, 0", "\taddiu R5, R5, 2048", "\twtrig R5, R5", "\tst R0, 68",
                          "\twtrig R6, R6", "\tst R0, 68"));
  EXPECT_THAT(texts(older.syncHandshake(5, 6, false)),
              ElementsAre("\taddi R6, R0, 0", "\taddiu R6, R6, 1024", "\taddi R5, R0, 0",
                          "\taddiu R5, R5, 2048", "\twtrig R5, R5", "\taddi R5, R0, 1", "\tst R5, 69",
                          "\twtrig R6, R6", "\tst R0, 69"));
}

TEST_F(Commands, ValueImmediatesClampWithAWarning) {
  EXPECT_EQ(older.immediateFromValue(Value(5)), 5);
  EXPECT_EQ(older.immediateFromValue(Value(2.9)), 2);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(older.immediateFromValue(Value(5e9)), 2147483647);
  EXPECT_EQ(older.immediateFromValue(Value(-3e9)), -2147483648);
  EXPECT_THAT(warnings, ElementsAre("value 5e+09 is out of range for 32 bits",
                                    "value -3e+09 is out of range for 32 bits"));
  EXPECT_THAT(texts(older.ORI(1, 2, Value(5e9))),
              ElementsAre("\taddi R1, R0, 4095", "\taddiu R1, R1, 524287", "\torr R1, R2"));
  EXPECT_THAT(texts(older.ADDI(1, 2, Value(3))), ElementsAre("\taddi R1, R2, 3"));
  EXPECT_THAT(texts(older.ANDI(1, 2, Value(3u))), ElementsAre("\tandi R1, R2, 3"));
  EXPECT_THROW(older.immediateFromValue(Value()), ValueException);
}

TEST_F(Commands, OnlyNumbersThatNoWordHoldsClamp) {
  // 2^31 to 2^32 - 1 are the bit patterns of their words (a mask such as 0xFFFF0000).
  const struct {
    double value;
    std::int32_t immediate;
    const char* warning;
  } cases[] = {
      {2147483647.0, 2147483647, nullptr},
      {2147483647.9, 2147483647, nullptr},
      {2147483648.0, -2147483647 - 1, nullptr},
      {3e9, -1294967296, nullptr},
      {4294967295.0, -1, nullptr},
      {4294967295.9, -1, nullptr},
      {4294967296.0, 2147483647, "value 4.29497e+09 is out of range for 32 bits"},
      {5e9, 2147483647, "value 5e+09 is out of range for 32 bits"},
      {-2147483648.9, -2147483647 - 1, nullptr},
      {-2147483649.0, -2147483647 - 1, "value -2.14748e+09 is out of range for 32 bits"},
  };
  for (const auto& c : cases) {
    warnings.clear();
    EXPECT_EQ(older.immediateFromValue(Value(c.value)), c.immediate) << c.value;
    EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{}) << c.value;
  }
  // An unsigned value is a 32-bit word already (a folded ~5) and keeps its bits.
  warnings.clear();
  EXPECT_EQ(older.immediateFromValue(Value(4294967290u)), -6);
  EXPECT_TRUE(warnings.empty());
}

TEST(CommandsWithoutCallback, ClampingNeedsTheCallback) {
  const AsmCommands commands(2, nullptr);
  EXPECT_EQ(commands.immediateFromValue(Value(-7)), -7);
  EXPECT_THROW(commands.immediateFromValue(Value(1e10)), std::bad_function_call);
}

}  // namespace
}  // namespace quvane::kadrel
