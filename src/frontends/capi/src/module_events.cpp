#include "module_events.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/nodes/pointer_repository.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_pwa.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_tree_change.hpp"
#include "quvane/nodes/qv_data_waves.hpp"

namespace quvane::detail::capi {
namespace {

// The chunk header is copied through the nodes' own C form; both must stay one layout.
static_assert(sizeof(ApiChunkHeader) == sizeof(QVChunkHeader));
static_assert(offsetof(ApiChunkHeader, history_name) == offsetof(QVChunkHeader, name));
static_assert(offsetof(ApiChunkHeader, grid_col_delta) == offsetof(QVChunkHeader, gridcoldelta));
static_assert(offsetof(ApiChunkHeader, grid_nenbw) == offsetof(QVChunkHeader, nenbw));
// The spectrum record carries the wave's header from its sample count on, unchanged.
static_assert(offsetof(CoreSpectrumWaveHeader, samplecount) == 8 && sizeof(CoreSpectrumWaveHeader) == 88);

constexpr uint64_t kSmallestBlock = 1024;
constexpr uint64_t kMaxRecords = 0xFFFFFFFFull;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Value types of the waves that only module results carry.
constexpr uint32_t kSweeperWaveType = 64;
constexpr uint32_t kSpectrumWaveType = 65;
constexpr uint32_t kAdvisorWaveType = 66;

// Sizes come from module data; a product that wrapped would allocate too little.
uint64_t checkedProduct(uint64_t a, uint64_t b) {
  if (b != 0 && a > std::numeric_limits<uint64_t>::max() / b) throw std::bad_alloc();
  return a * b;
}

uint64_t checkedSum(uint64_t a, uint64_t b) {
  if (a > std::numeric_limits<uint64_t>::max() - b) throw std::bad_alloc();
  return a + b;
}

/// Writes records into the value area one field after the other; the area need not be aligned.
class ValueWriter {
 public:
  explicit ValueWriter(uint8_t* at) : at_(at) {}
  template <typename T>
  void put(const T& value) {
    std::memcpy(at_, &value, sizeof(T));
    at_ += sizeof(T);
  }
  void bytes(const void* data, size_t count) {
    if (count != 0) std::memcpy(at_, data, count);
    at_ += count;
  }
  void zeros(size_t count) {
    std::memset(at_, 0, count);
    at_ += count;
  }

 private:
  uint8_t* at_;
};

struct PointField {
  const char* name;
  bool integer;
};

/// The fields of one sweep point by sample format; none for a format above 4.
const std::vector<PointField>& sweepPointFields(uint8_t format) {
  static const std::vector<PointField> plain{{"grid", false},  {"bandwidth", false}, {"count", true},
                                             {"value", false}, {"stddev", false},    {"pwr", false}};
  static const std::vector<std::string> demodNames = [] {
    std::vector<std::string> names;
    for (const char* quantity : {"x", "y", "r", "phase", "frequency", "auxin0", "auxin1"}) {
      for (const char* suffix : {"", "stddev", "pwr"}) names.push_back(std::string(quantity) + suffix);
    }
    return names;
  }();
  static const std::vector<std::string> impedanceNames = [] {
    std::vector<std::string> names;
    for (const char* quantity : {"realz", "imagz", "absz", "phasez", "frequency", "param0", "param1", "drive", "bias"}) {
      for (const char* suffix : {"", "stddev", "pwr"}) names.push_back(std::string(quantity) + suffix);
    }
    return names;
  }();
  static const auto settled = [](const std::vector<std::string>& measured, bool flags) {
    std::vector<PointField> fields{{"grid", false},         {"bandwidth", false},     {"count", true},
                                   {"tc", false},           {"tcmeas", false},        {"settling", false},
                                   {"settimestamp", true},  {"nexttimestamp", true}};
    for (const std::string& name : measured) fields.push_back({name.c_str(), false});
    if (flags) fields.push_back({"flags", true});
    return fields;
  };
  static const std::vector<PointField> demod = settled(demodNames, false);
  static const std::vector<PointField> impedance = settled(impedanceNames, true);
  static const std::vector<PointField> none;
  switch (format) {
    case 0: return plain;
    case 1: return demod;
    case 2: return impedance;
    default: return none;
  }
}

class ModuleEventWriter final : public CoreNodeVisitor {
 public:
  ModuleEventWriter(const std::string& path, bool timestamped, int64_t chunkIndex, QVModuleEvent*& event,
                    PointerRepository& repository)
      : path_(path), timestamped_(timestamped), chunkIndex_(chunkIndex), event_(event), repository_(repository) {}

