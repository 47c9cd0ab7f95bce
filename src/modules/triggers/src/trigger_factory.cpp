#include "quvane/module_triggers/trigger_factory.hpp"

#include "quvane/foundation/exceptions.hpp"
#include "trigger_kinds.hpp"

namespace quvane {

namespace {

bool isKnownNodeType(uint32_t valueType) {
  switch (valueType) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 16: case 32: case 33: case 34:
    case 35: case 36: case 38: case 46: case 47: case 48: case 50: case 67: case 68:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::shared_ptr<qvTrigger> makeTrigger(uint32_t valueType, const TriggerSettings& settings, double timebase) {
  if (!isKnownNodeType(valueType)) {
    QV_THROW(QVException("Unknown event type."));
  }
  const uint64_t type = settings.type;
  if (type != kTriggerNone) {
    if (auto trigger = detail::makeLevelTrigger(valueType, type, settings, timebase)) return trigger;
    if (auto trigger = detail::makeBitTrigger(valueType, type, settings, timebase)) return trigger;
  }
  return std::make_shared<qvTrigger>(settings, timebase);
}

}  // namespace quvane
