#pragma once

// Events written byte by byte from the documented record layouts (little-endian, offsets in
// bytes), independent of the record structs of the library.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quvane/nodes/qv_event.h"

namespace quvane::test {

/// A zeroed event on the heap (it is 4 MiB) with a type, a path and a count.
class EventBuilder {
 public:
  EventBuilder(uint32_t type, const std::string& path, uint32_t count = 0)
      : event_(std::make_unique<QVEvent>()) {
    std::memset(event_.get(), 0, sizeof(QVEvent));
    event_->valueType = type;
    event_->count = count;
    std::memcpy(event_->path, path.data(), std::min(path.size(), sizeof(event_->path) - 1));
    event_->value = event_->data;
  }

  template <typename V>
  EventBuilder& put(size_t offset, V value) {
    std::memcpy(event_->data + offset, &value, sizeof(V));
    return *this;
  }
  EventBuilder& putBytes(size_t offset, const std::string& bytes) {
    std::memcpy(event_->data + offset, bytes.data(), bytes.size());
    return *this;
  }
  EventBuilder& count(uint32_t n) {
    event_->count = n;
    return *this;
  }

  QVEvent& event() { return *event_; }
  operator const QVEvent&() const { return *event_; }

 private:
  std::unique_ptr<QVEvent> event_;
};

/// Type 2 (plain integers) or 33 (timestamp, value pairs of 16 bytes).
inline EventBuilder integerEvent(const std::string& path, const std::vector<int64_t>& values) {
  EventBuilder b(QV_VALUE_TYPE_INTEGER, path, static_cast<uint32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    b.put<int64_t>(8 * i, values[i]);
  }
  return b;
}
inline EventBuilder timedIntegerEvent(const std::string& path,
                                      const std::vector<std::pair<uint64_t, int64_t>>& samples,
                                      uint32_t type = QV_VALUE_TYPE_INTEGER_DATA_TS) {
  EventBuilder b(type, path, static_cast<uint32_t>(samples.size()));
  for (size_t i = 0; i < samples.size(); ++i) {
    b.put<uint64_t>(16 * i, samples[i].first).put<int64_t>(16 * i + 8, samples[i].second);
  }
  return b;
}

struct ComplexRecord {
  uint64_t timestamp;
  double real;
  double imag;
};
/// 24-byte complex records.
inline EventBuilder complexEvent(const std::string& path, const std::vector<ComplexRecord>& records,
                                 uint32_t type = QV_VALUE_TYPE_COMPLEX_DATA) {
  EventBuilder b(type, path, static_cast<uint32_t>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    b.put<uint64_t>(24 * i, records[i].timestamp).put<double>(24 * i + 8, records[i].real);
    b.put<double>(24 * i + 16, records[i].imag);
  }
  return b;
}

struct DemodRecord {
  uint64_t timestamp;
  double x = 0, y = 0, frequency = 0, phase = 0;
  uint32_t dio = 0, trigger = 0;
  double auxin0 = 0, auxin1 = 0;
};
/// 64-byte demodulator records.
inline EventBuilder demodEvent(const std::string& path, const std::vector<DemodRecord>& records) {
  EventBuilder b(QV_VALUE_TYPE_DEMOD_SAMPLE, path, static_cast<uint32_t>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t o = 64 * i;
    const DemodRecord& r = records[i];
    b.put<uint64_t>(o, r.timestamp).put<double>(o + 8, r.x).put<double>(o + 16, r.y);
    b.put<double>(o + 24, r.frequency).put<double>(o + 32, r.phase).put<uint32_t>(o + 40, r.dio);
    b.put<uint32_t>(o + 44, r.trigger).put<double>(o + 48, r.auxin0).put<double>(o + 56, r.auxin1);
  }
  return b;
}

struct AuxInRecord {
  uint64_t timestamp;
  double ch0, ch1;
};
/// 24-byte auxiliary-input records.
inline EventBuilder auxInEvent(const std::string& path, const std::vector<AuxInRecord>& records) {
  EventBuilder b(QV_VALUE_TYPE_AUXIN_SAMPLE, path, static_cast<uint32_t>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    b.put<uint64_t>(24 * i, records[i].timestamp).put<double>(24 * i + 8, records[i].ch0);
    b.put<double>(24 * i + 16, records[i].ch1);
  }
  return b;
}

struct DioRecord {
  uint64_t timestamp;
  uint32_t bits;
  uint32_t reserved = 0;
};
/// 16-byte DIO records.
inline EventBuilder dioEvent(const std::string& path, const std::vector<DioRecord>& records,
                             uint32_t type = QV_VALUE_TYPE_DIO_SAMPLE) {
  EventBuilder b(type, path, static_cast<uint32_t>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    b.put<uint64_t>(16 * i, records[i].timestamp).put<uint32_t>(16 * i + 8, records[i].bits);
    b.put<uint32_t>(16 * i + 12, records[i].reserved);
  }
  return b;
}

struct TreeChangeEntry {
  uint64_t timestamp;
  uint32_t action;
  std::string name;  // at most 31 characters, NUL-terminated in its 32-byte field
};
/// Type 16: 36-byte records (action, name field); type 48: 48-byte records (timestamp, action, name).
inline EventBuilder treeChangeEvent(const std::string& path, const std::vector<TreeChangeEntry>& records,
                                    bool timed) {
  EventBuilder b(timed ? QV_VALUE_TYPE_TREE_CHANGE_DATA : QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD, path,
                 static_cast<uint32_t>(records.size()));
  const size_t size = timed ? 48 : 36;
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t o = size * i;
    if (timed) {
      b.put<uint64_t>(o, records[i].timestamp).put<uint32_t>(o + 8, records[i].action);
      b.putBytes(o + 12, records[i].name);
    } else {
      b.put<uint32_t>(o, records[i].action).putBytes(o + 4, records[i].name);
    }
  }
  return b;
}

