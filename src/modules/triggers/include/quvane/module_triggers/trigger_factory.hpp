#pragma once

// The creation rule: which trigger class a module makes for the trigger node, by the node's
// value type code and the settings' trigger type.

#include <cstdint>
#include <memory>

#include "quvane/module_triggers/trigger.hpp"

namespace quvane {

/// The trigger for a node whose events carry `valueType`: the detecting class of the pairing, or
/// a plain (never firing) trigger where the pairing has none or `type` is 0. A value type outside
/// the known node types raises QVException "Unknown event type.".
std::shared_ptr<qvTrigger> makeTrigger(uint32_t valueType, const TriggerSettings& settings, double timebase);

}  // namespace quvane