  void visit(QvNodeNone&) override { begin(0, nullptr, 0, 0); }
  void visit(qvData<uint64_t>&) override { begin(0, nullptr, 0, 0); }

  void visit(qvData<CoreString>& node) override {
    const auto& chunk = selectSingle(node);
    const CoreString& sample = chunk.samples.front();
    text(chunk.header, sample.timestamp, sample.value, false);
  }

  void visit(qvData<std::string>& node) override {
    const auto& chunk = selectSingle(node);
    text(chunk.header, chunk.continuousTime.last_timestamp, chunk.samples.front(), true);
  }

  void visit(qvData<CoreInteger>& node) override {
    if (timestamped_) {
      records<QVIntegerData>(node, QV_VALUE_TYPE_INTEGER_DATA_TS, [](const CoreInteger& s) { return s.record(); });
    } else {
      records<int64_t>(node, QV_VALUE_TYPE_INTEGER, [](const CoreInteger& s) { return s.value; });
    }
  }

  void visit(qvData<CoreDouble>& node) override {
    if (timestamped_) {
      records<QVDoubleData>(node, QV_VALUE_TYPE_DOUBLE_DATA_TS, [](const CoreDouble& s) { return s.record(); });
    } else {
      records<double>(node, QV_VALUE_TYPE_DOUBLE, [](const CoreDouble& s) { return s.value; });
    }
  }

  void visit(qvData<CoreDemodSample>& node) override { records<QVDemodSample>(node, QV_VALUE_TYPE_DEMOD_SAMPLE); }
  void visit(qvData<CoreAuxInSample>& node) override { records<QVAuxInSample>(node, QV_VALUE_TYPE_AUXIN_SAMPLE); }
  void visit(qvData<CoreDioSample>& node) override { records<QVDioSample>(node, QV_VALUE_TYPE_DIO_SAMPLE); }
  void visit(qvData<CoreComplex>& node) override { records<QVComplexData>(node, QV_VALUE_TYPE_COMPLEX_DATA); }

  void visit(qvData<CoreTreeChange>& node) override {
    if (timestamped_) {
      records<QVTreeChangeData>(node, QV_VALUE_TYPE_TREE_CHANGE_DATA);
    } else {
      records<QVTreeChangeDataOld>(node, QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD,
                                   [](const CoreTreeChange& s) { return s.untimedRecord(); });
    }
  }

  void visit(qvData<CoreAsyncReply>& node) override { records<QVAsyncReply>(node, QV_VALUE_TYPE_ASYNC_REPLY); }
  void visit(qvData<CoreImpedanceSample>& node) override {
    records<QVImpedanceSample>(node, QV_VALUE_TYPE_IMPEDANCE_SAMPLE);
  }
  void visit(qvData<CoreCounterSample>& node) override { records<QVCounterSample>(node, QV_VALUE_TYPE_CNT_SAMPLE); }
  void visit(qvData<CoreTriggerSample>& node) override { records<QVTriggerSample>(node, QV_VALUE_TYPE_TRIG_SAMPLE); }


  void visit(qvData<CorePwaWave>& node) override {
    const auto& chunk = selectSingle(node);
    const CorePwaWave& wave = chunk.samples.front();
    const uint64_t bins = checkedCount(wave.bins.size());
    ValueWriter out = begin(48 + 32 * bins, chunk.header, QV_VALUE_TYPE_PWA_WAVE, 1);
    auto header = detail::zeroedRecord<QVPwaWaveHeader>();
    header.timestamp = wave.timestamp;
    header.sampleCount = wave.samplecount;
    header.inputSelect = wave.inputselect;
    header.oscSelect = wave.oscselect;
    header.harmonic = wave.harmonic;
    header.binCount = static_cast<uint32_t>(bins);
    header.frequency = wave.frequency;
    header.type = wave.type;
    header.mode = wave.mode;
    header.overflow = wave.overflow;
    header.commensurable = wave.commensurable;
    out.put(header);
    for (const CorePwaBin& bin : wave.bins) {
      out.put(QVPwaBin{bin.binphase, bin.x, bin.y, bin.countbin, 0});
    }
  }

