#include "quvane/kadrel_backend/awg_assembler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"

namespace quvane::kadrel {
namespace {

using namespace opcodes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

Assembler rec(int32_t opcode, int32_t regD = -1, int32_t regB = -1, int32_t regA = -1,
              std::vector<int32_t> imm = {}, std::string label = {}) {
  Assembler a(opcode);
  a.regD = regD;
  a.regB = regB;
  a.regA = regA;
  a.immediates = std::move(imm);
  a.label = std::move(label);
  return a;
}
Assembler labelAt(std::string name) { return rec(kLabel, -1, -1, -1, {}, std::move(name)); }

class AssemblerTest : public ::testing::Test {
 protected:
  DeviceConstants constants = getDeviceConstants(2);
  AWGAssembler assembler{constants};

  // Assembles and returns the error text, empty on success.
  std::string assemble(const std::vector<Assembler>& records) {
    try {
      ::testing::internal::CaptureStdout();
      assembler.assembleAsmList(records);
      ::testing::internal::GetCapturedStdout();
      return {};
    } catch (const QVAWGCompilerException& e) {
      const std::string printed = ::testing::internal::GetCapturedStdout();
      EXPECT_STREQ(e.what(), "Syntax error while assembling machine code");
      EXPECT_EQ(printed, assembler.getErrorText() + "\n") << "the error text goes to standard output";
      return assembler.getErrorText();
    }
  }
};

TEST_F(AssemblerTest, EmptyListGivesNoWords) {
  EXPECT_EQ(assemble({}), "");
  EXPECT_TRUE(assembler.getMachineCode().empty());
}

TEST_F(AssemblerTest, EndWordAppendedOnlyWhenMissing) {
  EXPECT_EQ(assemble({rec(kAddi, 1, -1, 2, {5}), rec(kEnd)}), "");
  EXPECT_THAT(assembler.getMachineCode(), ElementsAre(0x41200005u, 0u));
  AWGAssembler other(constants);
  other.assembleAsmList({rec(kAddi, 1, -1, 2, {5})});
  EXPECT_THAT(other.getMachineCode(), ElementsAre(0x41200005u, 0u));
}

TEST_F(AssemblerTest, LabelsResolveForwardAndPastTheEnd) {
  EXPECT_EQ(assemble({labelAt("top"), rec(kBrz, -1, -1, 3, {}, "bottom"), rec(kNop), rec(kJmp, -1, -1, -1, {}, "top"),
                      labelAt("bottom")}),
            "");
  EXPECT_THAT(assembler.getMachineCode(), ElementsAre(0xF3300003u, 0x40000000u, 0xFE000000u, 0u));
  EXPECT_EQ(assembler.listingText(0x100),
            "top\n"
            "00000100: f3300003 \tbrz R3, bottom\n"
            "00000101: 40000000 \tnop\n"
            "00000102: fe000000 \tjmp top\n"
            "bottom\n"
            "00000103: 00000000 \tend\n");
}

TEST_F(AssemblerTest, WordsOfTheForms) {
  const struct {
    Assembler record;
    uint32_t word;
  } cases[] = {
      {rec(kEnd), 0x00000000},
      {rec(0x12345678), 0x12345678},  // not in the table: passes through
      {rec(kNop, 3, -1, 4, {9}), 0x40000000},
      {rec(kLd, 5, -1, -1, {700, 99}), 0xD50002BC},
      {rec(kAddi, 1, -1, 2, {-1}), 0x412FFFFF},
      {rec(kAddi, 1, -1, 2, {1048575}), 0x412FFFFF},
      {rec(kAddi, 1, -1, 2, {-524288}), 0x41280000},
      {rec(kAddr, -1, 3, 4), 0x63400000},
      {rec(kXorr, -1, 15, 1), 0x6F100007},
      {rec(kSsl, -1, 4, 4, {8}), 0x64400005 | 8},
      {rec(kWvf, -1, 3, 5, {100}), 0x23500064},
      {rec(kPrf, -1, 3, 5), 0x13500000},
      {rec(kWtrig, -1, 1, 2, {1, 2}), 0xE1200000},  // four operands: registers only
      {[] {
         Assembler a = rec(kWvfs, -1, -1, 2, {9});
         a.leadImmediates = {1};
         return a;
       }(),
       0x31200009},
      {rec(kWvfs, -1, 6, 7), 0x36700001},
      {rec(kWprf), 0xF0000000},
      {rec(kWwvf), 0xF1000000},
      {rec(kTrap), 0xF7000000},
      {rec(kIrpt), 0xF8000000},
      {rec(kSync), 0xFF000000},
      {rec(kCwvf, -1, -1, -1, {0xFFFFFF}), 0xF2FFFFFF},
      {rec(kSt, -1, -1, 9), 0xF6900000},
      {rec(kSt, -1, -1, 9, {1023}), 0xF69003FF},
      {rec(kCwvfr, -1, -1, 2), 0xF9200000},
      {rec(kJmp, -1, -1, -1, {77}), 0xFE00004D},
      {rec(kWtrigi, -1, -1, -1, {31}), 0xFD00001F},
      {rec(kWtrigi, -1, -1, -1, {-1}), 0xFD00001F},
      {rec(kBrnz, -1, -1, 2, {5}), 0xF4200005},
      {rec(kWvfet, -1, -1, 2, {5}), 0xFC200005},
  };
  for (const auto& c : cases) {
    AWGAssembler fresh(constants);
    fresh.assembleAsmList({c.record});
    ASSERT_FALSE(fresh.getMachineCode().empty());
    EXPECT_EQ(fresh.getMachineCode()[0], c.word) << Assembler::toString(c.record);
  }
}

TEST_F(AssemblerTest, FaultsHaveTheirTextsAndPositions) {
  const struct {
    std::vector<Assembler> records;
    const char* errors;
    uint32_t firstWord;
  } cases[] = {
      {{rec(kAddi, 1, -1, 2, {1048576})}, "Assembler Error (line: 1): value 1048576 is out of range for 20 bits\n", 0x41200000},
      {{rec(kAddi, 16, -1, 2, {1})}, "Assembler Error (line: 1): register does not exist\n", 0x40200001},
      {{rec(kEnd, -1, -1, 1)}, "Assembler Error (line: 1): instruction end (opcode 0) expects 0 arguments\n", 0},
      {{rec(kLd, 1)}, "Assembler Error (line: 1): instruction ld (opcode 1) expects 2 arguments\n", 0},
      {{rec(kAddr, -1, 1, 2, {3})},
       "Assembler Error (line: 1): addr, subr, andr, orr and xnorr expect exactly 2 arguments\n", 0x61200003},
      {{rec(kBrz)}, "Assembler Error (line: 1): instruction brz (opcode 4) expects at least 1 argument(s), 0 argument(s) given\n", 0},
      {{rec(kAddi, 1)}, "Assembler Error (line: 1): instruction addi (opcode 3) expects at least 2 argument(s), 1 argument(s) given\n", 0},
      {{rec(kSt, -1, -1, 3, {1024})}, "Assembler Error (line: 1): user register does not exist, just 1024 registers available\n",
       0xF6300000},
      {{rec(kBrz, -1, -1, 1, {2, 3})}, "Assembler Error (line: 1): instruction brz (opcode 4) expects 2 arguments\n", 0},
      {{rec(kBrz, -1, -1, -1, {2})}, "Assembler Error (line: 1): instruction brz (opcode 4) expects 2 arguments\n", 0},
      {{rec(kNop), labelAt("x"), rec(kBrz, -1, -1, 1, {}, "nowhere")},
       "Assembler Error (line: 3): label 'nowhere' not found\n", 0x40000000},
      {{rec(kCwvf, -1, -1, 2)}, "Assembler Error (line: 1): wrong argument type, expected value\n", 0xF2000000},
      {{rec(kJmp, -1, -1, -1, {1}), rec(kSt, -1, -1, -1, {1, 2})},
       "Assembler Error (line: 2): wrong argument type, expected register\n", 0xFE000001},
      // Every fault is reported; the labels count as positions.
      {{labelAt("a"), rec(kAddi, 99, -1, 1, {2000000}), labelAt("a"), rec(kEnd, -1, -1, -1, {1})},
       "Assembler Error (line: 3): label a defined more than once\n\n"
       "Assembler Error (line: 2): register does not exist\n"
       "Assembler Error (line: 2): value 2000000 is out of range for 20 bits\n"
       "Assembler Error (line: 4): instruction end (opcode 0) expects 0 arguments\n",
       0x40100000},
  };
  for (const auto& c : cases) {
    AWGAssembler fresh(constants);
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(fresh.assembleAsmList(c.records), QVAWGCompilerException) << c.errors;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(c.errors) + "\n");
    EXPECT_EQ(fresh.getErrorText(), c.errors);
    ASSERT_FALSE(fresh.getMachineCode().empty()) << c.errors;
    EXPECT_EQ(fresh.getMachineCode()[0], c.firstWord) << c.errors;
    EXPECT_EQ(fresh.getMachineCode().back() == 0 && fresh.getMachineCode().size() > c.records.size(), false)
        << "no end word after a failure";
  }
}

TEST_F(AssemblerTest, RepeatedLabelRefersToTheFirstDefinition) {
  EXPECT_NE(assemble({labelAt("x"), rec(kNop), labelAt("x"), rec(kJmp, -1, -1, -1, {}, "x")}), "");
  EXPECT_THAT(assembler.getMachineCode(), ElementsAre(0x40000000u, 0xFE000000u));
}

TEST_F(AssemblerTest, LabelAddressIsMaskedWithoutRangeCheck) {
  std::vector<Assembler> records(40, rec(kNop));
  records.push_back(labelAt("far"));
  records.push_back(rec(kWtrigi, -1, -1, -1, {}, "far"));  // address 40 in 5 bits
  EXPECT_EQ(assemble(records), "");
  EXPECT_EQ(assembler.getMachineCode()[40], 0xFD000008u);
}

TEST_F(AssemblerTest, ListingOfWprfAndComments) {
  Assembler commented = rec(kAddi, 1, -1, 0, {3});
  commented.comment = "why";
  EXPECT_EQ(assemble({rec(kWwvfq), commented}), "");
  EXPECT_EQ(assembler.listingText(0),
            "00000000: f0000000 \twprf\n"
            "00000001: 41000003 \taddi R1, R0, 3          // why\n"
            "00000002: 00000000 \tend\n");
}

// The builders' generation differences, down to the words the sequencer gets.
TEST_F(AssemblerTest, GenerationDifferencesInWords) {
  const AsmCommands older(1, nullptr);
  const AsmCommands newer(2, nullptr);
  const struct {
    std::function<AsmList::Asm(const AsmCommands&)> build;
    uint32_t olderWord;
    uint32_t newerWord;
  } cases[] = {
      {[](const AsmCommands& c) { return c.JMP("here", false); }, 0xF3000000, 0xFE000000},
      {[](const AsmCommands& c) { return c.WVF(3, 0, 100); }, 0x23000064, 0xFA300064},
      {[](const AsmCommands& c) { return c.WVF(3, 5, 0); }, 0x23500000, 0x23500000},
      {[](const AsmCommands& c) { return c.SSL(4); }, 0x64400005, 0x64000005},
      {[](const AsmCommands& c) { return c.SSR(4); }, 0x64400006, 0x64000006},
      {[](const AsmCommands& c) { return c.LDIOTRIG(4); }, 0xD4000060, 0xD4000068},
  };
  for (const auto& c : cases) {
    for (const auto& [commands, word] : {std::pair{&older, c.olderWord}, std::pair{&newer, c.newerWord}}) {
      AWGAssembler fresh(constants);
      fresh.assembleAsmList({labelAt("here"), c.build(*commands).assembler});
      EXPECT_EQ(fresh.getMachineCode().at(0), word);
    }
  }
  AWGAssembler wvfs(constants);
  wvfs.assembleAsmList({newer.WVFS(1, 2, 9).assembler, newer.impl().WWVFQ(0).assembler});
  EXPECT_THAT(wvfs.getMachineCode(), ElementsAre(0x31200009u, 0xF0000000u, 0u));
}

}  // namespace
}  // namespace quvane::kadrel
