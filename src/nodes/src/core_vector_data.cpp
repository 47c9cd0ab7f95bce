#include "quvane/nodes/core_vector_data.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/sample_statistics.hpp"

namespace quvane {
namespace {

const CoreVectorData::SharedBytes& emptyBytes() {
  // Never written, so every default record may share it.
  static const auto empty = std::make_shared<const CoreVectorData::Bytes>();
  return empty;
}

/// The largest transfer whose size in bytes a byte vector can hold.
constexpr uint64_t kMaxTransferBytes = static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
/// Makes room for `adding` more bytes. Storage follows the blocks that really arrive (doubling, so
/// that appends stay amortised) and never passes the announced size: a total sent by the server
/// cannot make us allocate on its word alone.
void growFor(CoreVectorData::Bytes& buffer, size_t adding, uint64_t announced) {
  const size_t needed = buffer.size() + adding;
  if (needed <= buffer.capacity()) {
    return;
  }
  const uint64_t doubled = std::max<uint64_t>(needed, uint64_t{buffer.capacity()} * 2);
  buffer.reserve(static_cast<size_t>(std::max<uint64_t>(needed, std::min(doubled, announced))));
}

void logTransferError(const std::string& text) { QV_LOG(error) << "Vector transfer: " << text; }

std::string versionText(const VersionTriple& version) {
  std::ostringstream text;
  text << version;
  return text.str();
}

/// Reads the little-endian fields of an extra header. A header shorter than its version needs is
/// read as far as it goes: the fields beyond its end keep their values.
class ExtraHeaderReader {
 public:
  ExtraHeaderReader(const CoreVectorData::Bytes& bytes, const VersionTriple& version, size_t needed)
      : bytes_(bytes) {
    if (bytes.size() < needed) {
      QV_LOG(warning) << "Extra header of " << bytes.size() << " bytes is shorter than the " << needed
                      << " bytes of its version " << version << "; the fields beyond it keep their values.";
    }
  }

  template <typename T>
  void read(size_t offset, T& field) const {
    if (offset + sizeof(T) <= bytes_.size()) {
      std::memcpy(&field, bytes_.data() + offset, sizeof(T));
    }
  }

  /// A 32-bit field widened into a 64-bit one.
  void readWidened(size_t offset, uint64_t& field) const {
    uint32_t narrow = 0;
    if (offset + sizeof(narrow) <= bytes_.size()) {
      read(offset, narrow);
      field = narrow;
    }
  }

