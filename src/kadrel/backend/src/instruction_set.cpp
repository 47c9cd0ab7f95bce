#include "quvane/kadrel_backend/instruction_set.hpp"

#include <algorithm>
#include <array>

namespace quvane::kadrel {

namespace {

using namespace opcodes;

// Ordered by name so that the first match by word is the same on every build ("wprf" before
// "wwvfq"); the instruction-set test checks the order.
constexpr std::array<Mnemonic, 41> kTable{{
    {"addi", kAddi, 3, 1, 3},     {"addiu", kAddiu, 3, 1, 3},   {"addr", kAddr, 3, 1, 7},
    {"andi", kAndi, 3, 1, 3},     {"andiu", kAndiu, 3, 1, 3},   {"andr", kAndr, 3, 1, 7},
    {"brgz", kBrgz, 4, 3, 1},     {"brnz", kBrnz, 4, 3, 1},     {"brz", kBrz, 4, 3, 1},
    {"cwvf", kCwvf, 4, 1, 0},     {"cwvfr", kCwvfr, 4, 1, 1},   {"end", kEnd, 0, 0, 0},
    {"irpt", kIrpt, 4, 1, 0},     {"jmp", kJmp, 4, 1, 0},       {"ld", kLd, 1, 1, 2},
    {"nop", kNop, 3, 1, 0},       {"ori", kOri, 3, 1, 3},       {"oriu", kOriu, 3, 1, 3},
    {"orr", kOrr, 3, 1, 7},       {"prf", kPrf, 3, 1, 1},       {"ssl", kSsl, 3, 1, 7},
    {"ssr", kSsr, 3, 1, 7},       {"st", kSt, 4, 1, 1},         {"subr", kSubr, 3, 1, 7},
    {"sync", kSync, 4, 1, 0},     {"trap", kTrap, 4, 1, 0},     {"wprf", kWprf, 4, 1, 0},
    {"wtrig", kWtrig, 3, 1, 1},   {"wtrigi", kWtrigi, 4, 1, 0}, {"wvf", kWvf, 3, 1, 1},
    {"wvfe", kWvfe, 4, 1, 1},     {"wvfei", kWvfei, 4, 1, 1},   {"wvfet", kWvfet, 4, 1, 1},
    {"wvfi", kWvfi, 3, 1, 1},     {"wvfs", kWvfs, 3, 1, 1},     {"wwvf", kWwvf, 4, 1, 0},
    {"wwvfq", kWwvfq, 4, 1, 0},   {"xnori", kXnori, 3, 1, 3},   {"xnoriu", kXnoriu, 3, 1, 3},
    {"xnorr", kXnorr, 3, 1, 7},   {"xorr", kXorr, 3, 1, 7},
}};

const Mnemonic* findWord(int32_t opcode) {
  const auto it = std::find_if(kTable.begin(), kTable.end(),
                               [opcode](const Mnemonic& m) { return m.opcode == opcode; });
  return it == kTable.end() ? nullptr : &*it;
}

void appendOperand(std::string& text, const std::string& operand, bool comma) {
  text += ' ';
  text += operand;
  if (comma) text += ',';
}

}  // namespace

std::span<const Mnemonic> Assembler::mnemonics() { return kTable; }

std::optional<int32_t> Assembler::opcodeOf(std::string_view name) {
  const auto it = std::lower_bound(kTable.begin(), kTable.end(), name,
                                   [](const Mnemonic& m, std::string_view n) { return m.name < n; });
  if (it == kTable.end() || it->name != name) return std::nullopt;
  return it->opcode;
}

std::string Assembler::opcodeName(int32_t opcode) {
  const Mnemonic* m = findWord(opcode);
  return m == nullptr ? std::string() : std::string(m->name);
}

int32_t Assembler::encodingForm(int32_t opcode) {
  const Mnemonic* m = findWord(opcode);
  return m == nullptr ? 0 : m->form;
}

int32_t Assembler::instructionCycles(int32_t opcode) {
  const Mnemonic* m = findWord(opcode);
  return m == nullptr ? 0 : m->cycles;
}

int32_t Assembler::registerUsage(int32_t opcode) {
  const Mnemonic* m = findWord(opcode);
  return m == nullptr ? 0 : m->registerUsage;
}

std::string Assembler::toString(const Assembler& record) {
  std::string text;
  if (record.opcode == kLabel) {
    text = record.label + ":";
  } else {
    text = "\t" + opcodeName(record.opcode);
    for (int32_t value : record.leadImmediates) appendOperand(text, std::to_string(value), true);
    for (int32_t reg : {record.regD, record.regB, record.regA}) {
      if (reg >= 0) appendOperand(text, "R" + std::to_string(reg), true);
    }
    for (int32_t value : record.immediates) appendOperand(text, std::to_string(value), true);
    if (!record.label.empty()) appendOperand(text, record.label, false);
    if (text.back() == ',') text.pop_back();
  }
  if (!record.comment.empty()) {
    if (text.size() < 25) text.resize(25, ' ');
    text += "// " + record.comment;
  }
  return text;
}

}  // namespace quvane::kadrel
