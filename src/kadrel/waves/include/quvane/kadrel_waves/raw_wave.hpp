// The samples of one waveform encoded as the device words of a hardware generation's sample format,
// as the program image carries them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "quvane/kadrel_waves/sample_format.hpp"
#include "quvane/kadrel_waves/signal.hpp"
#include "quvane/kadrel_waves/waveform.hpp"

namespace quvane::kadrel {

class RawWave {
 public:
  /// Takes the next bytes; false stops the writing.
  using Sink = std::function<bool(const std::uint8_t*, std::size_t)>;

  virtual ~RawWave() = default;
  virtual std::uint64_t getSize() const = 0;
  /// Hands the getSize() bytes to `sink` in order, in pieces; false when the sink stopped it.
  /// Samples that stay in a waveform file are read from it now, in bounded pieces (a file that
  /// changed since it was scanned throws QVAWGCompilerException).
  virtual bool write(const Sink& sink) const = 0;
};

// Reserves memory only: zero bytes, made piece by piece as they are written.
class RawWavePlaceHolder : public RawWave {
 public:
  explicit RawWavePlaceHolder(std::uint64_t size) : size_(size) {}
  std::uint64_t getSize() const override { return size_; }
  bool write(const Sink& sink) const override;

 private:
  std::uint64_t size_;
};

// Words in little-endian order, one per sample.
class RawWaveWords : public RawWave {
 public:
  std::uint64_t getSize() const override { return 2 * static_cast<std::uint64_t>(words_.size()); }
  bool write(const Sink& sink) const override;

 protected:
  std::vector<std::uint16_t> words_;
};

// The newer generation's format: the marker field is as wide as the marker bits that any channel
// of the waveform uses (16-, 15- or 14-bit samples).
class RawWaveBelmir16 : public RawWaveWords {
 public:
  explicit RawWaveBelmir16(const Signal& signal);
};

// The older generation's format: always 14-bit samples with two marker bits.
class RawWaveTarvok : public RawWaveWords {
 public:
  explicit RawWaveTarvok(const Signal& signal);
};

// The words of the binary waveform files that the signal leaves in them, its channels' frames
// encoded in the format as they are read, zeros after them up to the signal's length.
class RawWaveFromFile : public RawWave {
 public:
  RawWaveFromFile(const Signal& signal, SampleFormat format);
  std::uint64_t getSize() const override { return 2 * files_.size() * frames_; }
  bool write(const Sink& sink) const override;

 private:
  std::vector<std::shared_ptr<const BinaryWaveFile>> files_;
  std::uint64_t frames_;
  std::uint16_t (*encode_)(unsigned, double);
};

std::unique_ptr<RawWave> makeRawWave(const Signal& signal, SampleFormat format);

}  // namespace quvane::kadrel
