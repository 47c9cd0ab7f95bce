#pragma once

// The words by which text result files print a chunk header's grid settings.

#include <cstdint>

namespace quvane {

const char* gridModeToString(uint32_t mode) noexcept;
const char* gridOperationToString(uint32_t operation) noexcept;
const char* gridDirectionToString(uint32_t direction) noexcept;

}  // namespace quvane
