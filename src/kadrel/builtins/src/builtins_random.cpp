// Random numbers: randomSeed reseeds the compile-time engine from the operating system; the
// PRNG built-ins seed, bound and read the sequencer's own generator.
#include <random>

#include "builtin_support.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/global_resources.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"

namespace quvane::kadrel {

namespace {

constexpr std::int32_t kRandomSeedDevices = CATRELLI | EVRANO | CATRELQA | FENVIKSG | FENVIKQC;
constexpr std::int32_t kPrngDevices = EVRANO | FENVIKSG | FENVIKQC;
constexpr std::int32_t kPrngSeed = 116;
constexpr std::int32_t kPrngLower = 117;
constexpr std::int32_t kPrngCount = 118;
constexpr std::int32_t kPrngValue = 119;
constexpr double kMaxSeed = 65535;
constexpr std::int32_t kMaxBound = 65534;

}  // namespace

CustomFunctions::ResultPtr CustomFunctions::randomSeed(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "randomSeed";
  checkDeviceSupport(name, kRandomSeedDevices);
  if (!arguments.empty()) {
    throw CustomFunctionsException(ErrorMessages::format(165, name, 0, static_cast<unsigned long>(arguments.size())));
  }
  std::random_device device("/dev/urandom");
  const std::uint64_t high = device();
  const std::uint64_t low = device();
  getRandomEngine().seed((high << 32) | (low & 0xffffffffU));
  return std::make_shared<EvalResults>();
}

CustomFunctions::ResultPtr CustomFunctions::setPRNGSeed(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "setPRNGSeed";
  checkDeviceSupport(name, kPrngDevices);
  // The catalogue has no text of its own for a wrong count; the single-argument text says it.
  if (arguments.size() != 1) throw CustomFunctionsException(ErrorMessages::format(64, name));
  auto result = makeEvalResults(VarType::voidType);
  const EvalResultValue& seed = arguments[0];
  if (builtin::isVar(seed)) {
    result->append(asmCommands->SUSER(seed.reg, kPrngSeed));
  } else if (builtin::isConstant(seed)) {
    const double v = seed.value.toDouble();
    if (v < 0) throw CustomFunctionsValueException(ErrorMessages::text(199), 0);
    if (v == 0) throw CustomFunctionsValueException(ErrorMessages::text(200), 0);
    if (v > kMaxSeed) throw CustomFunctionsValueException(ErrorMessages::text(201), 0);
    const std::int32_t reg = builtin::newRegister();
    result->append(asmCommands->ADDI(reg, 0, seed.value.toInt()));
    result->append(asmCommands->SUSER(reg, kPrngSeed));
  }
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::setPRNGRange(const Arguments& arguments, const ScopePtr&) {
  checkDeviceSupport("setPRNGRange", kPrngDevices);
  const std::string& text = ErrorMessages::text(202);
  if (arguments.size() != 2) throw CustomFunctionsException(text);
  if (builtin::isVar(arguments[0]) || builtin::isVar(arguments[1])) throw CustomFunctionsException(text);
  const std::int32_t lower = arguments[0].value.toInt();
  const std::int32_t upper = arguments[1].value.toInt();
  if (lower < 0 || lower > kMaxBound || upper < 0 || upper > kMaxBound) throw CustomFunctionsValueException(text, 0);
  if (lower > upper) throw CustomFunctionsException(text);
  auto result = makeEvalResults(VarType::voidType);
  const std::int32_t reg = builtin::newRegister();
  result->append(asmCommands->ADDI(reg, 0, lower));
  result->append(asmCommands->SUSER(reg, kPrngLower));
  result->append(asmCommands->ADDI(reg, 0, upper - lower + 1));
  result->append(asmCommands->SUSER(reg, kPrngCount));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::getPRNGValue(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "getPRNGValue";
  checkDeviceSupport(name, kPrngDevices);
  builtin::checkNoArguments(name, arguments);
  return builtin::readIntoVar([&](std::int32_t reg) { return asmCommands->LUSER(reg, kPrngValue); });
}

}  // namespace quvane::kadrel
