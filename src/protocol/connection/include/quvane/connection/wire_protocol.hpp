#pragma once

// The session protocols a data server may speak.

#include <cstdint>

namespace quvane {

/// The session protocol a data server speaks; the numbers are those of the orchestrator's kernel
/// records.
enum class WireProtocol : int32_t {
  binmsg = 0,
  capnp = 1,
};

}  // namespace quvane
