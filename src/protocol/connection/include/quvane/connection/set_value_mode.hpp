#pragma once

// How a node set is sent and acknowledged.

#include <cstdint>

namespace quvane {

/// How a node set is sent and acknowledged. Connections pass the value through unchanged; one that
/// sends it refuses values outside 0 to 3 with "Unknown SetValueMode".
enum class SetValueMode : int32_t {
  plain = 0,          // sent, and acknowledged without a value
  sync = 1,           // sent, and acknowledged with the value the node took
  async = 2,          // sent without waiting for an answer
  transactional = 3,  // queued in the open transaction, if any
};

/// True for the four known modes.
constexpr bool isKnownSetValueMode(SetValueMode mode) noexcept {
  return static_cast<int32_t>(mode) >= 0 && static_cast<int32_t>(mode) <= 3;
}

}  // namespace quvane
