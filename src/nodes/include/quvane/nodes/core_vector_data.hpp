#pragma once

// Vector values: whole arrays of one element type, sent by the data server in blocks that are put
// together here, and the Fenvik records that read the extra header the device writes in front of the
// elements. Copies of a record share its element and extra-header bytes, which never change once a
// vector is complete: a completed or decoded vector always gets byte vectors of its own.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quvane/foundation/vector_element_type.h"

namespace quvane {

struct VectorBlockRecord;

/// Version of an extra header: major and minor come from the block's information word, patch is 0.
struct VersionTriple {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;

  friend bool operator==(const VersionTriple&, const VersionTriple&) = default;
};

/// Writes major.minor.patch in decimal.
std::ostream& operator<<(std::ostream& stream, const VersionTriple& version);

/// Raises QVVersionException for an extra header this client cannot read.
[[noreturn]] void throwExtraHeaderVersionNotSupported(const VersionTriple& version);

/// The assembly of one multi-block transfer, kept inside the record that receives the blocks.
struct VectorTransferState {
  /// The transfer has ended (successfully or not); reported by exactly one block.
  bool complete = false;
  /// A transfer is in progress without error.
  bool active = false;
  QVVectorElementType_enum elementType = QV_VECTOR_ELEMENT_TYPE_UINT8;
  uint32_t blocksReceived = 0;
  uint64_t elementsReceived = 0;
  /// Elements announced by the first block, extra header included.
  uint64_t totalElements = 0;
  uint32_t sequenceNumber = 0;
  /// Timestamp of the last first block seen.
  uint64_t timestamp = 0;
  uint8_t infoByte = 0;
  VersionTriple version;
  uint32_t extraHeaderSize = 0;
  uint64_t extraHeaderMissing = 0;
  std::vector<uint8_t> dataBuffer;
  std::vector<uint8_t> headerBuffer;
};

/// One vector value: timestamp, flags, element type, the packed little-endian elements and the raw
/// extra header with its version.
class CoreVectorData {
 public:
  using Bytes = std::vector<uint8_t>;
  using SharedBytes = std::shared_ptr<const Bytes>;

  /// Flags bit: the transfer failed, the record holds no valid data.
  static constexpr uint8_t kTransferFailed = 0x02;

  CoreVectorData();
  /// Shares the other record's bytes; the transfer state starts idle.
  CoreVectorData(const CoreVectorData& other);
  /// `copyFrom`.
  CoreVectorData& operator=(const CoreVectorData& other);
  virtual ~CoreVectorData();

  /// Takes the other record's fields and shares its bytes, keeps this record's transfer state, then
  /// reads the extra header when there is one (which may raise QVVersionException).
  void copyFrom(const CoreVectorData& other);

  /// Flags bit 1 clear and a timestamp.
  bool isValid() const noexcept { return (flags_ & kTransferFailed) == 0 && timestamp_ != 0; }

  uint64_t timestamp() const noexcept { return timestamp_; }
  void setTimestamp(uint64_t timestamp) noexcept { timestamp_ = timestamp; }
  uint8_t flags() const noexcept { return flags_; }
  QVVectorElementType_enum elementType() const noexcept { return elementType_; }
  uint8_t extraHeaderInfoByte() const noexcept { return extraHeaderInfoByte_; }

  const SharedBytes& getData() const noexcept { return data_; }
  const SharedBytes& getExtraHeader() const noexcept { return extraHeader_; }
  const VersionTriple& getExtraHeaderVersion() const noexcept { return version_; }

  /// Elements in the data for the record's element type; 0 for a type without size.
  size_t elementCount() const noexcept;

  /// Feeds one block of a transfer; true when this block ended the transfer, successfully (flags 0,
  /// new bytes, extra header read) or not (flags bit 1, the old bytes). Refused blocks are logged.
  bool addTransferBlock(const VectorBlockRecord& block);

