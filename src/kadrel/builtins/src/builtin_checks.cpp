// Checks and makers that the built-ins share: device support, the one external trigger
// interface of a program, play-length alignment and the value-less result.
#include <limits>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"

namespace quvane::kadrel {

std::shared_ptr<EvalResults> makeEvalResults(std::int32_t kind) {
  auto result = std::make_shared<EvalResults>();
  result->setSingle(kind, VarType::attrNone, Value(0), -1);
  return result;
}

void CustomFunctions::checkDeviceSupport(const std::string& name, std::int32_t deviceMask) const {
  const std::uint32_t type = config.deviceType;
  if ((type & static_cast<std::uint32_t>(deviceMask)) == type) return;
  throw CustomFunctionsException(ErrorMessages::format(70, name, awgDeviceTypeToString(type)));
}

void CustomFunctions::checkTriggerSource(std::int32_t kind) {
  if (triggerSource == 0) {
    triggerSource = kind;
    return;
  }
  if (triggerSource != kind) throw CustomFunctionsException(ErrorMessages::text(76));
}

std::uint32_t CustomFunctions::alignPlayLength(std::uint32_t length) const {
  const std::uint32_t granularity = deviceConstants.waveformGranularity;
  if (length % granularity == 0) return length;
  const std::uint64_t rounded = (static_cast<std::uint64_t>(length) / granularity + 1) * granularity;
  const std::string text = ErrorMessages::format(225, length, granularity, rounded);
  // A length in the last step below 2^32 cannot be extended: refused instead of wrapping to a
  // short play.
  if (rounded > std::numeric_limits<std::uint32_t>::max()) throw CustomFunctionsException(text);
  warningCallback(text);
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace quvane::kadrel
