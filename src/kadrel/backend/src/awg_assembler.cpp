#include "quvane/kadrel_backend/awg_assembler.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <iostream>
#include <utility>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/error_messages.hpp"

namespace quvane::kadrel {

namespace {

using namespace opcodes;

/// The operand tree of one instruction record: a command node with its operands in order.
struct AsmExpression {
  enum Kind : int32_t { Command = 0, Register = 1, Label = 2, Value = 3 };
  int32_t kind = Command;
  std::string name;
  int32_t opcode = 0;
  int32_t value = 0;
  std::vector<std::shared_ptr<AsmExpression>> children;
};

std::shared_ptr<AsmExpression> operandNode(int32_t kind, int32_t value, std::string name = {}) {
  auto node = std::make_shared<AsmExpression>();
  node->kind = kind;
  node->value = value;
  node->name = std::move(name);
  return node;
}

std::shared_ptr<AsmExpression> commandTree(const Assembler& record) {
  auto command = std::make_shared<AsmExpression>();
  command->opcode = record.opcode;
  auto& ops = command->children;
  for (int32_t v : record.leadImmediates) ops.push_back(operandNode(AsmExpression::Value, v));
  for (int32_t reg : {record.regD, record.regB, record.regA}) {
    if (reg >= 0) ops.push_back(operandNode(AsmExpression::Register, reg));
  }
  for (int32_t v : record.immediates) ops.push_back(operandNode(AsmExpression::Value, v));
  if (!record.label.empty()) ops.push_back(operandNode(AsmExpression::Label, 0, record.label));
  return command;
}

struct Fault {
  uint64_t line;
  std::string text;
};

}  // namespace

/// Labels defined so far and the reporter of faults found while defining them.
class AssemblerContext {
 public:
  bool error = false;
  std::function<void(int32_t, const std::string&)> warningCallback;

  void clearLabels() {
    byName_.clear();
    byAddress_.clear();
  }

  /// Room for this many labels: rehashing tables of a large program's labels as they grow
  /// walks every entry again, each a cache miss.
  void reserveLabels(size_t count) {
    byName_.reserve(count);
    byAddress_.reserve(count);
  }

  void defineLabel(const std::string& name, int32_t address, int32_t line) {
    if (!byName_.emplace(name, address).second) {
      warningCallback(line, "label " + name + " defined more than once\n");
    }
    byAddress_.emplace(address, name);
  }

  /// The first definition wins: a repeated name refers to where it was first defined.
  int32_t findLabel(const std::string& name) const {
    const auto found = byName_.find(name);
    return found == byName_.end() ? -1 : found->second;
  }

  /// The first label defined at the address, or "".
  std::string labelAt(int32_t address) const {
    const auto found = byAddress_.find(address);
    return found == byAddress_.end() ? std::string() : found->second;
  }

 private:
  // Hashed both ways: a program has as many labels as branches, and every branch looks one up.
  std::unordered_map<std::string, int32_t> byName_;
  std::unordered_map<int32_t, std::string> byAddress_;
};

class AWGAssemblerImpl {
 public:
  explicit AWGAssemblerImpl(const DeviceConstants& constants) : constants_(constants) {}

  void assembleAsmList(const std::vector<Assembler>& records);
  std::string errorText() const;
  uint32_t encode(const AsmExpression& command);

  const DeviceConstants& constants_;
  std::vector<uint32_t> words;
  uint64_t currentLine = 0;
  std::vector<std::string> listing;
  std::vector<Fault> faults;
  AssemblerContext context;

