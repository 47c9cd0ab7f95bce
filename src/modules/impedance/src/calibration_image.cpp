#include "quvane/module_impedance/calibration_image.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace quvane::impedance {

namespace {

static_assert(std::endian::native == std::endian::little, "the image is written in the host's byte order");

constexpr uint32_t kPointBytes = 104;

// Appends fields as zero bytes of their length and writes each at its offset from `base`.
class ImageWriter {
 public:
  explicit ImageWriter(std::vector<uint8_t>& out) : out_(out) {}

  template <typename T>
  void put(size_t offset, T value) {
    std::memcpy(out_.data() + offset, &value, sizeof value);
  }
  void putText(size_t offset, const std::string& text, size_t width) {
    std::memcpy(out_.data() + offset, text.data(), std::min(text.size(), width));
  }
  void putComplex(size_t offset, const Complex& value) {
    put(offset, value.real());
    put(offset + 8, value.imag());
  }
  void putPair(size_t offset, const ReferencePair& pair) {
    put(offset, pair.first);
    put(offset + 8, pair.second);
  }
  void grow(size_t bytes) { out_.resize(out_.size() + bytes, 0); }

 private:
  std::vector<uint8_t>& out_;
};

// Writes one trace record at `base`; returns its end.
uint32_t writeTrace(ImageWriter& image, const CalibTrace& trace, uint32_t base) {
  const auto nv = static_cast<uint32_t>(trace.voltageRanges.size());
  const auto nc = static_cast<uint32_t>(trace.currentRanges.size());
  const auto np = static_cast<uint32_t>(trace.frequency.size());

  image.grow(20 + 4 * size_t{nv});
  image.put(base + 8, trace.flags);
  image.put(base + 12, trace.voltageChannel);
  image.put(base + 16, nv);
  for (uint32_t i = 0; i < nv; ++i) {
    image.put(base + 20 + 4 * i, trace.voltageRanges[i]);
  }
  const uint32_t c = base + 20 + 4 * nv;
  image.grow(8 + 4 * size_t{nc});
  image.put(c, trace.currentChannel);
  image.put(c + 4, nc);
  for (uint32_t i = 0; i < nc; ++i) {
    image.put(c + 8 + 4 * i, trace.currentRanges[i]);
  }
  const uint32_t r = c + 8 + 4 * nc;
  image.grow(128);
  image.putPair(r, trace.shortRL);
  image.putPair(r + 16, trace.openRC);
  image.putPair(r + 32, trace.loadRC);
  image.put(r + 48, trace.outputChannel);
  image.put(r + 52, trace.extVoltageGain);
  image.put(r + 56, trace.extCurrentGain);
  image.put(r + 64, trace.voltageOffset);
  image.put(r + 72, trace.currentOffset);
  image.putPair(r + 80, trace.short2TRL);
  image.putPair(r + 96, trace.open2TRC);
  image.putPair(r + 112, trace.load2TRC);
  const uint32_t p = r + 128;
  image.put(base + 4, p);

  image.grow(8 + size_t{kPointBytes} * np);
  image.put(p, np);
  image.put(p + 4, kPointBytes);
  // A list shorter than the frequencies (never checked) reads as points not measured.
  auto at = [](const std::vector<Complex>& list, uint32_t k) { return k < list.size() ? list[k] : Complex{kNaN, kNaN}; };
  for (uint32_t k = 0; k < np; ++k) {
    const uint32_t point = p + 8 + kPointBytes * k;
    image.put(point, trace.frequency[k]);
    image.putComplex(point + 8, at(trace.shortData, k));
    image.putComplex(point + 24, at(trace.openData, k));
    image.putComplex(point + 40, at(trace.loadData, k));
    image.putComplex(point + 56, at(trace.commonMode, k));
    image.putComplex(point + 72, at(trace.short2Pt, k));
    image.putComplex(point + 88, at(trace.load2Pt, k));
  }
  const uint32_t end = p + 8 + kPointBytes * np;
  image.put(base, end);
  return end;
}

}  // namespace

void writeCalibTraceBinary(const ImpedanceCompensationData& data, std::vector<uint8_t>& out) {
  if (data.traces.empty()) {
    return;
  }
  ImageWriter image(out);
  const auto n = static_cast<uint32_t>(data.compDelay.size());
  const auto m4 = static_cast<uint32_t>(data.freqLimit4T.size());
  const auto m2 = static_cast<uint32_t>(data.freqLimit2T.size());
  const uint32_t h = 184 + 8 * n + 16 * (m4 + m2);

  image.grow(8);
  image.put(4, data.version);
  // The room holds sixteen limit pairs; more would be written past it, so it grows to fit.
  image.grow(std::max<size_t>(432 + 8 * size_t{n}, h - 8));
  image.put(12, static_cast<int32_t>(data.mode));
  image.put(16, static_cast<uint32_t>(data.traces.size()));
  image.put(20, data.version);
  image.putText(24, data.device, 8);
  image.putText(32, data.preamp, 8);
  image.putText(40, data.time, 32);
  image.putText(72, data.comment, 32);
  image.putText(104, data.lastInternalCalib, 32);
  image.put(136, data.start);
  image.put(144, data.stop);
  image.put(152, data.points);
  image.put(160, n);
  for (uint32_t i = 0; i < n; ++i) {
    image.put(168 + 8 * i, data.compDelay[i]);
  }
  const uint32_t at4 = 168 + 8 * n;
  image.put(at4, m4);
  for (uint32_t i = 0; i < m4; ++i) {
    image.put(at4 + 8 + 16 * i, data.freqLimit4T[i].range);
    image.put(at4 + 16 + 16 * i, data.freqLimit4T[i].frequency);
  }
  const uint32_t at2 = at4 + 8 + 16 * m4;
  image.put(at2, m2);
  for (uint32_t i = 0; i < m2; ++i) {
    image.put(at2 + 8 + 16 * i, data.freqLimit2T[i].range);
    image.put(at2 + 16 + 16 * i, data.freqLimit2T[i].frequency);
  }
  image.put(8, h - 8);

  uint32_t base = h;
  for (const CalibTrace& trace : data.traces) {
    base = writeTrace(image, trace, base);
  }
  image.put(0, base);
}

}  // namespace quvane::impedance
