// Values that built-ins hand to the sequencer through its fixed user registers: load into a
// fresh register, store that register to the address.
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_front/var_type.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"

namespace quvane::kadrel {

namespace {

constexpr std::int32_t kWaitCount = 30;
constexpr std::int32_t kOscillatorCommand = 105;
constexpr std::int32_t kSecondArgument = 111;

void storeThroughRegister(const AsmCommands& commands, EvalResults& result, std::int32_t reg,
                          std::int32_t value, std::int32_t address) {
  result.append(commands.ADDI(reg, 0, value));
  result.append(commands.SUSER(reg, address));
}

std::int32_t freshRegister() { return static_cast<std::int32_t>(Resources::newRegister()); }

}  // namespace

CustomFunctions::ResultPtr CustomFunctions::storeSecondArgument(const Arguments& arguments, ResultPtr result) const {
  const std::uint32_t type = config.deviceType;
  const bool newerGeneration = type == EVRANO || type == FENVIKQA || type == FENVIKSG || type == FENVIKQC;
  if (!newerGeneration || arguments.size() != 2) return result;
  const EvalResultValue& second = arguments[1];
  if (second.type == VarType::var) {
    result->append(asmCommands->SUSER(second.reg, kSecondArgument));
    return result;
  }
  // Converted before a register is taken, so a refused value consumes none.
  const std::uint32_t value = second.value.toUint();
  storeThroughRegister(*asmCommands, *result, freshRegister(), static_cast<std::int32_t>(value), kSecondArgument);
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::storeWaitCount(std::int32_t count) const {
  auto result = makeEvalResults(VarType::voidType);
  storeThroughRegister(*asmCommands, *result, freshRegister(), count, kWaitCount);
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::storeOscillatorCommand(std::int32_t value, ResultPtr result) const {
  storeThroughRegister(*asmCommands, *result, freshRegister(), value, kOscillatorCommand);
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::storeWord64(std::uint64_t value, std::int32_t lowAddress,
                                                        std::int32_t highAddress, ResultPtr result) const {
  const std::int32_t reg = freshRegister();
  storeThroughRegister(*asmCommands, *result, reg, static_cast<std::int32_t>(static_cast<std::uint32_t>(value)),
                       lowAddress);
  storeThroughRegister(*asmCommands, *result, reg, static_cast<std::int32_t>(static_cast<std::uint32_t>(value >> 32)),
                       highAddress);
  return result;
}

}  // namespace quvane::kadrel
