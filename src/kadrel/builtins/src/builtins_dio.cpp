// DIO, QSync, feedback and sequence-ID built-ins: single words between the program and the
// instrument's digital interfaces, at fixed addresses of the sequencer's register space.
#include <optional>

#include "builtin_support.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"

namespace quvane::kadrel {

namespace {

constexpr std::int32_t kDio = 1;
constexpr std::int32_t kQSync = 2;
constexpr std::int32_t kQSyncDevices = EVRANO | CATRELQA | FENVIKQA | FENVIKSG | FENVIKQC;
constexpr std::int32_t kSequenceIdDevices = CATRELLI | EVRANO | CATRELQA | FENVIKSG | FENVIKQC;

constexpr std::int32_t kQSyncDataFenvikQa = 106;
constexpr std::int32_t kUlvardDecoder = 107;
constexpr std::int32_t kUlvardRegister = 108;
constexpr std::int32_t kFeedbackRaw = 192;
constexpr std::int32_t kFeedbackProcessed = 193;

// The pseudo-node whose register the DIO output write records.
constexpr const char* kDioOutputNode = "__setDIO/dios/0/output";

enum class Selector { Raw, UlvardRegister, UlvardDecoder, QaRaw, QaProcessed };

bool hasUlvard(std::uint32_t type) { return type == EVRANO || type == FENVIKSG || type == FENVIKQC; }

}  // namespace

CustomFunctions::ResultPtr CustomFunctions::setDIO(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "setDIO";
  checkTriggerSource(kDio);
  if (arguments.size() != 1) throw CustomFunctionsException(ErrorMessages::format(64, name));
  auto result = makeEvalResults(VarType::voidType);
  const std::int32_t reg = builtin::argumentRegister(*asmCommands, *result, arguments[0]);
  if (reg < 0) throw CustomFunctionsException(ErrorMessages::format(64, name));
  result->append(asmCommands->SDIO(reg));
  // Only the register tables of CATRELLI and EVRANO hold the pseudo-node.
  builtin::recordNode(*this, kDioOutputNode);
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::getDIO(const Arguments& arguments, const ScopePtr&) {
  checkTriggerSource(kDio);
  builtin::checkNoArguments("getDIO", arguments);
  return builtin::readIntoVar([&](std::int32_t reg) { return asmCommands->LDIO(reg); });
}

CustomFunctions::ResultPtr CustomFunctions::getDIOTriggered(const Arguments& arguments, const ScopePtr&) {
  checkTriggerSource(kDio);
  builtin::checkNoArguments("getDIOTriggered", arguments);
  return builtin::readIntoVar([&](std::int32_t reg) { return asmCommands->LDIOTRIG(reg); });
}

namespace {

// The read shared by getQSyncData and getFeedback; `feedback` admits the readout selectors.
CustomFunctions::ResultPtr readQSyncWord(CustomFunctions& self, const std::string& name, bool feedback,
                                         const CustomFunctions::Arguments& arguments,
                                         const CustomFunctions::ScopePtr& scope) {
  const std::uint32_t type = self.config.deviceType;
  self.checkDeviceSupport(name, kQSyncDevices);
  self.checkTriggerSource(kQSync);
  const auto count = static_cast<unsigned long>(arguments.size());
  if (type == CATRELQA) {
    if (count != 1) throw CustomFunctionsException(ErrorMessages::format(88, name, 1, count));
  } else if (count < 1 || count > 2) {
    throw CustomFunctionsException(ErrorMessages::format(89, name, 1, 2, count));
  }
  if (arguments[0].type != VarType::constType) {
    throw CustomFunctionsException(ErrorMessages::format(59, name));
  }

  // Selectors are compared by their predefined values, and only those the device defines.
  const std::int32_t d = arguments[0].value.toInt();
  std::optional<Selector> selector;
  if (d == builtin::readConstInt(scope, "QSYNC_DATA_RAW")) {
    selector = Selector::Raw;
  } else if (hasUlvard(type) && d == builtin::readConstInt(scope, "QSYNC_DATA_ULVARD_REGISTER")) {
    selector = Selector::UlvardRegister;
  } else if (hasUlvard(type) && d == builtin::readConstInt(scope, "QSYNC_DATA_ULVARD_DECODER")) {
    selector = Selector::UlvardDecoder;
  } else if (feedback && type == FENVIKQC && d == builtin::readConstInt(scope, "QA_DATA_RAW")) {
    selector = Selector::QaRaw;
  } else if (feedback && type == FENVIKQC && d == builtin::readConstInt(scope, "QA_DATA_PROCESSED")) {
    selector = Selector::QaProcessed;
  }
  if (!selector) throw CustomFunctionsException(ErrorMessages::text(feedback ? 115 : 114));

  auto result = self.storeSecondArgument(arguments, std::make_shared<EvalResults>());
  const std::int32_t reg = builtin::newRegister();
  const AsmCommands& commands = *self.asmCommands;
  if (type == FENVIKQA) {
    result->append(commands.LD(reg, kQSyncDataFenvikQa));
  } else {
    switch (*selector) {
      case Selector::Raw: result->append(commands.LDIOTRIG(reg)); break;
      case Selector::UlvardRegister: result->append(commands.LD(reg, kUlvardRegister)); break;
      case Selector::UlvardDecoder: result->append(commands.LD(reg, kUlvardDecoder)); break;
      case Selector::QaRaw: result->append(commands.LD(reg, kFeedbackRaw)); break;
      case Selector::QaProcessed: result->append(commands.LD(reg, kFeedbackProcessed)); break;
    }
  }
  result->setSingle(VarType::var, reg);
  return result;
}

}  // namespace

CustomFunctions::ResultPtr CustomFunctions::getQSyncData(const Arguments& arguments, const ScopePtr& scope) {
  return readQSyncWord(*this, "getQSyncData", false, arguments, scope);
}

CustomFunctions::ResultPtr CustomFunctions::getFeedback(const Arguments& arguments, const ScopePtr& scope) {
  return readQSyncWord(*this, "getFeedback", true, arguments, scope);
}

CustomFunctions::ResultPtr CustomFunctions::setID(const Arguments& arguments, const ScopePtr&) {
  // The aliases setReadoutRegisterAddress and setSeqIndex report under this name too.
  const std::string name = "setID";
  checkDeviceSupport(name, kSequenceIdDevices);
  if (arguments.size() != 1) throw CustomFunctionsException(ErrorMessages::format(64, name));
  auto result = std::make_shared<EvalResults>();
  const std::int32_t reg = builtin::argumentRegister(*asmCommands, *result, arguments[0]);
  if (reg < 0) throw CustomFunctionsException(ErrorMessages::format(64, name));
  result->append(asmCommands->SDI(reg));
  return result;
}

}  // namespace quvane::kadrel
