#include "quvane/kadrel_waves/raw_wave.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "quvane/kadrel_waves/binary_wave.hpp"
#include "quvane/kadrel_waves/sample_encoding.hpp"

namespace quvane::kadrel {
namespace {

using Encoder = std::uint16_t (*)(unsigned, double);

// The words are stored in host order, which the image wants little-endian.
static_assert(std::endian::native == std::endian::little);

// The newer format's marker field is as wide as the marker bits any channel of the waveform uses.
Encoder belmirEncoder(const Signal& signal) {
  unsigned used = 0;
  for (const auto bits : signal.markerBits) {
    used |= bits & 3u;
  }
  if (used == 0) return [](unsigned, double x) { return encodeSample16(x); };
  return used == 1 ? encodeSample15Marker1 : encodeSample14Marker2;
}

Encoder encoderFor(const Signal& signal, SampleFormat format) {
  return format == SampleFormat{1} ? belmirEncoder(signal) : encodeSample14Marker2;
}

// A signal whose marker vector is shorter than its samples breaks its own invariant; the missing
// marker bytes count as 0 instead of being read past the end.
std::uint8_t markerAt(const Signal& signal, std::size_t i) {
  return i < signal.markers.size() ? signal.markers[i] : 0;
}

std::vector<std::uint16_t> encodeAll(const Signal& signal, Encoder encode) {
  std::vector<std::uint16_t> words;
  words.reserve(signal.samples.size());
  for (std::size_t i = 0; i < signal.samples.size(); ++i) {
    words.push_back(encode(markerAt(signal, i), signal.samples[i]));
  }
  return words;
}

bool writeZeros(std::uint64_t count, const RawWave::Sink& sink) {
  static const std::array<std::uint8_t, 65536> zeros{};
  for (std::uint64_t left = count; left > 0;) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    if (!sink(zeros.data(), piece)) return false;
    left -= piece;
  }
  return true;
}

}  // namespace

bool RawWavePlaceHolder::write(const Sink& sink) const { return writeZeros(size_, sink); }

bool RawWaveWords::write(const Sink& sink) const {
  return words_.empty() || sink(reinterpret_cast<const std::uint8_t*>(words_.data()), 2 * words_.size());
}

RawWaveBelmir16::RawWaveBelmir16(const Signal& signal) { words_ = encodeAll(signal, belmirEncoder(signal)); }

RawWaveTarvok::RawWaveTarvok(const Signal& signal) { words_ = encodeAll(signal, encodeSample14Marker2); }

RawWaveFromFile::RawWaveFromFile(const Signal& signal, SampleFormat format)
    : files_(signal.fileWords), frames_(signal.length), encode_(encoderFor(signal, format)) {}

bool RawWaveFromFile::write(const Sink& sink) const {
  // Each word as decoding it whole would give its sample and markers: the same device words.
  std::vector<std::uint16_t> piece;
  return readFrames(files_, frames_, [&](const std::uint16_t* words, std::size_t count) {
    piece.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      piece[i] = encode_(static_cast<unsigned>(decodeMarkers16(words[i])), decodeSample16Marker2(words[i]));
    }
    return sink(reinterpret_cast<const std::uint8_t*>(piece.data()), 2 * count);
  });
}

std::unique_ptr<RawWave> makeRawWave(const Signal& signal, SampleFormat format) {
  if (signal.placeholder) {
    return std::make_unique<RawWavePlaceHolder>(static_cast<std::uint64_t>(signal.channels) * signal.length * 2);
  }
  if (signal.inFiles()) {
    return std::make_unique<RawWaveFromFile>(signal, format);
  }
  if (format == SampleFormat{1}) {
    return std::make_unique<RawWaveBelmir16>(signal);
  }
  return std::make_unique<RawWaveTarvok>(signal);
}

}  // namespace quvane::kadrel
