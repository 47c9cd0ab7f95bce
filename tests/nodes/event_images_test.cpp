// Event images packed by make_event_images.py from the documented byte layouts decode into the
// records listed beside them, and malformed images are refused with a message.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {
namespace {

namespace json = boost::json;

std::string imagesDir() { return QUVANE_EVENT_IMAGES_DIR; }

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 0xF];
  }
  return text;
}

std::string hex(std::span<const uint8_t> bytes) {
  return hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

template <typename T, size_t N>
json::array list(const T (&values)[N]) {
  json::array a;
  for (const T& v : values) {
    a.emplace_back(v);
  }
  return a;
}

json::object demod(const CoreDemodSample& s) {
  return {{"timestamp", s.timestamp}, {"x", s.x},           {"y", s.y},
          {"frequency", s.frequency}, {"phase", s.phase},   {"bits", s.bits},
          {"trigger", s.trigger},     {"auxin0", s.auxin0}, {"auxin1", s.auxin1}};
}

json::object impedance(const CoreImpedanceSample& s) {
  return {{"timestamp", s.timestamp}, {"realz", s.realz}, {"imagz", s.imagz},     {"frequency", s.frequency},
          {"phase", s.phase},         {"flags", s.flags}, {"trigger", s.trigger}, {"param0", s.param0},
          {"param1", s.param1},       {"drive", s.drive}, {"bias", s.bias}};
}

json::object trigger(const CoreTriggerSample& s) {
  return {{"timestamp", s.timestamp},         {"sampletick", s.sampletick}, {"trigger", s.trigger},
          {"missedtrigger", s.missedtrigger}, {"awgtrigger", s.awgtrigger}, {"dio", s.dio},
          {"sequenceindex", s.sequenceindex}};
}

json::object treeChange(const CoreTreeChange& s) {
  return {{"timestamp", s.timestamp}, {"action", s.action}, {"name", s.name}};
}

/// Every record of an array event, decoded by `one` after the count was checked against the area.
template <typename Record>
json::array each(const QVEvent& event, const std::function<json::object(const QVEvent&, size_t)>& one) {
  json::array out;
  const size_t count = checkedRecordCount(event, sizeof(Record));
  for (size_t i = 0; i < count; ++i) {
    out.push_back(one(event, i));
  }
  return out;
}

json::array int16Samples(std::span<const uint8_t> bytes, size_t n) {
  json::array out;
  for (size_t i = 0; i < n && (i + 1) * 2 <= bytes.size(); ++i) {
    int16_t v;
    std::memcpy(&v, bytes.data() + 2 * i, 2);
    out.emplace_back(v);
  }
  return out;
}

json::object scopeFields(const QVScopeWaveHeader& h, std::span<const uint8_t> sampleBytes) {
  size_t channels = 0;
  for (const uint8_t enabled : h.channelEnable) {
    channels += enabled != 0 ? 1 : 0;
  }
  json::array scaling;
  for (const float f : h.channelScaling) {
    scaling.emplace_back(static_cast<double>(f));
  }
  return {{"timestamp", h.timestamp},
          {"triggertimestamp", h.triggerTimestamp},
          {"dt", h.dt},
          {"channelenable", list(h.channelEnable)},
          {"channelinput", list(h.channelInput)},
          {"triggerenable", h.triggerEnable},
          {"triggerinput", h.triggerInput},
          {"channelbwlimit", list(h.channelBWLimit)},
          {"channelmath", list(h.channelMath)},
          {"channelscaling", scaling},
          {"sequencenumber", h.sequenceNumber},
          {"segmentnumber", h.segmentNumber},
          {"blocknumber", h.blockNumber},
          {"totalsamples", h.totalSamples},
          {"datatransfermode", h.dataTransferMode},
          {"blockmarker", h.blockMarker},
          {"flags", h.flags},
          {"sampleformat", h.sampleFormat},
          {"samplecount", h.sampleCount},
          {"samples", int16Samples(sampleBytes, size_t{h.sampleCount} * std::max<size_t>(channels, 1))}};
}

using Decoder = std::function<json::array(const QVEvent&)>;

using DecoderTable = std::map<std::string, Decoder>;

/// The decoders of values, samples and records.
DecoderTable valueDecoders() {
  return {
      {"double",
       [](const QVEvent& e) {
         return each<double>(e, [](const QVEvent& ev, size_t i) {
           return json::object{{"value", readEventRecord<double>(ev, i)}};
         });
       }},
      {"integer",
       [](const QVEvent& e) {
         return each<int64_t>(e, [](const QVEvent& ev, size_t i) {
           return json::object{{"value", CoreInteger(readEventRecord<int64_t>(ev, i)).value}};
         });
       }},
      {"timed_double",
       [](const QVEvent& e) {
         return each<QVDoubleData>(e, [](const QVEvent& ev, size_t i) {
           const CoreDouble s(ev, i);
           return json::object{{"timestamp", s.timestamp}, {"value", s.value}};
         });
       }},
      {"timed_integer",
       [](const QVEvent& e) {
         return each<QVIntegerData>(e, [](const QVEvent& ev, size_t i) {
           const CoreInteger s(ev, i);
           return json::object{{"timestamp", s.timestamp}, {"value", s.value}};
         });
       }},
      {"complex",
       [](const QVEvent& e) {
         return each<QVComplexData>(e, [](const QVEvent& ev, size_t i) {
           const CoreComplex s(ev, i);
           return json::object{
               {"timestamp", s.timestamp}, {"real", s.value.real()}, {"imag", s.value.imag()}};
         });
       }},
      {"byte_array",
       [](const QVEvent& e) {
         const CoreString s(readByteArrayRecord(e));
         return json::array{json::object{{"timestamp", s.timestamp}, {"hex", hex(s.value)}}};
       }},
      {"byte_array_length",
       [](const QVEvent& e) {
         return json::array{json::object{{"length", CoreString(readByteArrayRecord(e)).value.size()}}};
       }},
      {"timed_byte_array",
       [](const QVEvent& e) {
         const CoreString s(readTimedByteArrayRecord(e));
         return json::array{json::object{{"timestamp", s.timestamp}, {"hex", hex(s.value)}}};
       }},
      {"demod",
       [](const QVEvent& e) {
         return each<QVDemodSample>(
             e, [](const QVEvent& ev, size_t i) { return demod(CoreDemodSample(ev, i)); });
       }},
      {"auxin",
       [](const QVEvent& e) {
         return each<QVAuxInSample>(e, [](const QVEvent& ev, size_t i) {
           const CoreAuxInSample s(ev, i);
           return json::object{{"timestamp", s.timestamp}, {"ch0", s.ch0}, {"ch1", s.ch1}};
         });
       }},
      {"dio",
       [](const QVEvent& e) {
         return each<QVDioSample>(e, [](const QVEvent& ev, size_t i) {
           const CoreDioSample s(ev, i);
           return json::object{{"timestamp", s.timestamp}, {"bits", s.bits}};
         });
       }},
      {"impedance",
       [](const QVEvent& e) {
         return each<QVImpedanceSample>(
             e, [](const QVEvent& ev, size_t i) { return impedance(CoreImpedanceSample(ev, i)); });
       }},
      {"counter",
       [](const QVEvent& e) {
         return each<QVCounterSample>(e, [](const QVEvent& ev, size_t i) {
           const CoreCounterSample s(ev, i);
           return json::object{{"timestamp", s.timestamp}, {"counter", s.counter}, {"trigger", s.trigger}};
         });
       }},
      {"trigger",
       [](const QVEvent& e) {
         return each<QVTriggerSample>(
             e, [](const QVEvent& ev, size_t i) { return trigger(CoreTriggerSample(ev, i)); });
       }},
      {"tree_change_old",
       [](const QVEvent& e) {
         return each<QVTreeChangeDataOld>(e, [](const QVEvent& ev, size_t i) {
           return treeChange(CoreTreeChange(readTreeChangeRecordOld(ev, i)));
         });
       }},
      {"tree_change",
       [](const QVEvent& e) {
         return each<QVTreeChangeData>(e, [](const QVEvent& ev, size_t i) {
           return treeChange(CoreTreeChange(readTreeChangeRecord(ev, i)));
         });
       }},
      {"async_reply",
       [](const QVEvent& e) {
         return each<QVAsyncReply>(e, [](const QVEvent& ev, size_t i) {
           const CoreAsyncReply s(ev, i);
           return json::object{{"timestamp", s.timestamp},
                               {"sampletimestamp", s.sampletimestamp},
                               {"command", s.command},
                               {"resultcode", s.resultcode},
                               {"tag", s.tag}};
         });
       }},
  };
}

/// The decoders of waves, vector blocks and the path.
DecoderTable waveDecoders() {
  return {
      {"pwa",
       [](const QVEvent& e) {
         const PwaWaveRecord r = readPwaWaveRecord(e);
         json::array bins;
         for (size_t i = 0; i < r.binCount(); ++i) {
           const QVPwaBin b = r.bin(i);
           bins.push_back(
               json::object{{"binphase", b.binPhase}, {"x", b.x}, {"y", b.y}, {"countbin", b.countBin}});
         }
         const QVPwaWaveHeader& h = r.header;
         return json::array{json::object{{"timestamp", h.timestamp},
                                         {"samplecount", h.sampleCount},
                                         {"inputselect", h.inputSelect},
                                         {"oscselect", h.oscSelect},
                                         {"harmonic", h.harmonic},
                                         {"frequency", h.frequency},
                                         {"type", h.type},
                                         {"mode", h.mode},
                                         {"overflow", h.overflow},
                                         {"commensurable", h.commensurable},
                                         {"bins", bins}}};
       }},
      {"scope_old",
       [](const QVEvent& e) {
         const auto r = readScopeWaveOldRecord(e);
         const QVScopeWaveOldHeader& h = r.header;
         return json::array{json::object{{"dt", h.dt},
                                         {"channelinput", h.channelInput},
                                         {"triggerinput", h.triggerInput},
                                         {"bandwidthlimit", h.bandwidthLimit},
                                         {"samplecount", h.sampleCount},
                                         {"samples", int16Samples(r.sampleBytes, h.sampleCount)}}};
       }},
      {"scope",
       [](const QVEvent& e) {
         const auto r = readScopeWaveRecord(e);
         return json::array{scopeFields(r.header, r.sampleBytes)};
       }},
      {"scope_ex",
       [](const QVEvent& e) {
         const auto r = readScopeWaveExRecord(e);
         json::object o = scopeFields(r.header.base, r.sampleBytes);
         o["channeloffset"] = list(r.header.channelOffset);
         o["totalsegments"] = r.header.totalSegments;
         return json::array{o};
       }},
      {"vector_block",
       [](const QVEvent& e) {
         return each<QVVectorBlockHeader>(e, [](const QVEvent& ev, size_t i) {
           const VectorBlockRecord r = readVectorBlockRecord(ev, i);
           const QVVectorBlockHeader& h = r.header;
           return json::object{{"timestamp", h.timestamp},
                               {"sequencenumber", h.sequenceNumber},
                               {"blocknumber", h.blockNumber},
                               {"totalelements", h.totalElements},
                               {"blockoffset", h.blockOffset},
                               {"blockelements", h.blockElements},
                               {"flags", h.flags},
                               {"elementtype", h.elementType},
                               {"extraheaderinfo", h.extraHeaderInfo},
                               {"hex", hex(r.payload)}};
         });
       }},
      {"path", [](const QVEvent& e) { return json::array{json::string(eventPath(e))}; }},
  };
}

const DecoderTable& decoders() {
  static const DecoderTable table = [] {
    DecoderTable all = valueDecoders();
    all.merge(waveDecoders());
    return all;
  }();
  return table;
}

/// JSON equality that compares numbers by value, whatever kind the parser chose for them.
bool sameValue(const json::value& a, const json::value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_double() || b.is_double()) {
      return a.to_number<double>() == b.to_number<double>();
    }
    if (a.is_int64() && b.is_int64()) {
      return a.as_int64() == b.as_int64();
    }
    if (a.is_uint64() && b.is_uint64()) {
      return a.as_uint64() == b.as_uint64();
    }
    const json::value& s = a.is_int64() ? a : b;
    const json::value& u = a.is_int64() ? b : a;
    return s.as_int64() >= 0 && static_cast<uint64_t>(s.as_int64()) == u.as_uint64();
  }
  if (a.kind() != b.kind()) {
    return false;
  }
  if (a.is_array()) {
    const auto& x = a.as_array();
    const auto& y = b.as_array();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), sameValue);
  }
  if (a.is_object()) {
    const auto& x = a.as_object();
    const auto& y = b.as_object();
    if (x.size() != y.size()) {
      return false;
    }
    for (const auto& [key, value] : x) {
      const auto* other = y.if_contains(key);
      if (other == nullptr || !sameValue(value, *other)) {
        return false;
      }
    }
    return true;
  }
  return a == b;
}

