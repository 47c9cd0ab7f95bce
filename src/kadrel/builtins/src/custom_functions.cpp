#include "quvane/kadrel_builtins/custom_functions.hpp"

#include <utility>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/var_type.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"
#include "quvane/kadrel_planner/waveform_generator.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

namespace {

using Member = CustomFunctions::ResultPtr (CustomFunctions::*)(const CustomFunctions::Arguments&,
                                                               const CustomFunctions::ScopePtr&);

// In table order; an alias stands beside the name whose member it shares.
const std::pair<const char*, Member> kDeviceFunctions[] = {
    {"setDIO", &CustomFunctions::setDIO},
    {"getDIO", &CustomFunctions::getDIO},
    {"getDIOTriggered", &CustomFunctions::getDIOTriggered},
    {"getQSyncData", &CustomFunctions::getQSyncData},
    {"getFeedback", &CustomFunctions::getFeedback},
    {"setID", &CustomFunctions::setID},
    {"setReadoutRegisterAddress", &CustomFunctions::setID},
    {"setSeqIndex", &CustomFunctions::setID},
    {"assignWaveIndex", &CustomFunctions::assignWaveIndex},
    {"prefetch", &CustomFunctions::prefetch},
    {"prefetchIndexed", &CustomFunctions::prefetchIndexed},
    {"playWave", &CustomFunctions::playWave},
    {"playWaveNow", &CustomFunctions::playWaveNow},
    {"playWaveIndexed", &CustomFunctions::playWaveIndexed},
    {"playWaveIndexedNow", &CustomFunctions::playWaveIndexedNow},
    {"playAuxWave", &CustomFunctions::playAuxWave},
    {"playAuxWaveIndexed", &CustomFunctions::playAuxWaveIndexed},
    {"playDIOWave", &CustomFunctions::playDIOWave},
    {"playWaveDIO", &CustomFunctions::playWaveDIO},
    {"playWaveQSync", &CustomFunctions::playWaveQSync},
    {"playWaveDigTrigger", &CustomFunctions::playWaveDigTrigger},
    {"playZero", &CustomFunctions::playZero},
    {"playHold", &CustomFunctions::playHold},
    {"wait", &CustomFunctions::wait},
    {"waitWave", &CustomFunctions::waitWave},
    {"waitTrigger", &CustomFunctions::waitTrigger},
    {"waitAnaTrigger", &CustomFunctions::waitAnaTrigger},
    {"waitDigTrigger", &CustomFunctions::waitDigTrigger},
    {"waitDIOTrigger", &CustomFunctions::waitDIOTrigger},
    {"waitQSyncTrigger", &CustomFunctions::waitQSyncTrigger},
    {"waitCntTrigger", &CustomFunctions::waitCntTrigger},
    {"waitOscPhaseOfDemod", &CustomFunctions::waitDemodOscPhase},
    {"waitDemodOscPhase", &CustomFunctions::waitDemodOscPhase},
    {"waitSineOscPhase", &CustomFunctions::waitSineOscPhase},
    {"resetOscPhase", &CustomFunctions::resetOscPhase},
    {"setSinePhase", &CustomFunctions::setSinePhase},
    {"incrementSinePhase", &CustomFunctions::incrementSinePhase},
    {"waitDemodSample", &CustomFunctions::waitDemodSample},
    {"waitPlayQueueEmpty", &CustomFunctions::waitPlayQueueEmpty},
    {"setTrigger", &CustomFunctions::setTrigger},
    {"getTrigger", &CustomFunctions::getTrigger},
    {"getAnaTrigger", &CustomFunctions::getAnaTrigger},
    {"getDigTrigger", &CustomFunctions::getDigTrigger},
    {"setInt", &CustomFunctions::setInt},
    {"setDouble", &CustomFunctions::setDouble},
    {"randomSeed", &CustomFunctions::randomSeed},
    {"generate", &CustomFunctions::generate},
    {"setUser", &CustomFunctions::setUserReg},
    {"getUser", &CustomFunctions::getUserReg},
    {"setUserReg", &CustomFunctions::setUserReg},
    {"getUserReg", &CustomFunctions::getUserReg},
    {"getSweeperLength", &CustomFunctions::getSweeperLength},
    {"setRate", &CustomFunctions::setRate},
    {"setPrecompClear", &CustomFunctions::setPrecompClear},
    {"setWaveDIO", &CustomFunctions::setWaveDIO},
    {"now", &CustomFunctions::now},
    {"at", &CustomFunctions::at},
    {"error", &CustomFunctions::error},
    {"info", &CustomFunctions::info},
    {"lock", &CustomFunctions::lock},
    {"unlock", &CustomFunctions::unlock},
    {"sync", &CustomFunctions::sync},
    {"getCnt", &CustomFunctions::getCnt},
    {"waitQAResultTrigger", &CustomFunctions::waitQAResultTrigger},
    {"getQAResult", &CustomFunctions::getQAResult},
    {"startQAResult", &CustomFunctions::startQAResult},
    {"startQAMonitor", &CustomFunctions::startQAMonitor},
    {"executeTableEntry", &CustomFunctions::executeTableEntry},
    {"setPRNGSeed", &CustomFunctions::setPRNGSeed},
    {"getPRNGValue", &CustomFunctions::getPRNGValue},
    {"setPRNGRange", &CustomFunctions::setPRNGRange},
    {"startQA", &CustomFunctions::startQA},
    {"resetRTLoggerTimestamp", &CustomFunctions::resetRTLoggerTimestamp},
    {"configFreqSweep", &CustomFunctions::configFreqSweep},
    {"setSweepStep", &CustomFunctions::setSweepStep},
    {"setOscFreq", &CustomFunctions::setOscFreq},
};

const std::pair<const char*, std::vector<std::string>> kDeprecatedFunctions[] = {
    {"setUser", {"setUserReg"}},
    {"getUser", {"getUserReg"}},
    {"getTrigger", {"getDigTrigger", "getAnaTrigger"}},
    {"waitOscPhaseOfDemod", {"waitDemodOscPhase"}},
    {"startQAResult", {"startQA"}},
    {"startQAMonitor", {"startQA"}},
    {"setReadoutRegisterAddress", {"startQA"}},
};

const char* const kFifoIncompatibleFunctions[] = {
    "prefetchIndexed", "playWaveNow", "playWaveIndexed", "playWaveIndexedNow", "playDIOWave",
};

}  // namespace

