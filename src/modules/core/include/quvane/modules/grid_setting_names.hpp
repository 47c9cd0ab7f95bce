#pragma once

// The words for a chunk header's grid settings, as the text writers print them.

#include <cstdint>
#include <string>

namespace quvane {

/// 0 "off", 2 "linear", 3 "lanczos", 4 "exact"; anything else "nearest".
std::string gridModeToString(uint32_t mode);
/// 1 "average", 2 "stdev"; anything else "replace".
std::string gridOperationToString(uint32_t operation);
/// 1 "reverse", 2 "bidirectional"; anything else "forward".
std::string gridDirectionToString(uint32_t direction);

}  // namespace quvane
