#include "quvane/module_daq/signal_selection.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>

#include "quvane/foundation/logging.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/nodes/sample_stream_paths.hpp"

namespace quvane {

void DataAcquisitionModuleSigInfo::contribute(std::list<uint64_t>& contributions) {
  const auto addUnlessPresent = [&](int64_t index) {
    const auto value = static_cast<uint64_t>(index);
    if (std::find(contributions.begin(), contributions.end(), value) == contributions.end()) {
      contributions.push_back(value);
    }
  };
  addUnlessPresent(signalIndex);
  if (kind == kComplex) {
    addUnlessPresent(imagSignalIndex);
  }
}

namespace daq {
namespace {

using SignalTable = std::map<std::string, int64_t>;

void addTriggerBits(SignalTable& table) {
  const std::pair<const char*, int64_t> bits[] = {
      {"trigout1", 106}, {"trigout2", 107}, {"trigout3", 104}, {"trigout4", 105},
      {"trigin1", 102}, {"trigin2", 103}, {"trigin3", 100}, {"trigin4", 101},
      {"trigdio0", 100}, {"trigdio1", 101}, {"trigdemod1phase", 108}, {"trigdemod2phase", 109},
      {"trigdemod4phase", 108}, {"trigdemod8phase", 109}, {"trigawgtrig1", 110}, {"trigawgtrig2", 111},
      {"trigawgtrig3", 112}, {"trigawgtrig4", 113}, {"trigawgmarker1", 114}, {"trigawgmarker2", 115},
      {"trigawgmarker3", 116}, {"trigawgmarker4", 117}};
  table.insert(std::begin(bits), std::end(bits));
}

SignalTable demodTable() {
  SignalTable table{{"x", 0},      {"y", 1},      {"r", 2},      {"theta", 3}, {"df", 3},
                    {"frequency", 4}, {"phase", 5}, {"auxin0", 6}, {"auxin1", 7}, {"dio", 8},
                    {"trigger", 9}, {"xiy", 0}};
  addTriggerBits(table);
  table.emplace("trigawgseq", 118);
  return table;
}

SignalTable impedanceTable() {
  SignalTable table{{"realz", 0},  {"imagz", 1},  {"absz", 2},  {"phasez", 3}, {"frequency", 4},
                    {"param0", 6}, {"param1", 7}, {"drive", 10}, {"bias", 11}, {"z", 0}};
  addTriggerBits(table);
  table.emplace("trigawgseq", 118);
  return table;
}

SignalTable counterTable() {
  SignalTable table{{"value", 0}, {"trigin1", 102}, {"trigin2", 103}, {"trigin3", 100}, {"trigin4", 101},
                    {"trigawgseq", 118}};
  for (int64_t i = 0; i < 8; ++i) table.emplace("triginhd" + std::to_string(i + 1), 100 + i);
  for (int64_t i = 0; i < 4; ++i) table.emplace("trigawgtrig" + std::to_string(i + 1), 110 + i);
  return table;
}

SignalTable triggerStreamTable() {
  SignalTable table;
  for (int64_t i = 0; i < 8; ++i) table.emplace("trigin" + std::to_string(i + 1), 100 + i);
  for (int64_t i = 0; i < 4; ++i) table.emplace("trigawgtrig" + std::to_string(i + 1), 110 + i);
  for (int64_t i = 0; i < 8; ++i) table.emplace("trigmiss" + std::to_string(i + 1), 120 + i);
  return table;
}

std::optional<int64_t> lookUp(const SignalTable& table, const std::string& signal, const char* family) {
  const auto it = table.find(signal);
  if (it == table.end()) {
    QV_LOG(error) << "Unknown or not supported " << family << " signal '" << signal << "'. Ignored.";
    return std::nullopt;
  }
  return it->second;
}

// Index and kind of the signal by the node's sample type; false when it is refused.
bool resolveSignal(const PathSignalPair& pair, DataAcquisitionModuleSigInfo& info) {
  const std::string& path = pair.path;
  const std::string& signal = pair.signal;
  std::optional<int64_t> index;
  if (isSampleStreamPath(SampleStream::kDemod, path)) {
    index = lookUp(demodTable(), signal, "demod");
    if (signal == "theta") info.kind = DataAcquisitionModuleSigInfo::kPhase;
    if (signal == "df") info.kind = DataAcquisitionModuleSigInfo::kFrequency;
    if (signal == "xiy") info.kind = DataAcquisitionModuleSigInfo::kComplex;
  } else if (isSampleStreamPath(SampleStream::kImpedance, path)) {
    if (signal.empty()) {
      QV_LOG(error) << "Node level subscription is not supported for impedance. Ignored.";
      return false;
    }
    index = lookUp(impedanceTable(), signal, "impedance");
    if (signal == "phasez") info.kind = DataAcquisitionModuleSigInfo::kPhase;
    if (signal == "z") info.kind = DataAcquisitionModuleSigInfo::kComplex;
  } else if (isSampleStreamPath(SampleStream::kAuxIn, path)) {
    if (signal == "auxin0" || signal == "auxin1") {
      index = signal == "auxin0" ? 0 : 1;
    } else if (signal.empty()) {
      QV_LOG(error) << "Node level subscription is not supported for auxins. Ignored.";
    } else {
      QV_LOG(error) << "Unknown or not supported auxin signal '" << signal << "'. Ignored.";
    }
  } else if (isSampleStreamPath(SampleStream::kCounter, path)) {
    index = lookUp(counterTable(), signal, "counter");
  } else if (isSampleStreamPath(SampleStream::kTriggerStream, path)) {
    index = lookUp(triggerStreamTable(), signal, "trigger");
  } else {
    index = 0;
  }
  if (!index) {
    return false;
  }
  info.signalIndex = *index;
  if (info.kind == DataAcquisitionModuleSigInfo::kComplex) {
    info.imagSignalIndex = 1;
  }
  return true;
}

std::optional<int32_t> complexSelector(const std::string& word) {
  if (word == "real") return DataAcquisitionModuleSigInfo::kRealPart;
  if (word == "imag") return DataAcquisitionModuleSigInfo::kImagPart;
  if (word == "abs") return DataAcquisitionModuleSigInfo::kAbs;
  if (word == "phase") return DataAcquisitionModuleSigInfo::kPhaseSelector;
  return std::nullopt;
}

}  // namespace

std::shared_ptr<DataAcquisitionModuleSigInfo> parseSignal(const PathSignalPair& pair) {
  auto info = std::make_shared<DataAcquisitionModuleSigInfo>();
  info->signal = pair.signal;
  if (!resolveSignal(pair, *info)) {
    return nullptr;
  }
  std::deque<std::string> operations = pair.operations;
  if (!operations.empty() && operations.front() == "fft") {
    operations.pop_front();
    const auto selector = operations.empty() ? std::nullopt : complexSelector(operations.front());
    if (!selector) {
      QV_LOG(error) << "The signal selector 'fft' must be followed by a complex selector, "
                    << "one of 'real', 'imag', 'abs', or 'phase'. Signal ignored.";
      return nullptr;
    }
    operations.pop_front();
    info->selector = *selector;
    info->isFft = true;
  }
  if (!operations.empty() && operations.front() == "filter") {
    const bool demodXiy = isSampleStreamPath(SampleStream::kDemod, pair.path) && pair.signal == "xiy";
    if (!demodXiy || info->selector < DataAcquisitionModuleSigInfo::kRealPart ||
        info->selector > DataAcquisitionModuleSigInfo::kAbs) {
      QV_LOG(error) << "The signal selector 'filter' can only be applied to 'abs', 'real', or 'imag' complex "
                    << "selector of demodulator FFT(X+iY). Signal ignored.";
      return nullptr;
    }
    operations.pop_front();
    info->selector = DataAcquisitionModuleSigInfo::kFilter;
  }
  if (!operations.empty() && operations.front() == "pwr") {
    operations.pop_front();
    info->isPwr = true;
  }
  if (!operations.empty() && (operations.front() == "avg" || operations.front() == "std")) {
    info->isAvg = operations.front() == "avg";
    info->isStd = operations.front() == "std";
    operations.pop_front();
  }
  if (info->selector == DataAcquisitionModuleSigInfo::kFilter && (info->isAvg || info->isPwr || info->isStd)) {
    QV_LOG(error) << "No further operations can be applied to the filter output. Signal ignored.";
    return nullptr;
  }
  if (!operations.empty()) {
    std::string rest;
    for (const auto& operation : operations) {
      rest += rest.empty() ? operation : "." + operation;
    }
    QV_LOG(warning) << "Unsupported signal extensions '" << rest << "'. Signal ignored.";
    return nullptr;
  }
  return info;
}

}  // namespace daq
}  // namespace quvane