CustomFunctions::CustomFunctions(const AWGCompilerConfig& config, const DeviceConstants& deviceConstants,
                                 std::shared_ptr<Wavetable> wavetable,
                                 std::shared_ptr<WaveformGenerator> waveformGenerator,
                                 std::shared_ptr<AsmCommands> asmCommands, WarningCallback warningCallback)
    : config(config),
      deviceConstants(deviceConstants),
      wavetable(std::move(wavetable)),
      otherCoreWavetable(std::make_shared<Wavetable>(deviceConstants, 0, 0, std::string())),
      waveformGenerator(std::move(waveformGenerator)),
      asmCommands(std::move(asmCommands)),
      warningCallback(std::move(warningCallback)) {
  deviceFunctions.max_load_factor(1.0F);
  deprecatedFunctions.max_load_factor(1.0F);
  for (const auto& [name, member] : kDeviceFunctions) {
    deviceFunctions[name] = [this, member = member](const Arguments& arguments, ScopePtr scope) {
      return (this->*member)(arguments, scope);
    };
  }
  for (const auto& [name, replacements] : kDeprecatedFunctions) deprecatedFunctions[name] = replacements;
  for (const char* name : kFifoIncompatibleFunctions) fifoIncompatibleFunctions.insert(name);
}

CustomFunctions::~CustomFunctions() = default;

