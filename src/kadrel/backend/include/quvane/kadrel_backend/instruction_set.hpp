// The AWG sequencer's instruction set as the back end knows it: opcode words, the instruction
// record every compiler stage passes along, and the lookups by opcode word that the builders,
// the assembler, the timing analysis and the register re-allocation share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quvane::kadrel {

// Opcode words without operands. 0xF… words are written through uint32 because they do not
// fit int32 as literals; the record keeps them as int32 bit patterns.
namespace opcodes {
constexpr int32_t word(uint32_t bits) { return static_cast<int32_t>(bits); }

inline constexpr int32_t kPlaceholder = -1;  // removed record, or one that carries a tree node
inline constexpr int32_t kLabel = 2;         // pseudo: defines a label, no machine word
inline constexpr int32_t kMessage = 3;       // pseudo: a compile-time message

inline constexpr int32_t kEnd = 0x00000000;
inline constexpr int32_t kNop = 0x00000001;
inline constexpr int32_t kPrf = 0x10000000;
inline constexpr int32_t kWvf = 0x20000000;
inline constexpr int32_t kWvfi = 0x30000000;
inline constexpr int32_t kWvfs = 0x30000001;
inline constexpr int32_t kAddi = 0x40000000;
inline constexpr int32_t kAddiu = 0x50000000;
inline constexpr int32_t kAddr = 0x60000000;
inline constexpr int32_t kSubr = 0x60000001;
inline constexpr int32_t kAndr = 0x60000002;
inline constexpr int32_t kOrr = 0x60000003;
inline constexpr int32_t kXnorr = 0x60000004;
inline constexpr int32_t kSsl = 0x60000005;
inline constexpr int32_t kSsr = 0x60000006;
inline constexpr int32_t kXorr = 0x60000007;
inline constexpr int32_t kAndi = 0x70000000;
inline constexpr int32_t kAndiu = word(0x80000000u);
inline constexpr int32_t kOri = word(0x90000000u);
inline constexpr int32_t kOriu = word(0xA0000000u);
inline constexpr int32_t kXnori = word(0xB0000000u);
inline constexpr int32_t kXnoriu = word(0xC0000000u);
inline constexpr int32_t kLd = word(0xD0000000u);
inline constexpr int32_t kWtrig = word(0xE0000000u);
inline constexpr int32_t kWprf = word(0xF0000000u);  // "wwvfq" on the newer generation
inline constexpr int32_t kWwvfq = kWprf;
inline constexpr int32_t kWwvf = word(0xF1000000u);
inline constexpr int32_t kCwvf = word(0xF2000000u);
inline constexpr int32_t kBrz = word(0xF3000000u);
inline constexpr int32_t kBrnz = word(0xF4000000u);
inline constexpr int32_t kBrgz = word(0xF5000000u);
inline constexpr int32_t kSt = word(0xF6000000u);
inline constexpr int32_t kTrap = word(0xF7000000u);
inline constexpr int32_t kIrpt = word(0xF8000000u);
inline constexpr int32_t kCwvfr = word(0xF9000000u);
inline constexpr int32_t kWvfe = word(0xFA000000u);
inline constexpr int32_t kWvfei = word(0xFB000000u);
inline constexpr int32_t kWvfet = word(0xFC000000u);
inline constexpr int32_t kWtrigi = word(0xFD000000u);
inline constexpr int32_t kJmp = word(0xFE000000u);
inline constexpr int32_t kSync = word(0xFF000000u);
}  // namespace opcodes

/// One row of the mnemonic table.
struct Mnemonic {
  std::string_view name;
  int32_t opcode;
  int32_t form;
  int32_t cycles;
  int32_t registerUsage;
};

/// One instruction or pseudo-instruction. Operands are read in the order leadImmediates,
/// regD, regB, regA (each when not negative), immediates, label (when not empty), which is
/// not the declared order.
struct Assembler {
  // The four words together: no padding between them and the containers, which keeps every
  // record of a long list 8 bytes shorter.
  int32_t opcode = opcodes::kPlaceholder;
  int32_t regA = -1;
  int32_t regD = -1;
  int32_t regB = -1;
  std::vector<int32_t> leadImmediates;
  std::vector<int32_t> immediates;
  std::string label;
  std::string comment;

  Assembler() = default;
  explicit Assembler(int32_t opcodeWord) : opcode(opcodeWord) {}

  bool operator==(const Assembler&) const = default;

  /// The mnemonic table, ordered by name (byte order), 41 rows.
  static std::span<const Mnemonic> mnemonics();
  /// The opcode word of a mnemonic, none when the table has no such name.
  static std::optional<int32_t> opcodeOf(std::string_view name);
  /// The first mnemonic in table order with this word ("wprf" for 0xF0000000); empty if none.
  static std::string opcodeName(int32_t opcode);
  /// The encoding form; 0 for a word not in the table.
  static int32_t encodingForm(int32_t opcode);
  /// Sequencer cycles: 3 for the branches, 0 for "end" and unknown words, else 1.
  static int32_t instructionCycles(int32_t opcode);
  /// Register-usage class read by the register re-allocation (0, 1, 2, 3 or 7).
  static int32_t registerUsage(int32_t opcode);
  /// The listing text of a record.
  static std::string toString(const Assembler& record);
};

}  // namespace quvane::kadrel
