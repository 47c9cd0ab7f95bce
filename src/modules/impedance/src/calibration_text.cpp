#include "quvane/module_impedance/calibration_text.hpp"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/text_nesting.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/text.hpp"

namespace quvane::impedance {

namespace {

using boost::algorithm::iequals;
using boost::property_tree::ptree;


// A text stream with a current indentation that writes numbers with 8 significant digits.
class JsonIndentStream {
 public:
  JsonIndentStream() { out_.precision(8); }

  void startDocument() {
    out_ << "{\n";
    indent_ = 2;
  }
  void endDocument() {
    indent_ -= 2;
    out_ << "}\n";
  }
  void startNamed(const char* key, char bracket) {
    pad() << '"' << key << "\":\n";
    pad() << bracket << '\n';
    indent_ += 2;
  }
  void startUnnamed() {
    pad() << "{\n";
    indent_ += 2;
  }
  void end(char bracket, bool comma) {
    indent_ -= 2;
    pad() << bracket << (comma ? "," : "") << '\n';
  }
  /// Starts a member; the caller streams the value and then calls endMember.
  std::ostream& member(const char* key) { return pad() << '"' << key << "\": "; }
  void endMember(bool comma) { out_ << (comma ? "," : "") << '\n'; }

  template <typename T>
  void value(const char* key, const T& v, bool comma = true) {
    member(key) << v;
    endMember(comma);
  }
  void text(const char* key, const std::string& v, bool comma = true) {
    member(key) << '"' << v << '"';
    endMember(comma);
  }
  template <typename T>
  void numberList(const char* key, const std::vector<T>& values, bool comma = true) {
    std::ostream& out = member(key);
    out << '[';
    for (size_t i = 0; i < values.size(); ++i) {
      out << (i == 0 ? "" : " ,") << values[i];
    }
    out << ']';
    endMember(comma);
  }
  void pair(const char* key, const ReferencePair& p, bool comma = true) {
    member(key) << '[' << p.first << ", " << p.second << ']';
    endMember(comma);
  }
  void limitList(const char* key, const std::vector<FreqLimit>& limits, bool comma = true) {
    std::ostream& out = member(key);
    out << '[';
    for (size_t i = 0; i < limits.size(); ++i) {
      out << (i == 0 ? "" : ", ") << '[' << limits[i].range << ", " << limits[i].frequency << ']';
    }
    out << ']';
    endMember(comma);
  }
  void complexList(const char* key, const std::vector<Complex>& values, bool comma) {
    std::ostream& out = member(key);
    out << '[';
    for (size_t i = 0; i < values.size(); ++i) {
      out << (i == 0 ? "" : " ,") << '[' << values[i].real() << ", " << values[i].imag() << ']';
    }
    out << ']';
    endMember(comma);
  }

  std::string str() const { return out_.str(); }

 private:
  std::ostream& pad() { return out_ << std::string(static_cast<size_t>(indent_), ' '); }

