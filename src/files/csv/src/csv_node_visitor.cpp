#include "csv_node_visitor.hpp"

#include <cstring>
#include <string_view>
#include <type_traits>

#include "csv_file.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_pwa.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_tree_change.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/nodes/typed_node_visitor_impl.hpp"

namespace quvane {

namespace {

using Kind = CSVFile::Kind;

/// One line of the data file, built in the file's line buffer: the chunk counter first, then
/// each further field after the separator. `end` writes it.
class Line {
 public:
  explicit Line(CSVFile& file) : file_(file), buf_(file.lineBuffer()) {
    buf_.clear();
    file_.appendNumber(buf_, file_.chunkCounter(), 6);
  }
  template <typename V>
  Line& operator<<(const V& value) {
    buf_ += file_.separator();
    if constexpr (std::is_arithmetic_v<V>) {
      file_.appendNumber(buf_, value, precision_);
    } else {
      buf_ += value;
    }
    return *this;
  }
  Line& precise(double value, int digits) {
    buf_ += file_.separator();
    file_.appendNumber(buf_, value, digits);
    return *this;
  }
  void setPrecision(int digits) { precision_ = digits; }
  /// An empty field's separator.
  void separator() { buf_ += file_.separator(); }
  void raw(std::string_view text) { buf_ += text; }
  template <typename E>
  void complex(E re, E im) {
    buf_ += file_.separator();
    buf_ += '(';
    file_.appendNumber(buf_, re, precision_);
    buf_ += ',';
    file_.appendNumber(buf_, im, precision_);
    buf_ += ')';
  }
  void end() {
    buf_ += '\n';
    file_.writeLine(buf_);
    file_.addLines(1);
  }

 private:
  CSVFile& file_;
  std::string& buf_;
  int precision_ = 6;
};

/// 8-bit fields go out as numbers, never as characters.
unsigned number(uint8_t value) { return value; }

void writeNames(CSVFile& file, std::initializer_list<const char*> names, size_t trailingSeparators = 0) {
  std::string& buf = file.lineBuffer();
  buf.clear();
  for (const char* name : names) {
    if (!buf.empty()) buf += file.separator();
    buf += name;
  }
  for (size_t i = 0; i < trailingSeparators; ++i) buf += file.separator();
  buf += '\n';
  file.writeLine(buf);
}

/// The chunk loop shared by every type: `record(sample)` writes one record (split check, name
/// line and lines included) and `lastValue` says whether an empty chunk writes the node's last
/// sample.
template <typename T, typename Record>
void writeChunks(CSVFile& file, qvData<T>& node, bool lastValue, Record&& record) {
  file.createDirectory();
  for (const auto& chunk : node.chunkList()) {
    if (!chunk->samples.empty()) {
      file.openData();
      uint64_t records = 0;
      for (const T& sample : chunk->samples) {
        record(sample);
        ++records;
      }
      file.addChunkSize(records);
      if (node.chunked()) {
        file.openHeaderFile();
        file.writeChunkHeader(records, *chunk);
      }
      file.advanceChunkCounter(1);
    } else if (lastValue && !file.lastValueWritten()) {
      file.openData();
      record(node.lastSample());
      file.setLastValueWritten();
      file.addChunkSize(1);
      file.advanceChunkCounter(1);
    }
  }
}

/// Split check and, in a fresh file, the name line; `names` writes it and returns the lines it
/// counts as.
template <typename Names>
void beginRecord(CSVFile& file, Names&& names) {
  file.splitIfFull();
  if (file.lineCount() == 0) {
    file.addLines(names());
  }
}

template <typename T, typename Fields>
void writeSimple(CSVFile& file, qvData<T>& node, bool lastValue, std::initializer_list<const char*> names,
                 uint64_t nameLines, Fields&& fields, Kind kind) {
  writeChunks(file, node, lastValue, [&](const T& sample) {
    beginRecord(file, [&] {
      writeNames(file, names);
      return nameLines;
    });
    Line line(file);
    fields(line, sample);
    line.end();
  });
  file.updateStructure(kind);
}

template <typename V>
void writeValues(Line& line, const std::vector<V>& values) {
  for (const V& value : values) {
    line << value;
  }
}

void writeSignalLine(CSVFile& file, uint64_t timestamp, const std::string& name, const std::vector<double>& values,
                     int digits) {
  Line line(file);
  line << timestamp << values.size() << name;
  line.setPrecision(digits);
  writeValues(line, values);
  line.end();
}

template <typename Wave>
void writeSignalWave(CSVFile& file, qvData<Wave>& node, uint64_t (*count)(const Wave&),
                     void (*signals)(CSVFile&, const Wave&)) {
  writeChunks(file, node, false, [&](const Wave& wave) {
    beginRecord(file, [&] {
      writeNames(file, {"chunk", "timestamp", "size", "fieldname"}, count(wave));
      return uint64_t{1};
    });
    signals(file, wave);
  });
}

template <typename S>
void writeScopeSamples(Line& line, const S& samples) {
  line << static_cast<uint64_t>(samples.size());
  for (const auto& s : samples) {
    line << s;
  }
}

size_t scopeSampleCount(const CoreScopeWave& wave) {
  size_t count = 0;
  wave.withSamples([&](auto samples) { count = samples.size(); });
  return count;
}

void logUnknownScopeFormat(const CoreScopeWave& wave) {
  QV_LOG(error) << "Unknown scope sample format " << (wave.sampleformat & 3) << " in CSVFile.";
}

template <typename E>
void writeElements(Line& line, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    E element;
    std::memcpy(&element, data + i * sizeof(E), sizeof(E));
    if constexpr (sizeof(E) == 1) {
      line << static_cast<unsigned>(element);
    } else {
      line << element;
    }
  }
}

template <typename E>
void writeComplexElements(Line& line, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    E parts[2];
    std::memcpy(parts, data + i * sizeof(parts), sizeof(parts));
    line.complex(parts[0], parts[1]);
  }
}

}  // namespace