  void visit(qvData<CoreScopeWave>& node) override {
    const auto& chunk = selectSingle(node);
    const CoreScopeWave& wave = chunk.samples.front();
    // Refused before the record is touched, so a failed call leaves the caller's record as it was.
    if (wave.sampleformat >= 7 || wave.sampleformat == 3) QV_THROW(ApiCommandException());
    const std::span<const uint8_t> samples = scopeSamples(wave);
    const auto channels = static_cast<uint64_t>(
        std::count_if(wave.channelenable.begin(), wave.channelenable.end(), [](uint8_t on) { return on != 0; }));
    // The room the header promises, or more when the wave holds more samples than its header says:
    // the copy never runs past the block.
    const uint64_t room = std::max<uint64_t>(checkedProduct(4 * channels, wave.totalsamples), samples.size());
    ValueWriter out = begin(checkedSum(sizeof(QVScopeWaveExHeader), room), chunk.header,
                            QV_VALUE_TYPE_SCOPE_WAVE_EX, 1);
    out.put(scopeHeader(wave));
    out.bytes(samples.data(), samples.size());
    out.zeros(room - samples.size());
  }

  void visit(qvData<CoreSweeperWave>& node) override {
    const auto& chunk = selectSingle(node);
    const CoreSweeperWave& wave = chunk.samples.front();
    const CoreSweeperWaveHeader& header = wave.getHeader();
    if (header.sampleformat == 3 || header.sampleformat == 4) {
      QV_THROW(QVAPIException("Unsupported conversion of FENVIK demodulator data."));
    }
    const std::vector<PointField>& fields = sweepPointFields(header.sampleformat);
    const uint64_t points = header.samplecount;
    std::vector<const std::vector<double>*> doubles;
    std::vector<const std::vector<uint64_t>*> integers;
    for (const PointField& field : fields) {
      doubles.push_back(find(wave.getSignals(), field.name));
      integers.push_back(find(wave.getIntegerSignals(), field.name));
    }
    ValueWriter out = begin(checkedSum(32, checkedProduct(8 * fields.size(), points)), chunk.header,
                            kSweeperWaveType, 1);
    out.put(wave.timestamp());
    out.put(header.samplecount);
    out.put(header.flags);
    out.put(header.sampleformat);
    out.put(header.sweepmode);
    out.put(header.bandwidthmode);
    out.bytes(header.reserved, sizeof(header.reserved));
    for (uint64_t point = 0; point < points; ++point) {
      for (size_t f = 0; f < fields.size(); ++f) {
        if (!fields[f].integer) {
          out.put(at(doubles[f], point, kNaN));
        } else if (std::strcmp(fields[f].name, "flags") == 0) {
          out.put(static_cast<uint32_t>(at(integers[f], point, uint64_t{0})));
          out.zeros(4);
        } else {
          out.put(at(integers[f], point, uint64_t{0}));
        }
      }
    }
  }

  void visit(qvData<CoreSpectrumWave>& node) override {
    const auto& chunk = selectSingle(node);
    const CoreSpectrumWave& wave = chunk.samples.front();
    const CoreSpectrumWaveHeader& header = wave.getHeader();
    static const char* const kSignals[] = {"grid", "filter", "x", "y", "r"};
    waveRecord(chunk.header, kSpectrumWaveType, wave.timestamp(), header.samplecount,
               reinterpret_cast<const uint8_t*>(&header) + 8, 80, wave.getSignals(), kSignals);
  }

  void visit(qvData<CoreAdvisorWave>& node) override {
    const auto& chunk = selectSingle(node);
    const CoreAdvisorWave& wave = chunk.samples.front();
    const CoreAdvisorWaveHeader& header = wave.getHeader();
    uint8_t head[24] = {};
    std::memcpy(head, &header.samplecount, 8);
    head[8] = header.flags;
    head[9] = header.sampleformat;
    static const char* const kSignals[] = {"grid", "x", "y"};
    waveRecord(chunk.header, kAdvisorWaveType, wave.timestamp(), header.samplecount, head, sizeof(head),
               wave.getSignals(), kSignals);
  }