struct ImageCase {
  json::object entry;
  std::string name() const { return std::string(entry.at("name").as_string()); }
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name(); }

std::vector<ImageCase> loadManifest() {
  std::ifstream in(imagesDir() + "/manifest.json");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<ImageCase> cases;
  if (!in) {
    return cases;
  }
  const json::value manifest = json::parse(text.str());
  for (const json::value& v : manifest.as_array()) {
    cases.push_back(ImageCase{v.as_object()});
  }
  return cases;
}

std::unique_ptr<QVEvent> loadImage(const std::string& file) {
  auto event = std::make_unique<QVEvent>();  // value-initialised: all zero
  std::ifstream in(imagesDir() + "/" + file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_LE(bytes.size(), sizeof(QVEvent)) << file;
  std::memcpy(event.get(), bytes.data(), std::min(bytes.size(), sizeof(QVEvent)));
  return event;
}

class EventImageTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(EventImageTest, DecodesOrRefuses) {
  const json::object& entry = GetParam().entry;
  const std::string kind(entry.at("kind").as_string());
  const auto decoder = decoders().find(kind);
  ASSERT_NE(decoder, decoders().end()) << "no decoder for " << kind;
  const auto event = loadImage(std::string(entry.at("file").as_string()));

  if (const auto* error = entry.if_contains("error")) {
    try {
      decoder->second(*event);
      FAIL() << "the malformed event was accepted";
    } catch (const QVException& e) {
      EXPECT_NE(std::string(e.what()).find(error->as_string().c_str()), std::string::npos) << e.what();
    }
    return;
  }
  const json::array decoded = decoder->second(*event);
  const json::value& expected = entry.at("expect");
  EXPECT_TRUE(sameValue(decoded, expected))
      << "decoded:  " << json::serialize(decoded) << "\nexpected: " << json::serialize(expected);
}

TEST(EventImages, ManifestIsThere) { EXPECT_GE(loadManifest().size(), 30U) << imagesDir(); }

INSTANTIATE_TEST_SUITE_P(Images, EventImageTest, ::testing::ValuesIn(loadManifest()),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return info.param.name(); });

}  // namespace
}  // namespace quvane
