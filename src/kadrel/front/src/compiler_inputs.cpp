#include "quvane/kadrel_front/compiler_inputs.hpp"

namespace quvane::kadrel {

std::string awgDeviceTypeToString(std::uint32_t deviceType) {
  switch (deviceType) {
    case CATRELLI: return "CATRELLI";
    case EVRANO: return "EVRANO";
    case CATRELQA: return "CATRELQA";
    case FENVIKQA: return "FENVIKQA";
    case FENVIKSG: return "FENVIKSG";
    case FENVIKQC: return "FENVIKQC (SG)";
    default: return {};
  }
}

std::string channelGroupingToString(const AWGCompilerConfig& config) {
  if (config.deviceType != EVRANO) return {};
  switch (config.coreCount) {
    case 1: return "4x2";
    case 2: return "2x4";
    case 4: return "1x8";
    default: return {};
  }
}

}  // namespace quvane::kadrel