CSVNodeVisitor::CSVNodeVisitor(std::string directory, std::shared_ptr<CSVFile> file)
    : directory_(std::move(directory)), file_(std::move(file)) {}

void CSVNodeVisitor::write(QvNode& node) {
  file_->setDirectory(directory_);
  try {
    node.accept(*this);
  } catch (...) {
    try {
      file_->closeAndCheck();
    } catch (...) {
      // The visit's own error is the one to report.
    }
    throw;
  }
  file_->closeAndCheck();
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreString>& node) {
  writeSimple(*file_, node, true, {"chunk", "timestamp", "value"}, 2,
              [](Line& l, const CoreString& s) { l << s.timestamp << s.value; }, Kind::String);
}

template <>
void CSVNodeVisitor::visitSamples(qvData<std::string>& node) {
  writeSimple(*file_, node, true, {"chunk", "value"}, 2, [](Line& l, const std::string& s) { l << s; }, Kind::Text);
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreInteger>& node) {
  writeSimple(*file_, node, true, {"chunk", "timestamp", "value"}, 1,
              [](Line& l, const CoreInteger& s) { l << s.timestamp << s.value; }, Kind::Integer);
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreDemodSample>& node) {
  writeSimple(*file_, node, false, {"chunk", "timestamp", "x", "y", "freq", "phase", "dio", "trigger", "auxin0", "auxin1"},
              1,
              [](Line& l, const CoreDemodSample& s) {
                l << s.timestamp << s.x << s.y;
                l.precise(s.frequency, 14) << s.phase << s.bits << s.trigger << s.auxin0 << s.auxin1;
              },
              Kind::Demod);
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreAuxInSample>& node) {
  writeSimple(*file_, node, false, {"chunk", "timestamp", "ch0", "ch1"}, 1,
              [](Line& l, const CoreAuxInSample& s) { l << s.timestamp << s.ch0 << s.ch1; }, Kind::AuxIn);
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreDioSample>& node) {
  writeSimple(*file_, node, false, {"chunk", "timestamp", "bits"}, 1,
              [](Line& l, const CoreDioSample& s) { l << s.timestamp << s.bits; }, Kind::Dio);
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreDouble>& node) {
  writeSimple(*file_, node, true, {"chunk", "timestamp", "value"}, 1,
              [](Line& l, const CoreDouble& s) { l << s.timestamp << s.value; }, Kind::Double);
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreComplex>& node) {
  writeSimple(*file_, node, true, {"chunk", "timestamp", "real", "imag"}, 1,
              [](Line& l, const CoreComplex& s) { l << s.timestamp << s.value.real() << s.value.imag(); },
              Kind::Complex);
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreTreeChange>& node) {
  writeSimple(*file_, node, false, {"chunk", "timestamp", "action", "name"}, 1,
              [](Line& l, const CoreTreeChange& s) { l << s.timestamp << s.action << s.name; }, Kind::TreeChange);
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreAsyncReply>& node) {
  writeSimple(*file_, node, false, {"chunk", "timestamp", "sampletimestamp", "command", "resultcode", "tag"}, 1,
              [](Line& l, const CoreAsyncReply& s) {
                l << s.timestamp << s.sampletimestamp << s.command << static_cast<int32_t>(s.resultcode) << s.tag;
              },
              Kind::AsyncReply);
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreImpedanceSample>& node) {
  writeSimple(*file_, node, false,
              {"chunk", "timestamp", "realz", "imagz", "freq", "phase", "flags", "trigger", "param0", "param1", "drive",
               "bias"},
              1,
              [](Line& l, const CoreImpedanceSample& s) {
                l << s.timestamp << s.realz << s.imagz;
                l.precise(s.frequency, 14) << s.phase << s.flags << s.trigger << s.param0 << s.param1 << s.drive
                                           << s.bias;
              },
              Kind::Impedance);
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreCounterSample>& node) {
  writeSimple(*file_, node, false, {"chunk", "timestamp", "counter", "trigger"}, 1,
              [](Line& l, const CoreCounterSample& s) { l << s.timestamp << s.counter << s.trigger; }, Kind::Counter);
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreTriggerSample>& node) {
  writeSimple(*file_, node, false,
              {"chunk", "timeStamp", "sampleTick", "trigger", "missedTriggers", "awgTrigger", "dio", "sequenceIndex"}, 1,
              [](Line& l, const CoreTriggerSample& s) {
                l << s.timestamp << s.sampletick << s.trigger << s.missedtrigger << s.awgtrigger << s.dio
                  << s.sequenceindex;
              },
              Kind::Trigger);
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CorePwaWave>& node) {
  CSVFile& file = *file_;
  writeChunks(file, node, false, [&](const CorePwaWave& wave) {
    beginRecord(file, [&] {
      writeNames(file, {"chunk", "timestamp", "samplecount", "frequency", "harmonic", "inputselect", "oscselect", "mode",
                        "type", "overflow", "commensurable"});
      return uint64_t{1};
    });
    Line line(file);
    line << wave.timestamp << wave.samplecount;
    line.precise(wave.frequency, 16) << wave.harmonic << wave.inputselect << wave.oscselect << number(wave.mode)
                                     << number(wave.type) << number(wave.overflow) << number(wave.commensurable);
    line.end();
    const uint64_t bins = wave.bins.size();
    auto binLine = [&](const char* name, auto field) {
      Line binLine(file);
      binLine << wave.timestamp << bins << name;
      for (const CorePwaBin& bin : wave.bins) {
        binLine << field(bin);
      }
      binLine.end();
    };
    binLine("binphase", [](const CorePwaBin& b) { return b.binphase; });
    binLine("x", [](const CorePwaBin& b) { return b.x; });
    binLine("y", [](const CorePwaBin& b) { return b.y; });
    binLine("countbin", [](const CorePwaBin& b) { return b.countbin; });
  });
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreScopeWave>& node) {
  CSVFile& file = *file_;
  const bool extended = node.timestamped();
  writeChunks(file, node, false, [&](const CoreScopeWave& w) {
    file.splitIfFull();
    if (file.lineCount() == 0) {
      if (extended) {
        const size_t n = scopeSampleCount(w);
        if ((w.sampleformat & 3) == 3) {
          logUnknownScopeFormat(w);
        }
        writeNames(file,
                   {"chunk", "timestamp", "triggertimestamp", "dt", "channelenable_0", "channelenable_1",
                    "channelenable_2", "channelenable_3", "channelinput_0", "channelinput_1", "channelinput_2",
                    "channelinput_3", "triggerenable", "triggerinput", "channelbwlimit_0", "channelbwlimit_1",
                    "channelbwlimit_2", "channelbwlimit_3", "channelmath_0", "channelmath_1", "channelmath_2",
                    "channelmath_3", "channelscaling_0", "channelscaling_1", "channelscaling_2", "channelscaling_3",
                    "channeloffset_0", "channeloffset_1", "channeloffset_2", "channeloffset_3", "sequencenumber",
                    "segmentnumber", "totalsegments", "blocknumber", "totalsamples", "datatransfermode", "blockmarker",
                    "flags", "sampleformat", "samplecount", "wave"},
                   n > 0 ? n - 1 : 0);
      } else {
        const size_t n = w.samples<int16_t>().size();
        writeNames(file, {"chunk", "timestamp", "dt", "scopechannel", "triggerchannel", "bwlimit", "samplecount", "wave"},
                   n > 0 ? n - 1 : 0);
      }
      file.addLines(1);
    }
    Line line(file);
    if (extended) {
      line << w.timestamp << w.triggertimestamp << w.dt;
      for (auto* field : {&w.channelenable, &w.channelinput}) {
        for (uint8_t v : *field) line << number(v);
      }
      line << number(w.triggerenable) << number(w.triggerinput);
      for (auto* field : {&w.channelbwlimit, &w.channelmath}) {
        for (uint8_t v : *field) line << number(v);
      }
      for (float v : w.channelscaling) line << v;
      for (double v : w.channeloffset) line << v;
      line << w.sequencenumber << w.segmentnumber << w.totalsegments << w.blocknumber << w.totalsamples
           << number(w.datatransfermode) << number(w.blockmarker) << number(w.flags) << number(w.sampleformat);
      if (!w.withSamples([&](auto samples) { writeScopeSamples(line, samples); })) {
        line.separator();
        logUnknownScopeFormat(w);
      }
    } else {
      line << w.timestamp << w.dt << number(w.channelinput[0]) << number(w.triggerinput)
           << number(w.channelbwlimit[0]);
      writeScopeSamples(line, w.samples<int16_t>());
    }
    line.end();
  });
  file.updateStructure(extended ? Kind::ScopeExtended : Kind::ScopeLegacy);
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreSweeperWave>& node) {
  writeSignalWave<CoreSweeperWave>(
      *file_, node, [](const CoreSweeperWave& w) { return w.getSampleCount(); },
      [](CSVFile& file, const CoreSweeperWave& w) {
        for (const auto& [name, values] : w.getSignals()) {
          const bool precise = name == "frequency" || name == "frequencypwr" || name == "grid";
          writeSignalLine(file, w.timestamp(), name, values, precise ? 16 : 6);
        }
        for (const auto& [name, values] : w.getIntegerSignals()) {
          Line line(file);
          line << w.timestamp() << values.size() << name;
          writeValues(line, values);
          line.end();
        }
      });
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreSpectrumWave>& node) {
  writeSignalWave<CoreSpectrumWave>(
      *file_, node, [](const CoreSpectrumWave& w) { return w.getHeader().samplecount; },
      [](CSVFile& file, const CoreSpectrumWave& w) {
        for (const auto& [name, values] : w.getSignals()) {
          writeSignalLine(file, w.timestamp(), name, values, 6);
        }
      });
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreAdvisorWave>& node) {
  writeSignalWave<CoreAdvisorWave>(
      *file_, node, [](const CoreAdvisorWave& w) { return w.getHeader().samplecount; },
      [](CSVFile& file, const CoreAdvisorWave& w) {
        for (const auto& [name, values] : w.getSignals()) {
          writeSignalLine(file, w.timestamp(), name, values, 6);
        }
      });
}

