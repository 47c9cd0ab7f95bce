#include "quvane/files_common/grid_setting_names.hpp"

namespace quvane {

const char* gridModeToString(uint32_t mode) noexcept {
  switch (mode) {
    case 0: return "off";
    case 2: return "linear";
    case 3: return "lanczos";
    case 4: return "exact";
    default: return "nearest";
  }
}

const char* gridOperationToString(uint32_t operation) noexcept {
  switch (operation) {
    case 1: return "average";
    case 2: return "stdev";
    default: return "replace";
  }
}

const char* gridDirectionToString(uint32_t direction) noexcept {
  switch (direction) {
    case 1: return "reverse";
    case 2: return "bidirectional";
    default: return "forward";
  }
}

}  // namespace quvane