  std::ostringstream out_;
  int indent_ = 0;
};

bool complete(const std::vector<Complex>& values) {
  for (const Complex& v : values) {
    if (std::isnan(v.real())) {
      return false;
    }
  }
  return true;
}

void writeHeader(JsonIndentStream& out, const ImpedanceCompensationData& data) {
  out.text("MODE", impedanceCalibrationModeToString(data.mode));
  out.value("VERSION", data.version);
  out.text("TIME", data.time);
  out.text("DEVICE", data.device);
  out.text("COMMENT", data.comment);
  out.text("PREAMP", data.preamp);
  out.text("LASTINTERNALCALIB", data.lastInternalCalib);
  out.value("START", data.start);
  out.value("STOP", data.stop);
  out.value("POINTS", data.points);
  out.numberList("COMPDELAY", data.compDelay);
  out.limitList("FREQLIMIT4T", data.freqLimit4T);
  out.limitList("FREQLIMIT2T", data.freqLimit2T);
  out.text("CURRENTINPUT", impedanceCurrentInputNumberToString(data.currentInput));
  out.text("VOLTAGEINPUT", impedanceVoltageInputNumberToString(data.voltageInput), false);
}

void writeTrace(JsonIndentStream& out, const CalibTrace& trace, bool threeLoads) {
  out.startNamed("CONDITION", '{');
  out.value("FLAGS", trace.flags);
  out.value("VOLTAGECHANNEL", trace.voltageChannel);
  out.numberList("VOLTAGERANGES", trace.voltageRanges);
  out.value("CURRENTCHANNEL", trace.currentChannel);
  out.numberList("CURRENTRANGES", trace.currentRanges);
  out.value("OUTPUTCHANNEL", trace.outputChannel);
  out.value("EXTVOLTAGEGAIN", trace.extVoltageGain);
  out.value("EXTCURRENTGAIN", trace.extCurrentGain);
  out.value("VOLTAGEOFFSET", trace.voltageOffset);
  out.value("CURRENTOFFSET", trace.currentOffset);
  out.pair("SHORTRL", trace.shortRL);
  out.pair("OPENRC", trace.openRC);
  out.pair("LOADRC", trace.loadRC);
  out.pair("SHORT2TRL", trace.short2TRL);
  out.pair("OPEN2TRC", trace.open2TRC);
  out.pair("LOAD2TRC", trace.load2TRC, false);
  out.end('}', true);

  out.startNamed("TRACE", '{');
  const std::pair<const char*, const std::vector<Complex>*> lists[] = {
      {threeLoads ? "LOAD2" : "LOAD", &trace.loadData},   {threeLoads ? "LOAD1" : "OPEN", &trace.openData},
      {threeLoads ? "LOAD0" : "SHORT", &trace.shortData}, {"COMMONMODE", &trace.commonMode},
      {"SHORT2PT", &trace.short2Pt},                      {"LOAD2PT", &trace.load2Pt},
  };
  std::vector<std::pair<const char*, const std::vector<Complex>*>> written;
  for (const auto& list : lists) {
    if (complete(*list.second)) {
      written.push_back(list);
    }
  }
  out.numberList("FREQUENCY", trace.frequency, !written.empty());
  for (size_t i = 0; i < written.size(); ++i) {
    out.complexList(written[i].first, *written[i].second, i + 1 < written.size());
  }
  out.end('}', false);
}

// ---- reading ----

std::string escapedText(const ptree& node) {
  std::string text = node.data();
  escapeXml(text);
  return text;
}

bool isPairShape(const ptree& node) {
  if (node.size() != 2) {
    return false;
  }
  for (const auto& [key, child] : node) {
    if (!key.empty()) {
      return false;
    }
  }
  return true;
}

std::pair<double, double> readPair(const ptree& node, const char* illegalMessage) {
  if (!isPairShape(node)) {
    QV_LOG(error) << illegalMessage;
    return {kNaN, kNaN};
  }
  auto it = node.begin();
  const double first = it->second.get_value<double>();
  ++it;
  return {first, it->second.get_value<double>()};
}

ReferencePair readReferencePair(const ptree& node) { return readPair(node, "Illegal data pair in JSON."); }

void appendLimits(const ptree& node, std::vector<FreqLimit>& limits) {
  for (const auto& element : node) {
    const auto [range, frequency] = readPair(element.second, "Illegal data pair in JSON.");
    limits.push_back({range, frequency});
  }
}

template <typename T>
void appendNumbers(const ptree& node, std::vector<T>& values) {
  for (const auto& element : node) {
    values.push_back(element.second.get_value<T>());
  }
}

// A single number stands for a list of one.
void appendRanges(const ptree& node, std::vector<float>& values) {
  if (node.empty() && !node.data().empty()) {
    values.push_back(node.get_value<float>());
    return;
  }
  appendNumbers(node, values);
}

void appendComplex(const ptree& node, std::vector<Complex>& values) {
  for (const auto& element : node) {
    const auto [re, im] = readPair(element.second, "Illegal impedance value in JSON.");
    values.emplace_back(re, im);
  }
}

ImpedanceCalibrationMode modeFromText(const std::string& text) {
  static const std::pair<const char*, ImpedanceCalibrationMode> kModes[] = {
      {"INTERNAL", ImpedanceCalibrationMode::Internal}, {"SOL", ImpedanceCalibrationMode::ShortOpenLoad},
      {"OL", ImpedanceCalibrationMode::OpenLoad},       {"SL", ImpedanceCalibrationMode::ShortLoad},
      {"L", ImpedanceCalibrationMode::Load},            {"SO", ImpedanceCalibrationMode::ShortOpen},
      {"S", ImpedanceCalibrationMode::Short},           {"O", ImpedanceCalibrationMode::Open},
      {"LLL", ImpedanceCalibrationMode::ThreeLoads},
  };
  for (const auto& [name, mode] : kModes) {
    if (iequals(text, name)) {
      return mode;
    }
  }
  return ImpedanceCalibrationMode::None;
}

uint64_t inputFromText(const std::string& text, const char* impedanceInputName, const char* error) {
  if (iequals(text, impedanceInputName)) {
    return kImpedanceInput;
  }
  if (iequals(text, "AUXIN1")) {
    return kAuxInput1;
  }
  if (iequals(text, "AUXIN2")) {
    return kAuxInput2;
  }
  QV_THROW(QVException(error));
}

void readHeader(ImpedanceCompensationData& data, const ptree& node, const std::string& expectedDevice) {
  ImpedanceCompensationData header;
  for (const auto& [key, value] : node) {
    if (iequals(key, "MODE")) {
      header.mode = modeFromText(escapedText(value));
    } else if (iequals(key, "VERSION")) {
      header.version = value.get_value<uint32_t>();
    } else if (iequals(key, "TIME")) {
      header.time = escapedText(value);
    } else if (iequals(key, "DEVICE")) {
      header.device = escapedText(value);
      QV_LOG(status) << "Found device: " << header.device;
      if (header.mode == ImpedanceCalibrationMode::Internal && !iequals(header.device, expectedDevice)) {
        QV_THROW(QVException("Internal calibration cannot be transferred between devices."));
      }
    } else if (iequals(key, "COMMENT")) {
      header.comment = escapedText(value);
    } else if (iequals(key, "PREAMP")) {
      header.preamp = escapedText(value);
    } else if (iequals(key, "LASTINTERNALCALIB")) {
      header.lastInternalCalib = escapedText(value);
    } else if (iequals(key, "START")) {
      header.start = value.get_value<double>();
    } else if (iequals(key, "STOP")) {
      header.stop = value.get_value<double>();
    } else if (iequals(key, "POINTS")) {
      header.points = value.get_value<int64_t>();
    } else if (iequals(key, "COMPDELAY")) {
      appendNumbers(value, header.compDelay);
    } else if (iequals(key, "FREQLIMIT4T")) {
      appendLimits(value, header.freqLimit4T);
    } else if (iequals(key, "FREQLIMIT2T")) {
      appendLimits(value, header.freqLimit2T);
    } else if (iequals(key, "CURRENTINPUT")) {
      header.currentInput = inputFromText(escapedText(value), "CURRENTINPUT1", "Invalid input type for current input.");
    } else if (iequals(key, "VOLTAGEINPUT")) {
      header.voltageInput = inputFromText(escapedText(value), "VOLTAGEINPUT1", "Invalid input type for voltage input.");
    }
  }
  if (header.freqLimit4T.size() != 8 || header.freqLimit2T.size() != 8) {
    setDefaultFreqLimits(header);
  }
  data.copyHeader(header);
}

void readCondition(CalibTrace& trace, const ptree& node) {
  bool short2T = false;
  bool open2T = false;
  bool load2T = false;
  for (const auto& [key, value] : node) {
    if (iequals(key, "FLAGS")) {
      trace.flags = value.get_value<uint32_t>();
    } else if (iequals(key, "VOLTAGECHANNEL")) {
      trace.voltageChannel = value.get_value<uint32_t>();
    } else if (iequals(key, "VOLTAGERANGES")) {
      appendRanges(value, trace.voltageRanges);
    } else if (iequals(key, "CURRENTCHANNEL")) {
      trace.currentChannel = value.get_value<uint32_t>();
    } else if (iequals(key, "CURRENTRANGES")) {
      appendRanges(value, trace.currentRanges);
    } else if (iequals(key, "OUTPUTCHANNEL")) {
      trace.outputChannel = value.get_value<uint32_t>();
    } else if (iequals(key, "EXTVOLTAGEGAIN")) {
      trace.extVoltageGain = value.get_value<float>();
    } else if (iequals(key, "EXTCURRENTGAIN")) {
      trace.extCurrentGain = value.get_value<float>();
    } else if (iequals(key, "VOLTAGEOFFSET")) {
      trace.voltageOffset = value.get_value<double>();
    } else if (iequals(key, "CURRENTOFFSET")) {
      trace.currentOffset = value.get_value<double>();
    } else if (iequals(key, "SHORTRL")) {
      trace.shortRL = readReferencePair(value);
    } else if (iequals(key, "OPENRC")) {
      trace.openRC = readReferencePair(value);
    } else if (iequals(key, "LOADRC")) {
      trace.loadRC = readReferencePair(value);
    } else if (iequals(key, "SHORT2TRL")) {
      trace.short2TRL = readReferencePair(value);
      short2T = true;
    } else if (iequals(key, "OPEN2TRC")) {
      trace.open2TRC = readReferencePair(value);
      open2T = true;
    } else if (iequals(key, "LOAD2TRC")) {
      trace.load2TRC = readReferencePair(value);
      load2T = true;
    }
  }
  // Files from before the two-terminal standards carry only the four-terminal ones.
  if (!(short2T && open2T && load2T)) {
    trace.short2TRL = trace.shortRL;
    trace.open2TRC = trace.openRC;
    trace.load2TRC = trace.loadRC;
  }
}

void readTraceData(CalibTrace& trace, const ptree& node) {
  for (const auto& [key, value] : node) {
    if (iequals(key, "FREQUENCY")) {
      appendNumbers(value, trace.frequency);
    } else if (iequals(key, "LOAD") || iequals(key, "LOAD2")) {
      appendComplex(value, trace.loadData);
    } else if (iequals(key, "OPEN") || iequals(key, "LOAD1")) {
      appendComplex(value, trace.openData);
    } else if (iequals(key, "SHORT") || iequals(key, "LOAD0")) {
      appendComplex(value, trace.shortData);
    } else if (iequals(key, "COMMONMODE")) {
      appendComplex(value, trace.commonMode);
    } else if (iequals(key, "SHORT2PT")) {
      appendComplex(value, trace.short2Pt);
    } else if (iequals(key, "LOAD2PT")) {
      appendComplex(value, trace.load2Pt);
    }
  }
}

void readTraces(ImpedanceCompensationData& data, const ptree& node) {
  for (const auto& element : node) {
    CalibTrace trace;
    for (const auto& [key, value] : element.second) {
      if (iequals(key, "CONDITION")) {
        readCondition(trace, value);
      } else if (iequals(key, "TRACE")) {
        readTraceData(trace, value);
      }
    }
    if (!checkCalibTrace(trace)) {
      continue;
    }
    data.traces.push_back(std::move(trace));
    try {
      data.traces.back().computeInterpolators();
    } catch (const QVException& e) {
      // Frequencies that do not ascend cannot be interpolated; the trace is kept as read.
      QV_LOG(warning) << "Calib trace not interpolated: " << e.what();
    }
  }
}

}  // namespace

void writeCalibTraceJSON(const ImpedanceCompensationData& data, std::string& out) {
  JsonIndentStream json;
  json.startDocument();
  json.startNamed("HEADER", '{');
  if (!data.traces.empty()) {
    writeHeader(json, data);
  }
  json.end('}', true);
  json.startNamed("TRACES", '[');
  const bool threeLoads = data.mode == ImpedanceCalibrationMode::ThreeLoads;
  for (size_t i = 0; i < data.traces.size(); ++i) {
    json.startUnnamed();
    writeTrace(json, data.traces[i], threeLoads);
    json.end('}', i + 1 < data.traces.size());
  }
  json.end(']', false);
  json.endDocument();
  out = json.str();
}

void parseCalibTraceJSON(ImpedanceCompensationData& data, const std::string& text, const std::string& expectedDevice) {
  if (text.empty()) {
    return;
  }
  // A compensation file nests four levels (header or traces, a trace, its lists); the reader
  // recurses per level.
  constexpr std::size_t kNestingLimit = 16;
  if (jsonNestingDepth(text, kNestingLimit) > kNestingLimit) {
    QV_LOG(error) << "Compensation data nests more than " << kNestingLimit << " levels deep; it is not read.";
    return;
  }
  ptree root;
  try {
    std::istringstream in(text);
    boost::property_tree::read_json(in, root);
  } catch (const boost::property_tree::json_parser_error& e) {
    QV_LOG(error) << e.what();
    return;
  }
  data.traces.clear();
  for (const auto& [key, value] : root) {
    if (iequals(key, "HEADER")) {
      readHeader(data, value, expectedDevice);
    } else if (iequals(key, "TRACES")) {
      readTraces(data, value);
    }
  }
}

}  // namespace quvane::impedance
