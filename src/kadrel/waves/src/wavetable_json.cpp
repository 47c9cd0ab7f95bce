#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

namespace {

// Every channel gets the count of marker bits the whole waveform uses.
std::string markerBitsText(const Signal& signal) {
  uint8_t used = 0;
  for (uint8_t bits : signal.markerBits) {
    used |= bits;
  }
  used &= 3;
  const char* count = used == 0 ? "0" : (used == 1 ? "1" : "2");
  std::string text;
  for (uint16_t c = 0; c < signal.channels; ++c) {
    text += (c == 0 ? "" : ";");
    text += count;
  }
  return text;
}

}  // namespace

std::string Wavetable::getJsonIndex(SampleFormat /*format*/) const {
  boost::property_tree::ptree list;
  forEachWaveform(
      [&list](const WaveformPtr& waveform) {
        if (!waveform->markedForLoad || waveform->signal.length == 0) {
          return;
        }
        boost::property_tree::ptree entry;
        entry.put("name", waveform->name);
        entry.put("filename", waveform->file ? waveform->file->path : std::string());
        entry.put("function", waveform->function);
        entry.put("channels", std::to_string(waveform->signal.channels));
        entry.put("marker_bits", markerBitsText(waveform->signal));
        entry.put("length", std::to_string(static_cast<uint32_t>(waveform->signal.length)));
        entry.put("timestamp", "0000000000000000");
        entry.put("play_config", std::to_string(waveform->playConfig));
        list.push_back({"", entry});
      },
      orderIndex);
  boost::property_tree::ptree root;
  root.add_child("waveforms", list);
  std::ostringstream text;
  boost::property_tree::write_json(text, root, false);
  return text.str();
}

}  // namespace quvane::kadrel
