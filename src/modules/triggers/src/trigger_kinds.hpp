#pragma once

// The makers of the detecting trigger classes, one per file group; the creation rule picks
// among them.

#include <cstdint>
#include <memory>

#include "quvane/module_triggers/trigger.hpp"

namespace quvane::detail {

/// The edge, pulse and tracking kinds for the value type, or nothing when the pairing has none.
std::shared_ptr<qvTrigger> makeLevelTrigger(uint32_t valueType, uint64_t type, const TriggerSettings& settings,
                                            double timebase);
/// The digital, hardware, change and event-count kinds for the value type, or nothing.
std::shared_ptr<qvTrigger> makeBitTrigger(uint32_t valueType, uint64_t type, const TriggerSettings& settings,
                                          double timebase);

/// Raises when a trigger made for one value type is fed an event of another: its records would be
/// read with the wrong layout.
void requireEventType(const QVEvent& event, uint32_t first, uint32_t second);

}  // namespace quvane::detail
