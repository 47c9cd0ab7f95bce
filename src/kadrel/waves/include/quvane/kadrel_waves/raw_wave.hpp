// The samples of one waveform encoded as the device words of a hardware generation's sample format,
// as the program image carries them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "quvane/kadrel_waves/sample_format.hpp"
#include "quvane/kadrel_waves/signal.hpp"
#include "quvane/kadrel_waves/waveform.hpp"

namespace quvane::kadrel {

class RawWave {
 public:
  virtual ~RawWave() = default;
  virtual std::uint64_t getSize() const = 0;
  // Valid while the object lives; the bytes of a placeholder are made on the first call.
  virtual const std::uint8_t* getData() = 0;
};

// Reserves memory only: zero bytes, materialised on the first getData.
class RawWavePlaceHolder : public RawWave {
 public:
  explicit RawWavePlaceHolder(std::uint64_t size) : size_(size) {}
  std::uint64_t getSize() const override { return size_; }
  const std::uint8_t* getData() override;

 private:
  std::uint64_t size_;
  std::vector<std::uint8_t> bytes_;
};

// Words in little-endian order, one per sample.
class RawWaveWords : public RawWave {
 public:
  std::uint64_t getSize() const override { return 2 * static_cast<std::uint64_t>(words_.size()); }
  const std::uint8_t* getData() override;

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

std::unique_ptr<RawWave> makeRawWave(const Signal& signal, SampleFormat format);

}  // namespace quvane::kadrel
