#include "quvane/kadrel_waves/raw_wave.hpp"

#include <bit>

#include "quvane/kadrel_waves/sample_encoding.hpp"

namespace quvane::kadrel {
namespace {

// A signal whose marker vector is shorter than its samples breaks its own invariant; the missing
// marker bytes count as 0 instead of being read past the end.
std::uint8_t markerAt(const Signal& signal, std::size_t i) {
  return i < signal.markers.size() ? signal.markers[i] : 0;
}

template <typename Encode>
std::vector<std::uint16_t> encodeAll(const Signal& signal, Encode encode) {
  std::vector<std::uint16_t> words;
  words.reserve(signal.samples.size());
  for (std::size_t i = 0; i < signal.samples.size(); ++i) {
    words.push_back(encode(markerAt(signal, i), signal.samples[i]));
  }
  return words;
}

}  // namespace

const std::uint8_t* RawWavePlaceHolder::getData() {
  bytes_.resize(size_);
  return bytes_.data();
}

const std::uint8_t* RawWaveWords::getData() {
  // The words are stored in host order, which the image wants little-endian.
  static_assert(std::endian::native == std::endian::little);
  return reinterpret_cast<const std::uint8_t*>(words_.data());
}

RawWaveBelmir16::RawWaveBelmir16(const Signal& signal) {
  unsigned used = 0;
  for (const auto bits : signal.markerBits) {
    used |= bits & 3u;
  }
  if (used == 0) {
    words_ = encodeAll(signal, [](unsigned, double x) { return encodeSample16(x); });
  } else if (used == 1) {
    words_ = encodeAll(signal, encodeSample15Marker1);
  } else {
    words_ = encodeAll(signal, encodeSample14Marker2);
  }
}

RawWaveTarvok::RawWaveTarvok(const Signal& signal) { words_ = encodeAll(signal, encodeSample14Marker2); }

std::unique_ptr<RawWave> makeRawWave(const Signal& signal, SampleFormat format) {
  if (signal.placeholder) {
    return std::make_unique<RawWavePlaceHolder>(static_cast<std::uint64_t>(signal.channels) * signal.length * 2);
  }
  if (format == SampleFormat{1}) {
    return std::make_unique<RawWaveBelmir16>(signal);
  }
  return std::make_unique<RawWaveTarvok>(signal);
}

}  // namespace quvane::kadrel
