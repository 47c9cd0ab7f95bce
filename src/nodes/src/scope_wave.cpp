#include "quvane/nodes/scope_wave.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/time.hpp"

namespace quvane {

// Vectors of waves grow by moving them, never by copying their samples.
static_assert(std::is_nothrow_move_constructible_v<CoreScopeWave>);

namespace {

/// Copies `words` samples of type T out of `bytes` into `out`, or lets `view` point at them.
template <typename T, typename Vector>
void placeSamples(std::span<const uint8_t> bytes, size_t words, bool copy, Vector& out,
                  std::span<const T>& view) {
  // Callers keep words * sizeof(T) within `bytes`.
  const auto address = reinterpret_cast<uintptr_t>(bytes.data());
  if (address % alignof(T) == 0) {
    const auto* first = reinterpret_cast<const T*>(bytes.data());
    if (copy) {
      out.assign(first, first + words);
    } else {
      view = std::span<const T>(first, words);
    }
    return;
  }
  // A misaligned record cannot be read in place; it is copied byte by byte instead.
  out.resize(words);
  if (words != 0) {
    std::memcpy(out.data(), bytes.data(), words * sizeof(T));
  }
}

}  // namespace

double scopeSampleScale(uint8_t format) noexcept {
  switch (format & 0x03) {
    case kScopeFormatInt32: return 1.0 / 2147483648.0;
    case kScopeFormatFloat: return 1.0;
    default: return 1.0 / 32768.0;
  }
}

void CoreScopeWave::requireReadableSampleFormat() const {
  if (sampleFormat() == 3) {
    QV_THROW(QVAPIException("Not supported scope sample format 3"));
  }
  if (sampleformat > (kScopeFormatFloat | kScopeInterleaved)) {
    QV_THROW(QVAPIException("Not supported scope sample format " + std::to_string(sampleformat)));
  }
}

CoreScopeWave::CoreScopeWave(const ScopeWaveRecord<QVScopeWaveOldHeader>& record, bool copy) {
  const QVScopeWaveOldHeader& header = record.header;
  dt = header.dt;
  channelCount = 1;
  channelenable = {1, 0, 0, 0};
  channelinput[0] = static_cast<uint8_t>(header.channelInput & 0xFF);
  triggerinput = static_cast<uint8_t>(header.triggerInput & 0xFF);
  channelbwlimit[0] = static_cast<uint8_t>(header.bandwidthLimit & 0xFF);
  channeloffset[0] = 0.0;
  blockmarker = 1;
  flags = header.bandwidthLimit == 0xFFFF ? 1 : 0;
  sampleformat = kScopeFormatInt16;
  timeBase = 0.0;

  uint32_t n = header.sampleCount;
  if (n > kMaxOldScopeSamples) {
    QV_LOG(error) << "Bad sample count " << n << " in scope event (v1), truncating to the max event size.";
    n = kMaxOldScopeSamples;
  }
  // The record may come with fewer bytes than a whole event holds.
  n = static_cast<uint32_t>(std::min<size_t>(n, record.sampleBytes.size() / sizeof(int16_t)));
  placeSamples<int16_t>(record.sampleBytes, n, copy, int16Samples, int16View);
  totalsamples = n;
  samplecount = n;
}

CoreScopeWave::CoreScopeWave(const ScopeWaveRecord<QVScopeWaveHeader>& record, bool copy, double timeBase) {
  takeScopeHeader(record.header, timeBase);
  channeloffset = {0.0, 0.0, 0.0, 0.0};
  totalsegments = 0;
  takeSamples(record.sampleBytes, uint64_t{channelCount} * samplecount, sizeof(QVScopeWaveHeader), copy);
}

CoreScopeWave::CoreScopeWave(const ScopeWaveRecord<QVScopeWaveExHeader>& record, bool copy, double timeBase) {
  takeScopeHeader(record.header.base, timeBase);
  std::copy(std::begin(record.header.channelOffset), std::end(record.header.channelOffset),
            channeloffset.begin());
  totalsegments = record.header.totalSegments;
  takeSamples(record.sampleBytes, uint64_t{channelCount} * samplecount, sizeof(QVScopeWaveExHeader), copy);
}

template <typename Header>
void CoreScopeWave::takeScopeHeader(const Header& header, double base) {
  timestamp = header.timestamp;
  triggertimestamp = header.triggerTimestamp;
  dt = header.dt;
  std::copy(std::begin(header.channelEnable), std::end(header.channelEnable), channelenable.begin());
  std::copy(std::begin(header.channelInput), std::end(header.channelInput), channelinput.begin());
  triggerenable = header.triggerEnable;
  triggerinput = header.triggerInput;
  std::copy(std::begin(header.channelBWLimit), std::end(header.channelBWLimit), channelbwlimit.begin());
  std::copy(std::begin(header.channelMath), std::end(header.channelMath), channelmath.begin());
  std::copy(std::begin(header.channelScaling), std::end(header.channelScaling), channelscaling.begin());
  sequencenumber = header.sequenceNumber;
  segmentnumber = header.segmentNumber;
  blocknumber = header.blockNumber;
  totalsamples = header.totalSamples;
  datatransfermode = header.dataTransferMode;
  blockmarker = header.blockMarker;
  flags = header.flags;
  sampleformat = header.sampleFormat;
  samplecount = header.sampleCount;
  centerFrequency = detail::kNaN;
  timeBase = base;
  startTimestamp = timestamp - uint64_t{samplecount} * static_cast<uint64_t>(timestampDelta());
  channelCount = enabledChannelCount(4);
  if (channelCount == 0 && samplecount != 0) {
    channelCount = 1;
  }
}

void CoreScopeWave::takeSamples(std::span<const uint8_t> bytes, uint64_t words, size_t headerSize,
                                bool copy) {
  const uint8_t format = sampleFormat();
  size_t wordSize = format == kScopeFormatInt16 ? sizeof(int16_t) : sizeof(int32_t);
  if (format == 3) {
    QV_LOG(error) << "Unknown sample format " << unsigned{sampleformat} << ", assuming Int16 = 0.";
    wordSize = sizeof(int16_t);
  }
  // What an event can carry after this header; a record handed over with fewer bytes caps lower.
  const uint64_t maxWords =
      std::min<uint64_t>((QV_EVENT_DATA_SIZE - headerSize) / wordSize, bytes.size() / wordSize);
  if (words > maxWords) {
    QV_LOG(warning) << "Bad sample count " << words << " in scope event, truncating to the max event size.";
    words = maxWords;
  }
  const auto count = static_cast<size_t>(words);
  switch (format) {
    case kScopeFormatInt16: placeSamples<int16_t>(bytes, count, copy, int16Samples, int16View); break;
    case kScopeFormatInt32: placeSamples<int32_t>(bytes, count, copy, int32Samples, int32View); break;
    case kScopeFormatFloat: placeSamples<float>(bytes, count, copy, floatSamples, floatView); break;
    default:
      QV_LOG(error) << "Unknown sampleFormat " << unsigned{sampleformat} << ", data was not processed.";
      break;
  }
}

void CoreScopeWave::copyHeaderFrom(const CoreScopeWave& other) {
  timestamp = other.timestamp;
  startTimestamp = other.startTimestamp;
  triggertimestamp = other.triggertimestamp;
  dt = other.dt;
  channelCount = other.channelCount;
  channelenable = other.channelenable;
  channelinput = other.channelinput;
  triggerenable = other.triggerenable;
  triggerinput = other.triggerinput;
  channelbwlimit = other.channelbwlimit;
  channelmath = other.channelmath;
  channelscaling = other.channelscaling;
  channeloffset = other.channeloffset;
  sequencenumber = other.sequencenumber;
  segmentnumber = other.segmentnumber;
  totalsegments = other.totalsegments;
  blocknumber = other.blocknumber;
  totalsamples = other.totalsamples;
  datatransfermode = other.datatransfermode;
  blockmarker = other.blockmarker;
  flags = other.flags;
  sampleformat = other.sampleformat;
  samplecount = other.samplecount;
  centerFrequency = other.centerFrequency;
  timeBase = other.timeBase;
  int16Samples.clear();
  int32Samples.clear();
  floatSamples.clear();
  int16View = {};
  int32View = {};
  floatView = {};
}

int64_t CoreScopeWave::timestampDelta() const noexcept { return toInt64(dt / timeBase); }

uint32_t CoreScopeWave::enabledChannelCount(size_t n) const noexcept {
  const size_t channels = std::min(n, channelenable.size());
  return static_cast<uint32_t>(std::count_if(channelenable.begin(),
                                             channelenable.begin() + static_cast<ptrdiff_t>(channels),
                                             [](uint8_t enabled) { return enabled != 0; }));
}

const float* CoreScopeWave::floatDataEnd(size_t n) const noexcept {
  const uint64_t offset = sampleCount() * enabledChannelCount(n);
  // A truncated wave holds fewer samples than its header announces: never point past them.
  return floatSamples.data() + static_cast<size_t>(std::min<uint64_t>(offset, floatSamples.size()));
}

size_t CoreScopeWave::sizeInBytes() const noexcept {
  return sizeof(CoreScopeWave) + int16Samples.capacity() * sizeof(int16_t) +
         int32Samples.capacity() * sizeof(int32_t) + floatSamples.capacity() * sizeof(float);
}

}  // namespace quvane
