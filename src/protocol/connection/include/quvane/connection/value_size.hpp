#pragma once

// The largest value one set may carry. A caller's element count is checked against it before a
// byte of the caller's memory is read: a length that lies about the buffer behind it must not
// make the client copy or send gigabytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {

inline constexpr uint64_t kMaxValueBytes = uint64_t{64} << 20;

/// Throws ApiLengthException when `count` elements of `elementSize` bytes exceed kMaxValueBytes.
inline void checkValueSize(uint64_t count, std::size_t elementSize) {
  if (elementSize != 0 && count <= kMaxValueBytes / elementSize) return;
  const std::string what = elementSize == 1 ? "A byte array of " + std::to_string(count) + " bytes"
                                            : "A vector of " + std::to_string(count) + " elements of " +
                                                  std::to_string(elementSize) + " bytes";
  QV_THROW(ApiLengthException(what + " does not fit into one message (at most " + std::to_string(kMaxValueBytes) +
                              " bytes)."));
}

}  // namespace quvane