  /// Replaces the data by new bytes holding the values: element type double (for `double`) or
  /// complex double (for `std::complex<double>`). Records sharing the old bytes keep them.
  template <typename T>
  void assign(std::span<const T> values);
  /// Replaces the data by a copy of the bytes, read as elements of `elementType`.
  void assignBytes(QVVectorElementType_enum elementType, std::span<const uint8_t> bytes);

 protected:
  /// Reads the extra header into the record's own fields; nothing in a plain vector.
  virtual void parseExtraHeader() {}

 private:
  void finishTransfer();

  uint64_t timestamp_ = 0;
  uint8_t flags_ = 0;
  QVVectorElementType_enum elementType_ = QV_VECTOR_ELEMENT_TYPE_UINT8;
  SharedBytes data_;
  SharedBytes extraHeader_;
  uint8_t extraHeaderInfoByte_ = 0;
  VersionTriple version_;
  VectorTransferState transfer_;
};

template <>
void CoreVectorData::assign<double>(std::span<const double> values);
template <>
void CoreVectorData::assign<std::complex<double>>(std::span<const std::complex<double>> values);

/// The record's elements as signed 32-bit integers: unsigned 8 and 16 bits zero-extended, 32 bits bit for
/// bit, 64 bits cut to the low word, float and double truncated toward zero, characters sign-extended;
/// nothing for complex elements and types without size.
std::vector<int32_t> convertVectorElements(QVVectorElementType_enum elementType,
                                           const CoreVectorData& record);

/// A waveform for the device's sequencer. No extra header.
class FenvikWaveformVectorData : public CoreVectorData {
 public:
  /// Raw units per 1.0 of a decoded waveform point.
  static constexpr double kFullScale = 131071.0;

  FenvikWaveformVectorData() = default;
  FenvikWaveformVectorData(const FenvikWaveformVectorData&) = default;
  FenvikWaveformVectorData& operator=(const FenvikWaveformVectorData&) = default;
  using CoreVectorData::operator=;
  ~FenvikWaveformVectorData() override;

  /// Turns the raw integers, taken in pairs (in-phase, quadrature), into complex doubles scaled by
  /// 1 / 131071; a last integer without partner is dropped.
  void decodeSamples();
};

struct FenvikResultLoggerExtraHeader {
  uint64_t timestamp = 0;
  uint32_t dt = 0;
  uint32_t headerflags = 0;
  double scaling = 1.0;
  double centerfreq = 0.0;
};

/// A result-logger vector (node value type 70).
class FenvikResultLoggerVectorData : public CoreVectorData {
 public:
  FenvikResultLoggerVectorData() = default;
  FenvikResultLoggerVectorData(const FenvikResultLoggerVectorData&) = default;
  /// The base assignment (which reads the extra header), then the read fields of `other`.
  FenvikResultLoggerVectorData& operator=(const FenvikResultLoggerVectorData& other);
  using CoreVectorData::operator=;
  ~FenvikResultLoggerVectorData() override;

  const FenvikResultLoggerExtraHeader& extraHeader() const noexcept { return header_; }
  bool extraHeaderParsed() const noexcept { return extraHeaderParsed_; }

 protected:
  void parseExtraHeader() override;

 private:
  FenvikResultLoggerExtraHeader header_;
  bool extraHeaderParsed_ = false;
};

struct FenvikScopeExtraHeader {
  /// Bit of `headerflags`: the elements are complex pairs.
  static constexpr uint32_t kComplexElements = 1u << 16;

  uint64_t timestamp = 0;
  uint32_t dt = 0;
  uint32_t headerflags = 0;
  double scaling = 1.0;
  double centerfreq = 0.0;
  uint64_t triggertimestamp = 0;
  uint32_t inputselectaveragecount = 0;
  uint32_t segments = 0;
  uint32_t totalsegments = 1;
  uint32_t firstsegmentindex = 1;
  uint32_t words[2] = {0, 0};
};

/// A scope vector (node value type 71).
class FenvikScopeVectorData : public CoreVectorData {
 public:
  FenvikScopeVectorData() = default;
  FenvikScopeVectorData(const FenvikScopeVectorData&) = default;
  FenvikScopeVectorData& operator=(const FenvikScopeVectorData& other);
  using CoreVectorData::operator=;
  ~FenvikScopeVectorData() override;