bool CustomFunctions::hasFunction(const std::string& name) const {
  if (deviceFunctions.count(name) != 0 || deprecatedFunctions.count(name) != 0) return true;
  if (mathCompiler.hasFunction(name, 0, true)) return true;
  return waveformGenerator && waveformGenerator->hasFunction(name);
}

CustomFunctions::ResultPtr CustomFunctions::call(const std::string& name, const Arguments& arguments,
                                                 const ScopePtr& scope) {
  if (const auto deprecated = deprecatedFunctions.find(name); deprecated != deprecatedFunctions.end()) {
    const auto& replacements = deprecated->second;
    if (replacements.size() == 2) {
      warningCallback(ErrorMessages::format(53, name, replacements[0], replacements[1]));
    } else if (replacements.size() == 1) {
      warningCallback(ErrorMessages::format(52, name, replacements[0]));
    } else {
      throw CustomFunctionsException(ErrorMessages::format(54, name));
    }
  }
  if (config.fifoPlay && fifoIncompatibleFunctions.count(name) != 0) {
    throw CustomFunctionsException(ErrorMessages::format(55, name));
  }
  if (const auto routine = deviceFunctions.find(name); routine != deviceFunctions.end()) {
    return routine->second(arguments, scope);
  }
  if (mathCompiler.hasFunction(name, arguments.size(), false)) {
    std::vector<double> numbers;
    numbers.reserve(arguments.size());
    for (const auto& argument : arguments) {
      if (!VarType::isConstant(argument.type)) {
        throw CustomFunctionsException(ErrorMessages::format(71, name));
      }
      numbers.push_back(argument.value.toDouble());
    }
    double x = 0.0;
    try {
      x = mathCompiler.call(name, numbers);
    } catch (const MathCompilerException& e) {
      throw CustomFunctionsException(e.what());
    }
    auto result = std::make_shared<EvalResults>();
    result->setConst(Value(x));
    return result;
  }
  return callAsGenerate(name, arguments, scope);
}

CustomFunctions::ResultPtr CustomFunctions::callAsGenerate(const std::string& name, const Arguments& arguments,
                                                           const ScopePtr& /*scope*/) {
  Arguments withName;
  withName.reserve(arguments.size() + 1);
  EvalResultValue function;
  function.type = VarType::string;
  function.value = Value(name);
  withName.push_back(std::move(function));
  withName.insert(withName.end(), arguments.begin(), arguments.end());
  return generate(withName, nullptr);
}

CustomFunctions::ResultPtr CustomFunctions::generate(const Arguments& arguments, const ScopePtr& /*scope*/) {
  if (arguments.empty() || arguments[0].type != VarType::string) {
    throw CustomFunctionsException(ErrorMessages::text(99));
  }
  const std::string name = arguments[0].value.toString();
  if (arguments.size() < 2) throw CustomFunctionsException(ErrorMessages::format(94, name));
  std::vector<Value> values;
  values.reserve(arguments.size() - 1);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].type == VarType::var) throw CustomFunctionsException(ErrorMessages::format(100, name));
    if (arguments[i].attribute == VarType::attrArg) {
      // Not resolved yet (a parameter while a definition is checked): nothing is generated.
      auto pending = std::make_shared<EvalResults>();
      pending->setSingle(VarType::wave, VarType::attrArg, Value(std::string()));
      return pending;
    }
    values.push_back(arguments[i].value);
  }
  try {
    if (!waveformGenerator) throw WaveformGeneratorValueException(ErrorMessages::format(210, name), 0);
    return waveformGenerator->callToEvalResults(name, values);
  } catch (const WaveformGeneratorException& e) {
    throw CustomFunctionsException(e.what());
  } catch (const WaveformGeneratorValueException& e) {
    throw CustomFunctionsValueException(e.what(), static_cast<std::size_t>(e.argumentIndex));
  }
}

std::vector<std::uint32_t> CustomFunctions::nodeList() const {
  return {nodeListEntries.begin(), nodeListEntries.end()};
}

}  // namespace quvane::kadrel