 private:
  using Signals = std::map<std::string, std::vector<double>>;

  template <typename Map>
  static const typename Map::mapped_type* find(const Map& signals, const char* name) {
    const auto it = signals.find(name);
    return it == signals.end() ? nullptr : &it->second;
  }

  // A signal shorter than the wave's point count yields the empty value for the missing points
  // instead of a read past its end.
  template <typename T>
  static T at(const std::vector<T>* signal, uint64_t index, T missing) {
    return signal != nullptr && index < signal->size() ? (*signal)[index] : missing;
  }

  template <size_t N>
  void waveRecord(const std::shared_ptr<ChunkHeader>& chunkHeader, uint32_t type, uint64_t timestamp,
                  uint64_t points, const uint8_t* head, size_t headSize, const Signals& signals,
                  const char* const (&names)[N]) {
    ValueWriter out = begin(checkedSum(8 + headSize, checkedProduct(8 * N, points)), chunkHeader, type, 1);
    out.put(timestamp);
    out.bytes(head, headSize);
    const std::vector<double>* columns[N];
    for (size_t i = 0; i < N; ++i) columns[i] = find(signals, names[i]);
    for (uint64_t point = 0; point < points; ++point) {
      for (const std::vector<double>* column : columns) out.put(at(column, point, kNaN));
    }
  }

  static std::span<const uint8_t> scopeSamples(const CoreScopeWave& wave) {
    const auto bytesOf = [](const auto& owned, const auto& view) {
      const auto samples = owned.empty() ? std::span(view.data(), view.size()) : std::span(owned.data(), owned.size());
      return std::as_bytes(samples);
    };
    std::span<const std::byte> bytes;
    switch (wave.sampleFormat()) {
      case kScopeFormatInt16: bytes = bytesOf(wave.int16Samples, wave.int16View); break;
      case kScopeFormatInt32: bytes = bytesOf(wave.int32Samples, wave.int32View); break;
      default: bytes = bytesOf(wave.floatSamples, wave.floatView); break;
    }
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  }

  static QVScopeWaveExHeader scopeHeader(const CoreScopeWave& wave) {
    auto h = detail::zeroedRecord<QVScopeWaveExHeader>();
    QVScopeWaveHeader& b = h.base;
    b.timestamp = wave.timestamp;
    b.triggerTimestamp = wave.triggertimestamp;
    b.dt = wave.dt;
    std::copy(wave.channelenable.begin(), wave.channelenable.end(), b.channelEnable);
    std::copy(wave.channelinput.begin(), wave.channelinput.end(), b.channelInput);
    b.triggerEnable = wave.triggerenable;
    b.triggerInput = wave.triggerinput;
    std::copy(wave.channelbwlimit.begin(), wave.channelbwlimit.end(), b.channelBWLimit);
    std::copy(wave.channelmath.begin(), wave.channelmath.end(), b.channelMath);
    std::copy(wave.channelscaling.begin(), wave.channelscaling.end(), b.channelScaling);
    b.sequenceNumber = wave.sequencenumber;
    b.segmentNumber = wave.segmentnumber;
    b.blockNumber = wave.blocknumber;
    b.totalSamples = wave.totalsamples;
    b.dataTransferMode = wave.datatransfermode;
    b.blockMarker = wave.blockmarker;
    b.flags = wave.flags;
    b.sampleFormat = wave.sampleformat;
    b.sampleCount = wave.samplecount;
    std::copy(wave.channeloffset.begin(), wave.channeloffset.end(), h.channelOffset);
    h.totalSegments = wave.totalsegments;
    return h;
  }

  static uint64_t checkedCount(size_t count) {
    if (count > kMaxRecords) QV_THROW(ApiCommandException());
    return count;
  }

  template <typename T>
  const qvDataChunk<T>& select(qvData<T>& node) const {
    const auto& chunks = node.chunkList();
    if (chunks.empty()) QV_THROW(ApiCommandException());
    if (chunkIndex_ < 0 || static_cast<uint64_t>(chunkIndex_) >= chunks.size()) {
      QV_THROW(QVAPIException("Chunk index " + std::to_string(chunkIndex_) + " is outside the " +
                                  std::to_string(chunks.size()) + " chunks of the node.",
                              QV_ERROR_INVALID_ARGUMENT));
    }
    return **std::next(chunks.begin(), chunkIndex_);
  }

