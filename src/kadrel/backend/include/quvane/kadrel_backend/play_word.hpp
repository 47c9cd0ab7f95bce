// The packed 32-bit form of a play configuration: the word the waveform index calls
// "play_config".
#pragma once

#include <cstdint>

#include "quvane/kadrel_front/node.hpp"

namespace quvane::kadrel {

uint32_t playWordOf(const PlayConfig& config);

}  // namespace quvane::kadrel
