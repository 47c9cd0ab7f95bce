// Options installed on the instrument, and the block of oscillators that the core group being
// compiled may touch: coreCount × n oscillators from groupIndex × coreCount × n, with n four
// oscillators per core under the "MF" option and one without.
#include <algorithm>

#include "quvane/kadrel_builtins/custom_functions.hpp"

namespace quvane::kadrel {

namespace {

constexpr const char* kMultiFrequency = "MF";

std::uint64_t groupBlock(std::uint64_t coreCount, std::uint64_t groupIndex, bool multiFrequency) {
  const std::uint64_t perCore = multiFrequency ? 4 : 1;
  const std::uint64_t width = coreCount * perCore;
  const std::uint64_t shift = groupIndex * width;
  if (shift >= 32) return 0;
  return ((std::uint64_t{1} << width) - 1) << shift;
}

}  // namespace

bool CustomFunctions::hasOption(const std::string& name) {
  const auto& installed = config.deviceOptions;
  if (std::find(installed.begin(), installed.end(), name) == installed.end()) return false;
  requiredOptions.insert(name);
  return true;
}

bool CustomFunctions::isOscillatorMaskAllowed(std::uint32_t mask) {
  const bool multiFrequency = hasOption(kMultiFrequency);
  const std::uint32_t limit = multiFrequency ? 0xffffU : 0xfU;
  if (mask > limit) return false;
  const std::uint64_t cores = config.coreCount;
  const std::uint64_t group = config.awgIndex;
  if (cores == 4) return true;
  if (cores != 1 && cores != 2) return false;
  if (group >= 4 / cores) return false;
  return (mask & ~groupBlock(cores, group, multiFrequency)) == 0;
}

std::uint32_t CustomFunctions::groupOscillatorMask() {
  const bool multiFrequency = hasOption(kMultiFrequency);
  const std::uint64_t cores = config.coreCount;
  if (cores != 1 && cores != 2 && cores != 4) return 0;
  return static_cast<std::uint32_t>(groupBlock(cores, cores == 4 ? 0 : config.awgIndex, multiFrequency));
}

}  // namespace quvane::kadrel