  template <typename T>
  const qvDataChunk<T>& selectSingle(qvData<T>& node) const {
    const auto& chunk = select(node);
    if (chunk.samples.size() != 1) QV_THROW(ApiCommandException());
    return chunk;
  }

  template <typename Record, typename T>
  void records(qvData<T>& node, uint32_t type) {
    records<Record>(node, type, [](const T& s) { return s.record(); });
  }

  template <typename Record, typename T, typename Make>
  void records(qvData<T>& node, uint32_t type, Make make) {
    const auto& chunk = select(node);
    const uint64_t count = checkedCount(chunk.samples.size());
    ValueWriter out = begin(count * sizeof(Record), chunk.header, type, count);
    for (const T& sample : chunk.samples) out.put(make(sample));
  }

  void text(const std::shared_ptr<ChunkHeader>& header, uint64_t timestamp, const std::string& value,
            bool endsAtZero) {
    const uint64_t length = checkedCount(value.size());
    ValueWriter out = begin(length + (timestamped_ ? 16 : 4), header,
                            timestamped_ ? QV_VALUE_TYPE_BYTE_ARRAY_TS : QV_VALUE_TYPE_BYTE_ARRAY, 1);
    if (timestamped_) out.put(timestamp);
    out.put(static_cast<uint32_t>(length));
    const size_t copied = endsAtZero ? ::strnlen(value.data(), value.size()) : value.size();
    out.bytes(value.data(), copied);
    out.zeros(value.size() - copied);
  }

  /// Makes the caller's record ready for `dataBytes` of values and returns the writer at its value area.
  ValueWriter begin(uint64_t dataBytes, const std::shared_ptr<ChunkHeader>& header, uint32_t type, uint64_t count) {
    const uint64_t blockSize = moduleEventBlockSize(dataBytes);
    void* block = event_;
    if (block == nullptr) {
      block = repository_.allocate(blockSize);
    } else if (!repository_.contains(block)) {
      throw std::bad_alloc();
    } else if (repository_.allocatedSize(block) < blockSize) {
      block = repository_.reallocate(block, blockSize);
    }
    auto* bytes = static_cast<uint8_t*>(block);
    auto* record = static_cast<QVModuleEvent*>(block);
    event_ = record;
    // The size and the header address come from the repository, not from the block, which the
    // program may have written to.
    record->allocatedSize = repository_.allocatedSize(block);
    record->header = reinterpret_cast<QVChunkHeader*>(bytes + QV_MODULE_EVENT_HEADER_OFFSET);
    record->value.valueType = type;
    record->value.count = static_cast<uint32_t>(count);
    std::memset(record->value.path, 0, sizeof(record->value.path));
    std::memcpy(record->value.path, path_.data(), std::min(path_.size(), sizeof(record->value.path) - 1));
    record->value.value = bytes + QV_MODULE_EVENT_VALUE_OFFSET;
    ApiChunkHeader chunkHeader;
    clearApiChunkHeader(chunkHeader);
    toApiChunkHeader(chunkHeader, header);
    std::memcpy(record->header, &chunkHeader, sizeof(chunkHeader));
    return ValueWriter(bytes + QV_MODULE_EVENT_VALUE_OFFSET);
  }

  const std::string& path_;
  const bool timestamped_;
  const int64_t chunkIndex_;
  QVModuleEvent*& event_;
  PointerRepository& repository_;
};

}  // namespace

uint64_t moduleEventBlockSize(uint64_t dataBytes) {
  const uint64_t size = checkedSum(QV_MODULE_EVENT_VALUE_OFFSET, dataBytes);
  if (size > (uint64_t{1} << 63)) throw std::bad_alloc();
  return std::max(kSmallestBlock, std::bit_ceil(size));
}

void convertChunk(const std::string& path, QvNode& node, int64_t chunkIndex, QVModuleEvent*& event,
                  PointerRepository& repository) {
  ModuleEventWriter writer(path, node.timestamped(), chunkIndex, event, repository);
  node.accept(writer);
}

}  // namespace quvane::detail::capi
