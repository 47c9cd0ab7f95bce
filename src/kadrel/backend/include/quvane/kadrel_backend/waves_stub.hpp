// Stand-in for the waveform types of the waveform library until it is merged: only the fields
// the node builders read and write, under the names the waveform registry gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quvane::kadrel {

struct Signal {
  std::vector<double> samples;
  std::vector<uint8_t> markers;
  std::vector<uint8_t> markerBits;  // one byte per channel
  uint16_t channels = 0;
  bool placeholder = false;
  uint64_t length = 0;
};

struct Waveform {
  std::string name;
  bool markedForLoad = false;
  uint32_t playConfig = 0;  // the play word, "play_config" in the JSON index
  int32_t index = -1;       // wave index; negative while none is assigned
  Signal signal;
};

}  // namespace quvane::kadrel