 private:
  const CoreVectorData::Bytes& bytes_;
};

void checkMajorVersion(const VersionTriple& version) {
  if (version.major != 0) {
    throwExtraHeaderVersionNotSupported(version);
  }
}

template <typename T>
T copyElement(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

/// Truncation toward zero; values outside the 32-bit range saturate and NaN gives 0, where a plain
/// conversion would be undefined.
int32_t truncateToInt32(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

}  // namespace

std::ostream& operator<<(std::ostream& stream, const VersionTriple& version) {
  return stream << version.major << '.' << version.minor << '.' << version.patch;
}

void throwExtraHeaderVersionNotSupported(const VersionTriple& version) {
  QV_THROW(QVVersionException("The extra header version sent by the device (" + versionText(version) +
                              ") is not supported. Consider to upgrade the Tessora API."));
}

CoreVectorData::CoreVectorData() : data_(emptyBytes()), extraHeader_(emptyBytes()) {}

CoreVectorData::CoreVectorData(const CoreVectorData& other)
    : timestamp_(other.timestamp_),
      flags_(other.flags_),
      elementType_(other.elementType_),
      data_(other.data_),
      extraHeader_(other.extraHeader_),
      extraHeaderInfoByte_(other.extraHeaderInfoByte_),
      version_(other.version_) {}

CoreVectorData& CoreVectorData::operator=(const CoreVectorData& other) {
  copyFrom(other);
  return *this;
}

CoreVectorData::~CoreVectorData() = default;

void CoreVectorData::copyFrom(const CoreVectorData& other) {
  timestamp_ = other.timestamp_;
  flags_ = other.flags_;
  elementType_ = other.elementType_;
  data_ = other.data_;
  extraHeader_ = other.extraHeader_;
  extraHeaderInfoByte_ = other.extraHeaderInfoByte_;
  version_ = other.version_;
  if (!extraHeader_->empty()) {
    parseExtraHeader();
  }
}

size_t CoreVectorData::elementCount() const noexcept {
  const size_t size = elementSize(elementType_);
  return size == 0 ? 0 : data_->size() / size;
}

bool CoreVectorData::addTransferBlock(const VectorBlockRecord& block) {
  const QVVectorBlockHeader& b = block.header;
  VectorTransferState& s = transfer_;
  const auto type = static_cast<QVVectorElementType_enum>(b.elementType);
  const bool deviceFailed = (b.flags & kTransferFailed) != 0;
  const auto failedText = [&b] {
    return "transfer from device failed with flags " + std::to_string(static_cast<unsigned>(b.flags));
  };

  if (b.blockNumber == 0) {
    s.timestamp = b.timestamp;
  }

  std::string refusal;
  if (b.blockNumber != 0) {
    if (!s.active) {
      refusal = "skipped block " + std::to_string(b.blockNumber) + " due to previous errors";
    } else if (s.sequenceNumber != b.sequenceNumber) {
      refusal = "sequence number has changed during transfer: " + std::to_string(s.sequenceNumber) + "->" +
                std::to_string(b.sequenceNumber);
    } else if (s.elementType != type) {
      refusal = "element type has changed during transfer: " + std::to_string(s.elementType) + "->" +
                std::to_string(type);
    } else if (s.blocksReceived != b.blockNumber) {
      refusal =
          "lost block(s) " + std::to_string(s.blocksReceived) + " - " + std::to_string(b.blockNumber - 1);
    } else if (s.elementsReceived != b.blockOffset) {
      refusal = "block offset inconsistency " + std::to_string(s.elementsReceived) +
                " != " + std::to_string(b.blockOffset);
    } else if (s.totalElements != b.totalElements) {
      refusal = "total elements inconsistency " + std::to_string(s.totalElements) +
                " != " + std::to_string(b.totalElements);
    } else if (deviceFailed) {
      // A block the device marks as failed ends its transfer as failed, not as valid data.
      refusal = failedText();
    }
  } else {
    const size_t size = elementSize(type);
    if (deviceFailed) {
      refusal = failedText();
    } else if (b.blockOffset != 0) {
      refusal = "invalid block offset " + std::to_string(b.blockOffset) + " for the first block";
    } else if (size == 0) {
      refusal = "invalid vector element type " + std::to_string(b.elementType);
    } else if (b.totalElements > kMaxTransferBytes / size) {
      refusal = "total of " + std::to_string(b.totalElements) + " elements of " + std::to_string(size) +
                " bytes exceeds the largest vector";
    } else if (uint64_t{b.extraHeaderInfo & 0xFFFFu} * 4 > b.totalElements * size) {
      refusal = "extra header of " + std::to_string((b.extraHeaderInfo & 0xFFFFu) * 4) +
                " bytes exceeds the " + std::to_string(b.totalElements * size) + " bytes of the transfer";
    }
  }

  if (!refusal.empty()) {
    logTransferError(refusal);
    if (deviceFailed) {
      s.complete = true;
    }
    s.active = false;
  } else {
    const size_t size = elementSize(type);
    if (b.blockNumber == 0) {
      const uint32_t info = b.extraHeaderInfo;
      s.elementType = type;
      s.sequenceNumber = b.sequenceNumber;
      s.totalElements = b.totalElements;
      s.blocksReceived = 0;
      s.elementsReceived = 0;
      s.infoByte = static_cast<uint8_t>(info >> 24);
      s.version = VersionTriple{static_cast<int32_t>((info >> 21) & 0x7u),
                                static_cast<int32_t>((info >> 16) & 0x1Fu), 0};
      s.extraHeaderSize = (info & 0xFFFFu) * 4;
      s.extraHeaderMissing = s.extraHeaderSize;
      s.dataBuffer.clear();
      s.headerBuffer.clear();
      s.active = true;
    }
    // At most 2^63 elements announced plus 2^32 in one block: no overflow.
    const uint64_t received = s.elementsReceived + b.blockElements;
    if (received > s.totalElements) {
      logTransferError("received " + std::to_string(received) + " elements, > " +
                       std::to_string(s.totalElements) + " expected total elements");
      s.active = false;
      return false;
    }
    const std::span<const uint8_t> payload = block.payload.first(
        std::min<size_t>(block.payload.size(), static_cast<size_t>(uint64_t{b.blockElements} * size)));
    const size_t toHeader = static_cast<size_t>(std::min<uint64_t>(payload.size(), s.extraHeaderMissing));
    growFor(s.headerBuffer, toHeader, s.extraHeaderSize);
    s.headerBuffer.insert(s.headerBuffer.end(), payload.begin(), payload.begin() + toHeader);
    s.extraHeaderMissing -= toHeader;
    growFor(s.dataBuffer, payload.size() - toHeader, s.totalElements * size - s.extraHeaderSize);
    s.dataBuffer.insert(s.dataBuffer.end(), payload.begin() + toHeader, payload.end());
    s.blocksReceived += 1;
    s.elementsReceived = received;
    if (s.elementsReceived == s.totalElements) {
      s.complete = true;
    }
  }

  if (!s.complete) {
    return false;
  }
  finishTransfer();
  return true;
}

void CoreVectorData::finishTransfer() {
  VectorTransferState& s = transfer_;
  if (s.active) {
    extraHeaderInfoByte_ = s.infoByte;
    version_ = s.version;
    // New byte vectors: records that shared the earlier ones keep their bytes.
    data_ = std::make_shared<const Bytes>(std::move(s.dataBuffer));
    extraHeader_ = std::make_shared<const Bytes>(std::move(s.headerBuffer));
    s.dataBuffer = Bytes();
    s.headerBuffer = Bytes();
    s.complete = false;
    s.active = false;
    flags_ = 0;
    parseExtraHeader();
  } else {
    flags_ = kTransferFailed;
    s.complete = false;
  }
  timestamp_ = s.timestamp;
  elementType_ = s.elementType;
}

template <>
void CoreVectorData::assign<double>(std::span<const double> values) {
  auto bytes = std::make_shared<Bytes>(values.size_bytes());
  if (!values.empty()) {
    std::memcpy(bytes->data(), values.data(), values.size_bytes());
  }
  data_ = std::move(bytes);
  elementType_ = QV_VECTOR_ELEMENT_TYPE_DOUBLE;
}

template <>
void CoreVectorData::assign<std::complex<double>>(std::span<const std::complex<double>> values) {
  auto bytes = std::make_shared<Bytes>(values.size_bytes());
  if (!values.empty()) {
    std::memcpy(bytes->data(), values.data(), values.size_bytes());
  }
  data_ = std::move(bytes);
  elementType_ = QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE;
}

void CoreVectorData::assignBytes(QVVectorElementType_enum elementType, std::span<const uint8_t> bytes) {
  data_ = std::make_shared<Bytes>(bytes.begin(), bytes.end());
  elementType_ = elementType;
}

std::vector<int32_t> convertVectorElements(QVVectorElementType_enum elementType,
                                           const CoreVectorData& record) {
  std::vector<int32_t> out;
  const auto& data = record.getData();
  const size_t size = elementSize(elementType);
  if (!data || size == 0 || elementType == QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT ||
      elementType == QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    return out;
  }
  const size_t count = data->size() / size;
  out.reserve(count);
  const uint8_t* p = data->data();
  for (size_t i = 0; i < count; ++i, p += size) {
    switch (elementType) {
      case QV_VECTOR_ELEMENT_TYPE_UINT8: out.push_back(*p); break;
      case QV_VECTOR_ELEMENT_TYPE_UINT16: out.push_back(copyElement<uint16_t>(p)); break;
      case QV_VECTOR_ELEMENT_TYPE_UINT32:
        out.push_back(static_cast<int32_t>(copyElement<uint32_t>(p)));
        break;
      case QV_VECTOR_ELEMENT_TYPE_UINT64:
        out.push_back(static_cast<int32_t>(static_cast<uint32_t>(copyElement<uint64_t>(p))));
        break;
      case QV_VECTOR_ELEMENT_TYPE_FLOAT: out.push_back(truncateToInt32(copyElement<float>(p))); break;
      case QV_VECTOR_ELEMENT_TYPE_DOUBLE: out.push_back(truncateToInt32(copyElement<double>(p))); break;
      case QV_VECTOR_ELEMENT_TYPE_ASCIIZ: out.push_back(static_cast<int8_t>(*p)); break;
      default: break;
    }
  }
  return out;
}

FenvikWaveformVectorData::~FenvikWaveformVectorData() = default;

void FenvikWaveformVectorData::decodeSamples() {
  const std::vector<int32_t> raw = convertVectorElements(elementType(), *this);
  std::vector<std::complex<double>> values;
  values.reserve(raw.size() / 2);
  constexpr double k = 1.0 / kFullScale;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    values.emplace_back(raw[i] * k, raw[i + 1] * k);
  }
  assign<std::complex<double>>(values);
}

FenvikResultLoggerVectorData& FenvikResultLoggerVectorData::operator=(
    const FenvikResultLoggerVectorData& other) {
  CoreVectorData::operator=(other);
  header_ = other.header_;
  extraHeaderParsed_ = other.extraHeaderParsed_;
  return *this;
}

FenvikResultLoggerVectorData::~FenvikResultLoggerVectorData() = default;

void FenvikResultLoggerVectorData::parseExtraHeader() {
  const VersionTriple& version = getExtraHeaderVersion();
  checkMajorVersion(version);
  if (version.minor >= 1) {
    const ExtraHeaderReader r(*getExtraHeader(), version, 32);
    r.read(0, header_.timestamp);
    r.read(8, header_.dt);
    r.read(12, header_.headerflags);
    r.read(16, header_.scaling);
    r.read(24, header_.centerfreq);
  }
  extraHeaderParsed_ = true;
}

FenvikScopeVectorData& FenvikScopeVectorData::operator=(const FenvikScopeVectorData& other) {
  CoreVectorData::operator=(other);
  header_ = other.header_;
  extraHeaderParsed_ = other.extraHeaderParsed_;
  return *this;
}

FenvikScopeVectorData::~FenvikScopeVectorData() = default;

void FenvikScopeVectorData::parseExtraHeader() {
  const VersionTriple& version = getExtraHeaderVersion();
  checkMajorVersion(version);
  if (version.minor >= 1) {
    const ExtraHeaderReader r(*getExtraHeader(), version, version.minor >= 2 ? 64 : 48);
    r.read(0, header_.timestamp);
    r.read(8, header_.dt);
    r.read(12, header_.headerflags);
    r.read(16, header_.scaling);
    r.read(24, header_.centerfreq);
    r.read(32, header_.triggertimestamp);
    r.read(40, header_.inputselectaveragecount);
    r.read(44, header_.segments);
    if (version.minor >= 2) {
      r.read(48, header_.totalsegments);
      r.read(52, header_.firstsegmentindex);
      r.read(56, header_.words[0]);
      r.read(60, header_.words[1]);
    }
  }
  extraHeaderParsed_ = true;
}

void FenvikScopeVectorData::decodeSamplesWith(const std::function<bool()>& isFenvikLi) {
  const std::vector<int32_t> raw = convertVectorElements(elementType(), *this);
  const double scaling = header_.scaling;
  if ((header_.headerflags & FenvikScopeExtraHeader::kComplexElements) == 0) {
    std::vector<double> values(raw.size());
    std::transform(raw.begin(), raw.end(), values.begin(), [scaling](int32_t v) { return v * scaling; });
    assign<double>(values);
    return;
  }
  if (almostEqual(header_.centerfreq, 0.0) && isFenvikLi()) {
    // Without a centre frequency a lock-in's quadrature part carries nothing.
    std::vector<double> values;
    values.reserve((raw.size() + 1) / 2);
    for (size_t i = 0; i < raw.size(); i += 2) {
      values.push_back(raw[i] * scaling);
    }
    assign<double>(values);
    return;
  }
  std::vector<std::complex<double>> values;
  values.reserve(raw.size() / 2);
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    values.emplace_back(raw[i] * scaling, raw[i + 1] * scaling);
  }
  assign<std::complex<double>>(values);
}

FenvikDemodulatorVectorData& FenvikDemodulatorVectorData::operator=(
    const FenvikDemodulatorVectorData& other) {
  CoreVectorData::operator=(other);
  header_ = other.header_;
  extraHeaderParsed_ = other.extraHeaderParsed_;
  dtInTicks_ = other.dtInTicks_;
  return *this;
}

FenvikDemodulatorVectorData::~FenvikDemodulatorVectorData() = default;

void FenvikDemodulatorVectorData::parseExtraHeader() {
  const VersionTriple& version = getExtraHeaderVersion();
  checkMajorVersion(version);
  if (version.minor >= 1) {
    const ExtraHeaderReader r(*getExtraHeader(), version, version.minor >= 2 ? 52 : 48);
    r.read(0, header_.timestamp);
    r.readWidened(8, header_.dt);
    uint8_t flagByte = header_.flag ? 1 : 0;
    r.read(12, flagByte);
    header_.flag = (flagByte & 1u) != 0;
    r.read(13, header_.byte);
    for (size_t i = 0; i < 4; ++i) {
      r.read(16 + 4 * i, header_.words[i]);
    }
    r.read(32, header_.scaling);
    r.read(40, header_.centerfreq);
    if (version.minor >= 2) {
      r.read(48, header_.oscillatorsource);
      r.read(50, header_.signalsource);
    }
  }
  extraHeaderParsed_ = true;
}

DemodVectorElements FenvikDemodulatorVectorData::complexSamples() const noexcept {
  return DemodVectorElements(std::span<const uint8_t>(getData()->data(), getData()->size()));
}

void FenvikDemodulatorVectorData::convertDtToTicks(double timeBase, double maxDemodRate) {
  const double ticks = 1.0 / (maxDemodRate * timeBase);
  // 2^64: a factor at or above it has no unsigned 64-bit value.
  if (!(ticks >= 0.0 && ticks < 18446744073709551616.0)) {
    std::ostringstream text;
    text << "Cannot convert the sample interval of a demodulator vector to timestamp ticks with time base "
         << timeBase << " and maximum demodulator rate " << maxDemodRate << ".";
    QV_THROW(QVException(text.str()));
  }
  header_.dt *= static_cast<uint64_t>(ticks);
  dtInTicks_ = true;
}

void ComplexSampleStatistics::add(const FenvikDemodulatorVectorData& record) {
  addElements(record.complexSamples().bytes(), record.extraHeader().scaling);
}

}  // namespace quvane