 private:
  void record(const std::string& text) { context.warningCallback(static_cast<int32_t>(currentLine), text); }
  uint32_t registerField(const AsmExpression& operand);
  uint32_t valueField(const AsmExpression& operand, int width);
  uint32_t upper(const AsmExpression& operand) { return registerField(operand) << 24; }
  uint32_t lower(const AsmExpression& operand) { return registerField(operand) << 20; }
  uint32_t encodeForm3(const AsmExpression& command, const std::string& name);
  uint32_t encodeForm4(const AsmExpression& command, const std::string& name);
};

void AWGAssemblerImpl::assembleAsmList(const std::vector<Assembler>& records) {
  context.clearLabels();
  context.reserveLabels(static_cast<size_t>(
      std::count_if(records.begin(), records.end(), [](const Assembler& r) { return r.opcode == kLabel; })));
  context.error = false;
  context.warningCallback = [this](int32_t line, const std::string& text) {
    faults.push_back({static_cast<uint64_t>(line), text});
    context.error = true;
  };
  currentLine = 0;

  // Labels first, as a branch may name one further on; each instruction's operand tree is made
  // only when it is encoded, so the trees of a large program never all live at once.
  std::vector<const Assembler*> instructions;
  std::vector<uint64_t> lines;
  instructions.reserve(records.size());
  lines.reserve(records.size());
  listing.reserve(listing.size() + records.size());
  for (const Assembler& r : records) {
    ++currentLine;
    if (r.opcode == kLabel) {
      context.defineLabel(r.label, static_cast<int32_t>(instructions.size()), static_cast<int32_t>(currentLine));
      continue;
    }
    instructions.push_back(&r);
    listing.push_back(Assembler::toString(r));
    lines.push_back(currentLine);
  }

  // Every instruction yields one word, also a faulty one, so addresses stay as counted above.
  words.clear();
  words.reserve(instructions.size() + 1);
  for (size_t i = 0; i < instructions.size(); ++i) {
    currentLine = lines[i];
    words.push_back(encode(*commandTree(*instructions[i])));
  }

  if (context.error) {
    std::cout << errorText() << "\n" << std::flush;
    throw QVAWGCompilerException("Syntax error while assembling machine code");
  }
  if (!words.empty() && words.back() != 0) words.push_back(0);
}

std::string AWGAssemblerImpl::errorText() const {
  std::string text;
  for (const Fault& f : faults) text += "Assembler Error (line: " + std::to_string(f.line) + "): " + f.text + "\n";
  return text;
}

uint32_t AWGAssemblerImpl::registerField(const AsmExpression& operand) {
  if (operand.kind != AsmExpression::Register) {
    record(ErrorMessages::text(8));
    return 0;
  }
  if (operand.value < 0 || static_cast<uint64_t>(operand.value) >= constants_.registerCount) {
    record(ErrorMessages::text(3));
    return 0;
  }
  return static_cast<uint32_t>(operand.value);
}

uint32_t AWGAssemblerImpl::valueField(const AsmExpression& operand, int width) {
  const uint32_t mask = (1u << width) - 1;
  if (operand.kind == AsmExpression::Value) {
    // Signed comparison: negative numbers enter the field in two's complement.
    if (operand.value > static_cast<int32_t>(mask)) {
      record(ErrorMessages::format(5, operand.value, width));
      return 0;
    }
    return static_cast<uint32_t>(operand.value) & mask;
  }
  if (operand.kind == AsmExpression::Label) {
    const int32_t address = context.findLabel(operand.name);
    if (address < 0) {
      record(ErrorMessages::format(117, operand.name));
      return 0;
    }
    return static_cast<uint32_t>(address) & mask;
  }
  record(ErrorMessages::text(9));
  return 0;
}

uint32_t AWGAssemblerImpl::encode(const AsmExpression& command) {
  const auto opcode = static_cast<uint32_t>(command.opcode);
  const auto& ops = command.children;
  const size_t n = ops.size();
  const std::string name = Assembler::opcodeName(command.opcode);
  switch (Assembler::encodingForm(command.opcode)) {
    case 1:
      if (n < 2) {
        record(ErrorMessages::format(7, name, 1, 2));
        return 0;
      }
      {
        const uint32_t reg = upper(*ops[0]);  // operands are checked in order, so faults are too
        return opcode | reg | valueField(*ops[1], 20);
      }
    case 3: return encodeForm3(command, name);
    case 4: return encodeForm4(command, name);
    default:
      if (n != 0) {
        record(ErrorMessages::format(7, name, 0, 0));
        return 0;
      }
      return opcode;
  }
}

uint32_t AWGAssemblerImpl::encodeForm3(const AsmExpression& command, const std::string& name) {
  const auto opcode = static_cast<uint32_t>(command.opcode);
  const auto& ops = command.children;
  const size_t n = ops.size();
  if (command.opcode == kNop) return static_cast<uint32_t>(kAddi);
  if (n < 2) {
    record(ErrorMessages::format(4, name, 3, 2, n));
    return 0;
  }
  const bool registerAlu = (command.opcode >= kAddr && command.opcode <= kXnorr) || command.opcode == kXorr;
  if (registerAlu && n > 2) record(ErrorMessages::text(6));
  if (n == 3) {
    if (command.opcode == kWvfs) {
      // Bit 24 carries the flag; the function bit that tells "wvfs" from "wvfi" is not encoded.
      const uint32_t flag = valueField(*ops[0], 1) << 24;
      const uint32_t reg = lower(*ops[1]);
      return static_cast<uint32_t>(kWvfi) | flag | reg | valueField(*ops[2], 20);
    }
    const uint32_t a = upper(*ops[0]);
    const uint32_t b = lower(*ops[1]);
    return opcode | a | b | valueField(*ops[2], 20);
  }
  const uint32_t a = upper(*ops[0]);
  return opcode | a | lower(*ops[1]);
}

uint32_t AWGAssemblerImpl::encodeForm4(const AsmExpression& command, const std::string& name) {
  const auto opcode = static_cast<uint32_t>(command.opcode);
  const auto& ops = command.children;
  const size_t n = ops.size();
  const int32_t op = command.opcode;
  if (n == 0) {
    if (op == kWprf || op == kWwvf || op == kTrap || op == kIrpt || op == kSync) return opcode;
    record(ErrorMessages::format(4, name, 4, 1, 0));
    return 0;
  }
  if (n == 1) {
    if (op == kCwvf) return opcode | valueField(*ops[0], 24);
    if (op == kSt || op == kCwvfr) return opcode | lower(*ops[0]);
    if (op == kJmp) return opcode | valueField(*ops[0], 20);
    if (op == kWtrigi) return opcode | valueField(*ops[0], 5);
    record(ErrorMessages::format(7, name, 4, 2));
    return 0;
  }
  if (n == 2) {
    const uint32_t reg = lower(*ops[0]);
    const uint32_t value = valueField(*ops[1], 20);
    if (op == kSt && value >= constants_.userRegisterCount) {
      record(ErrorMessages::format(10, constants_.userRegisterCount));
      return opcode | reg;
    }
    return opcode | reg | value;
  }
  record(ErrorMessages::format(7, name, 4, 2));
  return 0;
}

AWGAssembler::AWGAssembler(const DeviceConstants& constants)
    : impl_(std::make_unique<AWGAssemblerImpl>(constants)) {}

AWGAssembler::~AWGAssembler() = default;

void AWGAssembler::assembleAsmList(const std::vector<Assembler>& records) { impl_->assembleAsmList(records); }

const std::vector<uint32_t>& AWGAssembler::getMachineCode() const { return impl_->words; }

std::string AWGAssembler::getErrorText() const { return impl_->errorText(); }

std::string AWGAssembler::listingText(int32_t startAddress) const {
  std::string text;
  char prefix[32];
  const auto& words = impl_->words;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string label = impl_->context.labelAt(static_cast<int32_t>(i));
    if (!label.empty()) text += label + "\n";
    std::snprintf(prefix, sizeof prefix, "%08x: %08x ", static_cast<uint32_t>(startAddress) + static_cast<uint32_t>(i),
                  words[i]);
    if (i < impl_->listing.size()) {
      text += prefix + impl_->listing[i] + "\n";
    } else if (words[i] == 0) {
      text += std::string(prefix) + "\tend\n";
    }
  }
  return text;
}

void AWGAssembler::printListing(int32_t startAddress) const { std::cout << listingText(startAddress) << std::flush; }

}  // namespace quvane::kadrel