/// Type 7: length, bytes from offset 4. Type 38: timestamp, length, bytes from offset 12.
inline EventBuilder byteArrayEvent(const std::string& path, const std::string& bytes, uint32_t count = 1) {
  EventBuilder b(QV_VALUE_TYPE_BYTE_ARRAY, path, count);
  b.put<uint32_t>(0, static_cast<uint32_t>(bytes.size())).putBytes(4, bytes);
  return b;
}
inline EventBuilder timedByteArrayEvent(const std::string& path, uint64_t timestamp, const std::string& bytes,
                                        uint32_t count = 1) {
  EventBuilder b(QV_VALUE_TYPE_BYTE_ARRAY_TS, path, count);
  b.put<uint64_t>(0, timestamp).put<uint32_t>(8, static_cast<uint32_t>(bytes.size())).putBytes(12, bytes);
  return b;
}

struct ReplyRecord {
  uint64_t timestamp;
  uint64_t sampleTimestamp;
  uint16_t command;
  uint16_t resultCode;
  uint32_t tag;
};
/// Type 50: 24-byte reply records.
inline EventBuilder replyEvent(const std::string& path, const std::vector<ReplyRecord>& records) {
  EventBuilder b(QV_VALUE_TYPE_ASYNC_REPLY, path, static_cast<uint32_t>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t o = 24 * i;
    b.put<uint64_t>(o, records[i].timestamp).put<uint64_t>(o + 8, records[i].sampleTimestamp);
    b.put<uint16_t>(o + 16, records[i].command).put<uint16_t>(o + 18, records[i].resultCode);
    b.put<uint32_t>(o + 20, records[i].tag);
  }
  return b;
}

struct PwaBinRecord {
  double binphase, x, y;
  uint32_t countbin;
};
struct PwaRecord {
  uint64_t timestamp = 0;
  uint64_t samplecount = 0;
  uint32_t inputselect = 0, oscselect = 0, harmonic = 0;
  double frequency = 0;
  uint8_t type = 0, mode = 0, overflow = 0, commensurable = 0;
  std::vector<PwaBinRecord> bins;
};
/// Writes a PWA record at `offset`; the bin count is the number of bins unless given.
inline void putPwaRecord(EventBuilder& b, size_t offset, const PwaRecord& r, int64_t binCount = -1) {
  b.put<uint64_t>(offset, r.timestamp).put<uint64_t>(offset + 8, r.samplecount);
  b.put<uint32_t>(offset + 16, r.inputselect).put<uint32_t>(offset + 20, r.oscselect);
  b.put<uint32_t>(offset + 24, r.harmonic);
  b.put<uint32_t>(offset + 28,
                  binCount < 0 ? static_cast<uint32_t>(r.bins.size()) : static_cast<uint32_t>(binCount));
  b.put<double>(offset + 32, r.frequency).put<uint8_t>(offset + 40, r.type).put<uint8_t>(offset + 41, r.mode);
  b.put<uint8_t>(offset + 42, r.overflow).put<uint8_t>(offset + 43, r.commensurable);
  for (size_t i = 0; i < r.bins.size(); ++i) {
    const size_t o = offset + 48 + 32 * i;
    b.put<double>(o, r.bins[i].binphase).put<double>(o + 8, r.bins[i].x).put<double>(o + 16, r.bins[i].y);
    b.put<uint32_t>(o + 24, r.bins[i].countbin);
  }
}
inline EventBuilder pwaEvent(const std::string& path, const PwaRecord& r, uint32_t count = 1) {
  EventBuilder b(QV_VALUE_TYPE_PWA_WAVE, path, count);
  putPwaRecord(b, 0, r);
  return b;
}

