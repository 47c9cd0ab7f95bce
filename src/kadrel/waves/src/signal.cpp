#include "quvane/kadrel_waves/signal.hpp"

#include <algorithm>
#include <utility>

#include "quvane/kadrel_waves/binary_wave.hpp"
#include "quvane/kadrel_waves/sample_encoding.hpp"

namespace quvane::kadrel {

Signal::Signal(const std::vector<double>& samples, uint16_t channels)
    : samples(samples), markers(samples.size(), 0), markerBits(channels, 0), channels(channels) {
  recomputeLength();
}

Signal::Signal(uint64_t reserve) : markerBits{0}, channels(1), length(reserve) {
  samples.reserve(reserve);
  markers.reserve(reserve);
}

Signal::Signal(uint64_t count, uint8_t marker, uint16_t channels, double value)
    : samples(count, value), markers(count, marker), markerBits(channels, marker), channels(channels) {
  recomputeLength();
}

Signal::Signal(uint64_t length, const std::vector<uint8_t>& markerBits)
    : markerBits(markerBits), channels(static_cast<uint16_t>(markerBits.size())), length(length) {
  samples.reserve(length * channels);
  markers.reserve(length * channels);
}

Signal::Signal(std::vector<double> samples, std::vector<uint8_t> markers, std::vector<uint8_t> markerBits)
    : samples(std::move(samples)),
      markers(std::move(markers)),
      markerBits(std::move(markerBits)),
      channels(static_cast<uint16_t>(this->markerBits.size())) {
  recomputeLength();
}

Signal Signal::makePlaceholder(uint64_t length, const std::vector<uint8_t>& markerBits) {
  Signal signal;
  signal.markerBits = markerBits;
  signal.channels = static_cast<uint16_t>(markerBits.size());
  signal.length = length;
  signal.placeholder = true;
  return signal;
}

Signal Signal::fromFile(uint64_t frames, uint8_t markerBits, std::shared_ptr<const BinaryWaveFile> file) {
  Signal signal;
  signal.markerBits = {markerBits};
  signal.channels = 1;
  signal.length = frames;
  if (file) signal.fileWords.push_back(std::move(file));
  return signal;
}

// Without channels there are no frames; dividing would be undefined.
void Signal::recomputeLength() { length = channels == 0 ? 0 : samples.size() / channels; }

void Signal::push(uint8_t marker, double value) {
  samples.push_back(value);
  markers.push_back(marker);
  if (channels != 0) {
    markerBits[(samples.size() - 1) % channels] |= marker;
  }
  recomputeLength();
}

void Signal::materialise() {
  const uint64_t total = static_cast<uint64_t>(channels) * length;
  if (inFiles()) {
    std::vector<double> decoded;
    std::vector<uint8_t> decodedMarkers;
    decoded.reserve(total);
    decodedMarkers.reserve(total);
    readFrames(fileWords, length, [&](const uint16_t* words, size_t count) {
      for (size_t i = 0; i < count; ++i) {
        decoded.push_back(decodeSample16Marker2(words[i]));
        decodedMarkers.push_back(static_cast<uint8_t>(decodeMarkers16(words[i])));
      }
      return true;
    });
    samples = std::move(decoded);
    markers = std::move(decodedMarkers);
    fileWords.clear();
  }
  if (samples.size() < total) {
    samples.resize(total, 0.0);
  }
  if (markers.size() < total) {
    markers.resize(total, 0);
  }
}

void Signal::setLength(uint64_t frames) {
  if (!placeholder && !inFiles()) {
    const uint64_t entries = uint64_t{channels} * frames;
    samples.resize(entries, 0.0);
    markers.resize(entries, 0);
  }
  length = frames;
}

void Signal::append(const Signal& other) {
  if (other.length == 0) {
    return;
  }
  if (other.placeholder || other.inFiles()) {
    Signal copy = other;
    copy.materialise();
    copy.placeholder = false;
    append(copy);
    return;
  }
  samples.insert(samples.end(), other.samples.begin(), other.samples.end());
  markers.insert(markers.end(), other.markers.begin(), other.markers.end());
  for (size_t c = 0; c < other.markerBits.size() && c < markerBits.size(); ++c) {
    markerBits[c] |= other.markerBits[c];
  }
  recomputeLength();
}

Signal Signal::reversed() const {
  if (inFiles()) {
    Signal decoded = *this;
    decoded.materialise();
    return decoded.reversed();
  }
  Signal result = *this;
  if (placeholder || channels == 0) {
    return result;
  }
  const size_t frames = samples.size() / channels;
  for (size_t f = 0; f < frames; ++f) {
    const size_t from = (frames - 1 - f) * channels;
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(from), channels,
                result.samples.begin() + static_cast<std::ptrdiff_t>(f * channels));
    std::copy_n(markers.begin() + static_cast<std::ptrdiff_t>(from), channels,
                result.markers.begin() + static_cast<std::ptrdiff_t>(f * channels));
  }
  return result;
}

Signal Signal::interpolate(uint64_t frames, const std::vector<double>& from,
                           const std::vector<double>& to, const std::vector<uint8_t>& markersA,
                           const std::vector<uint8_t>& markersB) {
  Signal result(frames, std::vector<uint8_t>(markersA.size(), 0));
  result.length = 0;
  const double n = static_cast<double>(frames);
  for (uint64_t k = 1; k <= frames; ++k) {
    for (size_t c = 0; c < markersA.size(); ++c) {
      result.push(static_cast<uint8_t>(markersA[c] | markersB[c]),
                  (to[c] - from[c]) * static_cast<double>(k) / n + from[c]);
    }
  }
  return result;
}

}  // namespace quvane::kadrel