  const FenvikScopeExtraHeader& extraHeader() const noexcept { return header_; }
  bool extraHeaderParsed() const noexcept { return extraHeaderParsed_; }

  /// Scales the raw elements into doubles, or into complex doubles when the header says they are
  /// pairs; pairs of a Fenvik lock-in without centre frequency keep only their first part. The
  /// lock-in question is answered by `isFenvikLi`, asked only in that case.
  void decodeSamplesWith(const std::function<bool()>& isFenvikLi);

 protected:
  void parseExtraHeader() override;

 private:
  FenvikScopeExtraHeader header_;
  bool extraHeaderParsed_ = false;
};

struct FenvikDemodulatorExtraHeader {
  /// Timestamp of the vector's first sample.
  uint64_t timestamp = 0;
  /// Interval between samples: in units of the fastest demodulator interval as received, in
  /// timestamp ticks once converted.
  uint64_t dt = 0;
  /// Bit 0 of header byte 12.
  bool flag = false;
  /// Header byte 13.
  uint8_t byte = 0;
  uint32_t words[4] = {0, 0, 0, 0};
  double scaling = 0.0;
  double centerfreq = 0.0;
  int16_t oscillatorsource = 0;
  int16_t signalsource = 0;
};

/// One demodulator sample of a vector: in-phase and quadrature parts, unscaled.
struct DemodVectorElement {
  int64_t real = 0;
  int64_t imag = 0;
};

/// The elements of a demodulator vector: consecutive 16-byte pairs of signed 64-bit integers.
class DemodVectorElements {
 public:
  static constexpr size_t kElementSize = 16;

  explicit DemodVectorElements(std::span<const uint8_t> bytes) noexcept
      : bytes_(bytes.first(bytes.size() / kElementSize * kElementSize)) {}

  size_t size() const noexcept { return bytes_.size() / kElementSize; }
  bool empty() const noexcept { return bytes_.empty(); }
  /// Element i, copied out (the bytes need not be aligned); i must be below `size`.
  DemodVectorElement operator[](size_t i) const noexcept {
    DemodVectorElement element;
    std::memcpy(&element.real, bytes_.data() + i * kElementSize, 8);
    std::memcpy(&element.imag, bytes_.data() + i * kElementSize + 8, 8);
    return element;
  }
  /// The whole elements' bytes.
  std::span<const uint8_t> bytes() const noexcept { return bytes_; }

 private:
  std::span<const uint8_t> bytes_;
};

/// A demodulator vector (node value type 72).
class FenvikDemodulatorVectorData : public CoreVectorData {
 public:
  FenvikDemodulatorVectorData() = default;
  FenvikDemodulatorVectorData(const FenvikDemodulatorVectorData&) = default;
  FenvikDemodulatorVectorData& operator=(const FenvikDemodulatorVectorData& other);
  using CoreVectorData::operator=;
  ~FenvikDemodulatorVectorData() override;

  const FenvikDemodulatorExtraHeader& extraHeader() const noexcept { return header_; }
  bool extraHeaderParsed() const noexcept { return extraHeaderParsed_; }
  bool dtInTicks() const noexcept { return dtInTicks_; }

  /// The data viewed as whole 16-byte elements.
  DemodVectorElements complexSamples() const noexcept;

  /// Multiplies dt by the whole number of timestamp ticks of one interval at the device's fastest
  /// demodulator rate, from the time base (seconds per tick) and the rate (samples per second). A
  /// second call multiplies again; a product whose inverse is no tick count raises QVException and
  /// leaves dt.
  void convertDtToTicks(double timeBase, double maxDemodRate);

 protected:
  void parseExtraHeader() override;

 private:
  FenvikDemodulatorExtraHeader header_;
  bool extraHeaderParsed_ = false;
  bool dtInTicks_ = false;
};

}  // namespace quvane