template <>
void CSVNodeVisitor::visitSamples(qvData<CoreVectorData>& node) {
  CSVFile& file = *file_;
  writeChunks(file, node, false, [&](const CoreVectorData& v) {
    beginRecord(file, [&] {
      writeNames(file, {"chunk", "timestamp", "size", "vector"});
      return uint64_t{1};
    });
    Line line(file);
    line << v.timestamp();
    static const std::vector<uint8_t> none;
    const std::vector<uint8_t>& bytes = v.getData() ? *v.getData() : none;
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    switch (static_cast<int>(v.elementType())) {
      case 0: line << size; writeElements<uint8_t>(line, data, size); break;
      case 1: line << size / 2; writeElements<uint16_t>(line, data, size / 2); break;
      case 2: line << size / 4; writeElements<uint32_t>(line, data, size / 4); break;
      case 3: line << size / 8; writeElements<uint64_t>(line, data, size / 8); break;
      case 4: line << size / 4; writeElements<float>(line, data, size / 4); break;
      case 5: line << size / 8; writeElements<double>(line, data, size / 8); break;
      case 6:
        line << (size == 0 ? 0 : 1);
        line.separator();
        line.raw(std::string_view(reinterpret_cast<const char*>(data), size));
        break;
      case 7: line << size / 8; writeComplexElements<float>(line, data, size / 8); break;
      case 8: line << size / 16; writeComplexElements<double>(line, data, size / 16); break;
      default: line << 0; line.separator();
    }
    line.end();
  });
}

template class TypedNodeVisitor<CSVNodeVisitor>;

}  // namespace quvane