/// The scope record of type 35 or 36 up to its sample count (offsets 0 to 87).
struct ScopeRecord {
  uint64_t timestamp = 0;
  uint64_t triggertimestamp = 0;
  double dt = 0;
  uint8_t channelenable[4] = {0, 0, 0, 0};
  uint8_t channelinput[4] = {0, 0, 0, 0};
  uint8_t triggerenable = 0, triggerinput = 0;
  uint8_t channelbwlimit[4] = {0, 0, 0, 0};
  uint8_t channelmath[4] = {0, 0, 0, 0};
  float channelscaling[4] = {0, 0, 0, 0};
  uint32_t sequencenumber = 0, segmentnumber = 0, blocknumber = 0;
  uint64_t totalsamples = 0;
  uint8_t datatransfermode = 0, blockmarker = 0, flags = 0, sampleformat = 0;
  uint32_t samplecount = 0;
  // Type 36 only.
  double channeloffset[4] = {0, 0, 0, 0};
  uint32_t totalsegments = 0;
};
inline constexpr size_t kScopeSamplesOffset35 = 88;
inline constexpr size_t kScopeSamplesOffset36 = 376;

inline EventBuilder scopeEvent(const std::string& path, const ScopeRecord& r,
                               uint32_t type = QV_VALUE_TYPE_SCOPE_WAVE, uint32_t count = 1) {
  EventBuilder b(type, path, count);
  b.put<uint64_t>(0, r.timestamp).put<uint64_t>(8, r.triggertimestamp).put<double>(16, r.dt);
  for (size_t c = 0; c < 4; ++c) {
    b.put<uint8_t>(24 + c, r.channelenable[c]).put<uint8_t>(28 + c, r.channelinput[c]);
    b.put<uint8_t>(36 + c, r.channelbwlimit[c]).put<uint8_t>(40 + c, r.channelmath[c]);
    b.put<float>(44 + 4 * c, r.channelscaling[c]);
  }
  b.put<uint8_t>(32, r.triggerenable).put<uint8_t>(33, r.triggerinput);
  b.put<uint32_t>(60, r.sequencenumber).put<uint32_t>(64, r.segmentnumber).put<uint32_t>(68, r.blocknumber);
  b.put<uint64_t>(72, r.totalsamples).put<uint8_t>(80, r.datatransfermode).put<uint8_t>(81, r.blockmarker);
  b.put<uint8_t>(82, r.flags).put<uint8_t>(83, r.sampleformat).put<uint32_t>(84, r.samplecount);
  if (type == QV_VALUE_TYPE_SCOPE_WAVE_EX) {
    for (size_t c = 0; c < 4; ++c) {
      b.put<double>(88 + 8 * c, r.channeloffset[c]);
    }
    b.put<uint32_t>(120, r.totalsegments);
  }
  return b;
}

/// The old scope record (type 4): dt, channel input, trigger input, bandwidth limit, sample count,
/// then signed 16-bit samples from offset 24.
inline EventBuilder oldScopeEvent(const std::string& path, double dt, uint32_t channelInput,
                                  uint32_t triggerInput, uint32_t bandwidthLimit, uint32_t sampleCount,
                                  uint32_t count = 1) {
  EventBuilder b(QV_VALUE_TYPE_SCOPE_WAVE_OLD, path, count);
  b.put<double>(0, dt).put<uint32_t>(8, channelInput).put<uint32_t>(12, triggerInput);
  b.put<uint32_t>(16, bandwidthLimit).put<uint32_t>(20, sampleCount);
  return b;
}

}  // namespace quvane::test
