#pragma once

// The sample data of one compiled waveform: one or more channels interleaved frame by frame,
// with one marker byte per value and, per channel, the marker bits that channel uses.

#include <cstdint>
#include <memory>
#include <vector>

namespace quvane::kadrel {

struct BinaryWaveFile;

struct Signal {
  std::vector<double> samples;
  std::vector<uint8_t> markers;
  std::vector<uint8_t> markerBits;
  uint16_t channels = 0;
  // Set: samples and markers are not materialised and stand for `length` frames of zeros.
  bool placeholder = false;
  uint64_t length = 0;
  // Not empty: samples and markers are not materialised; one entry a channel, whose frames are
  // the words of that file (none for a null entry), zeros after them up to `length`. The image
  // reads them from the files in pieces.
  std::vector<std::shared_ptr<const BinaryWaveFile>> fileWords;

  Signal() = default;
  Signal(const std::vector<double>& samples, uint16_t channels);
  /// One channel with room for `reserve` entries; `length` is `reserve` until the first push.
  explicit Signal(uint64_t reserve);
  Signal(uint64_t count, uint8_t marker, uint16_t channels, double value);
  /// `length` frames of room for as many channels as `markerBits` has entries.
  Signal(uint64_t length, const std::vector<uint8_t>& markerBits);
  /// Takes the vectors over when they are moved in, so that a large file is not held twice.
  Signal(std::vector<double> samples, std::vector<uint8_t> markers, std::vector<uint8_t> markerBits);

  static Signal makePlaceholder(uint64_t length, const std::vector<uint8_t>& markerBits);
  /// One channel of `frames` frames with the marker bits, whose samples stay in the file.
  static Signal fromFile(uint64_t frames, uint8_t markerBits, std::shared_ptr<const BinaryWaveFile> file);

  void push(uint8_t marker, double value);
  /// The other signal must have the same channel count; its placeholder data reads as zeros.
  void append(const Signal& other);
  Signal reversed() const;
  /// `frames` frames stepping linearly from `from` (not repeated) to `to`, per channel.
  static Signal interpolate(uint64_t frames, const std::vector<double>& from,
                            const std::vector<double>& to, const std::vector<uint8_t>& markersA,
                            const std::vector<uint8_t>& markersB);
  /// Grows samples and markers with zeros to channels x length entries where they are shorter; the
  /// words of a file are decoded first (QVAWGCompilerException when the file changed since).
  void materialise();
  /// `frames` frames long: the data held grows with zeros (or is cut), a placeholder's or a file's
  /// is left unmade.
  void setLength(uint64_t frames);
  /// Whether the samples stay in waveform files (see fileWords).
  bool inFiles() const { return !fileWords.empty(); }

 private:
  void recomputeLength();
};

}  // namespace quvane::kadrel
