// One compensation step: the internal sweeper measures every range combination that the step's
// reference needs, each trace is stored and checked, and the instrument settings that must not
// change are watched.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/placeholders.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/module_impedance/freq_limits.hpp"
#include "quvane/module_impedance/impedance_module.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/core_waves.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/module_sweeper/sweeper.hpp"
#include "session_node_access.hpp"

namespace quvane::impedance {
namespace {


std::atomic<int64_t> rangeSettlingMs{CompensationPauses{}.rangeSettlingMs};
std::atomic<int64_t> sweepPollMs{CompensationPauses{}.sweepPollMs};

// Sets a node for a part of a step and sets it back on the way out; the release only logs.
class ScopedNodeSetting {
 public:
  ScopedNodeSetting(ImpedanceNodeAccess& nodes, std::string path, int64_t restore, const char* failure)
      : nodes_(nodes), path_(std::move(path)), restore_(restore), failure_(failure) {}
  ~ScopedNodeSetting() {
    if (!armed_) return;
    try {
      nodes_.setInt(path_, restore_);
    } catch (...) {
      QV_LOG(warning) << failure_;
    }
  }
  ScopedNodeSetting(const ScopedNodeSetting&) = delete;
  ScopedNodeSetting& operator=(const ScopedNodeSetting&) = delete;
  void arm() { armed_ = true; }

 private:
  ImpedanceNodeAccess& nodes_;
  std::string path_;
  int64_t restore_;
  const char* failure_;
  bool armed_ = false;
};

class VoltageInputOffGuard {
 public:
  VoltageInputOffGuard(ImpedanceNodeAccess& nodes, const Placeholders& device, DeviceFamily family)
      : on_(nodes, device.expand("/$device$/sigins/0/on"), 1, "Could not turn voltage on after 2T compensation.") {
    if (family != DeviceFamily::Dornik) return;
    nodes.setInt(device.expand("/$device$/sigins/0/on"), 0);
    on_.arm();
  }

 private:
  ScopedNodeSetting on_;
};

class TwoTerminalModeGuard {
 public:
  TwoTerminalModeGuard(ImpedanceNodeAccess& nodes, const Placeholders& device)
      : mode_(nodes, device.expand("/$device$/imps/0/mode"), 0, "Could not change impedance mode after compensation.") {
    nodes.setInt(device.expand("/$device$/imps/0/mode"), 1);
    mode_.arm();
  }

 private:
  ScopedNodeSetting mode_;
};

class InputAutoRangeGuard {
 public:
  InputAutoRangeGuard(ImpedanceNodeAccess& nodes, const Placeholders& device)
      : autoRange_(nodes, device.expand("/$device$/imps/0/auto/inputrange"), 1,
                   "Could not change back to auto mode after compensation.") {
    nodes.setInt(device.expand("/$device$/imps/0/auto/inputrange"), 0);
    autoRange_.arm();
    nodes.setInt(device.expand("/$device$/sigins/0/autorange"), 1);
  }

 private:
  ScopedNodeSetting autoRange_;
};

bool fourTerminalEligible(const RangeEntry& entry, int32_t step) {
  if (step == 0) return entry.shortRule.empty();
  if (step == 1) return entry.openRule.empty();
  return entry.loadStep == step && entry.loadRule.empty();
}

bool twoTerminalEligible(const RangeEntry& entry, int32_t step) {
  if (step == 0) return entry.short2TRule.empty();
  if (step == 1) return entry.open2TRule.empty();
  return entry.load2TStep == step && entry.load2TRule.empty();
}

using Waves = qvData<CoreSweeperWave>;

// The newest wave of a sweeper result, or null.
CoreSweeperWave* newestWave(CoreNodeTree& tree, const std::string& path) {
  const auto found = tree.find(path);
  if (found == tree.end()) return nullptr;
  auto* waves = dynamic_cast<Waves*>(found->second.get());
  if (waves == nullptr || waves->chunks() == 0 || waves->lastChunk().samples.empty()) return nullptr;
  return &waves->lastChunk().samples.front();
}

struct TraceWaves {
  CoreSweeperWave* impedance = nullptr;
  CoreSweeperWave* voltage = nullptr;
  CoreSweeperWave* current = nullptr;
};

// A stream that never arrived fails the step: a trace left as it was would pass for measured.
TraceWaves requireTraceWaves(CoreNodeTree& results, const Placeholders& device) {
  std::string missing;
  const auto need = [&](const std::string& path, const char* what) {
    CoreSweeperWave* wave = newestWave(results, path);
    if (wave == nullptr) missing += (missing.empty() ? "" : ", ") + path + " (" + what + ")";
    return wave;
  };
  TraceWaves waves;
  waves.impedance = need(device.expand("/$device$/imps/0/sample"), "impedance");
  waves.voltage = need(device.expand("/$device$/demods/$vDemod$/sample"), "voltage demodulator");
  waves.current = need(device.expand("/$device$/demods/$cDemod$/sample"), "current demodulator");
  if (!missing.empty()) QV_THROW(QVException("No samples arrived from " + missing + "."));
  return waves;
}

// The framework's time-out of one request to a module thread ("Timeout during subscribe in sweep
// module.", "Timeout during read."); the request stays queued or can be asked again.
bool isRequestTimeout(const QVAPIException& e) { return std::string_view(e.what()).starts_with("Timeout during "); }

}  // namespace

void setCompensationPausesForTests(CompensationPauses pauses) {
  rangeSettlingMs = pauses.rangeSettlingMs;
  sweepPollMs = pauses.sweepPollMs;
}

const std::vector<RangeEntry>& ImpedanceModule::stepRangeTable() const {
  if (highImpedanceLoad_ && (effectiveMode_ & 4) != 0 && !currentInputAux_) return highImpedanceRangeTable_;
  return effectiveMode_ == kInternal ? internalRangeTable_ : standardRangeTable_;
}

ReferencePair ImpedanceModule::referenceFor(int64_t step) const {
  const auto load = [&](int n) { return ReferencePair{loads_[n][0], loads_[n][1]}; };
  switch (step) {
    case 0:
      return effectiveMode_ == kThreeLoads ? load(0) : ReferencePair{0.0, 0.0};
    case 1:
      if (effectiveMode_ == kThreeLoads) return load(1);
      if (effectiveMode_ == kInternal) return {openResistance_, inputCapacitance_ + strayCapacitance_};
      return {1e18, 0.0};
    case 2:
      return load(2);
    case 3:
      return load(3);
    default:
      return {0.0, 0.0};
  }
}

void ImpedanceModule::publishProgress(double value) {
  progressParam_->setDouble(value);
  lastProgress_ = value;
  messageParam_->setString(messageText(true));
}

void ImpedanceModule::askSweeper(const std::function<void()>& request, const std::function<bool()>& served) {
  // The sweeper serves requests between its passes, and a pass that waits on a slow server (a
  // busy machine) can outlast the framework's limit for one request: the step asks again while
  // the sweeper's thread works, until a set from outside or a stop of this module.
  for (;;) {
    try {
      request();
      return;
    } catch (const QVAPIException& e) {
      if (!isRequestTimeout(e) || !sweeper_->isRunning() || sweeper_->hasThrown()) throw;
      QV_LOG(debug) << "Impedance module: the internal sweep is still busy: " << e.what();
    }
    if (interruptRequested_) QV_THROW(QVInterruptException());
    // Served after its wait ended: asked again, it would start over.
    if (served && served()) return;
  }
}

void ImpedanceModule::configureSweeper() {
  const bool precise = precision_ == 1;
  Sweeper& sweeper = *sweeper_;
  sweeper.setString("sweep/device", device_);
  sweeper.setString("sweep/gridnode", "oscs/0/freq");
  sweeper.setDouble("sweep/start", startFrequency_);
  sweeper.setDouble("sweep/stop", stopFrequency_);
  sweeper.setInt("sweep/samplecount", sampleCount_);
  sweeper.setInt("sweep/loopcount", 1);
  sweeper.setInt("sweep/xmapping", 1);
  sweeper.setInt("sweep/scan", 0);
  sweeper.setDouble("sweep/bandwidth", 0.0);
  sweeper.setDouble("sweep/maxbandwidth", precise ? 2.0 : 10.0);
  sweeper.setInt("sweep/bandwidthoverlap", 1);
  sweeper.setDouble("sweep/omegasuppression", precise ? 200.0 : 160.0);
  sweeper.setDouble("sweep/settling/time", 0.001);
  sweeper.setDouble("sweep/settling/inaccuracy", precise ? 4.5e-06 : 4.5e-05);
  sweeper.setDouble("sweep/averaging/tc", precise ? 50.0 : 20.0);
  sweeper.setInt("sweep/averaging/sample", 20);
  sweeper.setDouble("sweep/averaging/time", precise ? 0.5 : 0.1);
}

bool ImpedanceModule::runCalibrationStep(int32_t step) {
  try {
    if (statusBits_ != 0) {
      checkSettingsChanged(settingsSnapshot_, device_, *nodes_, *this, true);
    } else {
      takeSettingsSnapshot(settingsSnapshot_, device_, *nodes_, *this);
    }
    progressParam_->setDouble(0.0);
    const auto mode = static_cast<ImpedanceCalibrationMode>(effectiveMode_);
    const std::string stepName = impedanceStep2String(mode, static_cast<ImpedanceCalibrationStep>(step));
    const std::string started = "Started calibration step " + stepName + ".";
    QV_LOG(status) << started;
    addMessage(0, started);
    lastProgress_ = progressParam_->getDouble();
    messageParam_->setString(messageText(true));

    const std::vector<RangeEntry>& table = stepRangeTable();
    Placeholders device("device", device_);
    device.set("vDemod", std::to_string(voltageDemod_));
    device.set("cDemod", std::to_string(currentDemod_));
    const bool twoTerminal = nodes_->getInt(device.expand("/$device$/imps/0/mode")) == 1;
    // A sweep point may wait for the current demodulator to show the new frequency; switched off,
    // it never does, and its trace could not be stored anyway. Refuse before any range is set.
    const std::string currentEnable = device.expand("/$device$/demods/$cDemod$/enable");
    if (nodes_->getInt(currentEnable) == 0) {
      QV_THROW(QVException("The current demodulator " + std::to_string(currentDemod_) + " is switched off (" +
                           currentEnable + " is 0)."));
    }
    if (sweeper_->isStopped()) sweeper_->start();
    configureSweeper();
    for (const char* stream : {"/$device$/imps/0/sample", "/$device$/demods/$vDemod$/sample",
                               "/$device$/demods/$cDemod$/sample"}) {
      askSweeper([&] { sweeper_->subscribe(device.expand(stream)); });
    }

    uint64_t total = 0;
    uint64_t counter = 0;
    if (effectiveMode_ == kThreeLoads) {
      total = 1;
    } else {
      if (currentInputAux_) {
        total = 1;
      } else {
        for (const RangeEntry& entry : table) total += fourTerminalEligible(entry, step) ? 1 : 0;
      }
      if (effectiveMode_ == kInternal) {
        if (deviceFamily_ == DeviceFamily::Dornik) {
          for (const RangeEntry& entry : table) total += twoTerminalEligible(entry, step) ? 1 : 0;
        }
        nodes_->setInt(device.expand("/$device$/imps/0/mode"), 0);
      }
    }

    for (size_t i = 0; i < table.size(); ++i) {
      const RangeEntry& entry = table[i];
      if (!fourTerminalEligible(entry, step)) continue;
      if (step == 1 && (effectiveMode_ & 2) != 0) {
        SetOpenFreqLimits limits(device_, *nodes_);
        measureCalibrationTrace(step, i, entry, twoTerminal, counter, total);
      } else if ((step == 2 || step == 3) && deviceFamily_ == DeviceFamily::Dornik && (effectiveMode_ & 4) != 0 &&
                 !currentInputAux_) {
        InputAutoRangeGuard autoRange(*nodes_, device);
        measureCalibrationTrace(step, i, entry, twoTerminal, counter, total);
      } else {
        measureCalibrationTrace(step, i, entry, twoTerminal, counter, total);
        if (step == 2 && (effectiveMode_ == kThreeLoads || currentInputAux_)) break;
      }
    }
    if (deviceFamily_ == DeviceFamily::Dornik && effectiveMode_ == kInternal) {
      VoltageInputOffGuard voltageOff(*nodes_, device, DeviceFamily::Dornik);
      TwoTerminalModeGuard twoTerminalMode(*nodes_, device);
      for (size_t i = 0; i < table.size(); ++i) {
        if (twoTerminalEligible(table[i], step)) measureCalibrationTrace(step, i, table[i], true, counter, total);
      }
    }
    if (checkSettingsChanged(settingsSnapshot_, device_, *nodes_, *this, false)) return false;
    const std::string finished = "Calibration step " + stepName + " successfully finished.";
    QV_LOG(status) << finished;
    addMessage(0, finished);
    return true;
  } catch (const QVInterruptException&) {
    addMessage(0, "Calibration interrupted.");
    QV_LOG(debug) << "Impedance module: Calibration interrupted.";
  } catch (const QVException& e) {
    const std::string text = std::string("Calibration failed. ") + e.what();
    QV_LOG(error) << text;
    addMessage(2, text);
  } catch (const std::exception&) {
    QV_LOG(warning) << "Impedance module: Calibration failed.";
    addMessage(2, "Calibration failed.");
  }
  return false;
}

void ImpedanceModule::measureCalibrationTrace(int32_t step, size_t entryIndex, const RangeEntry& entry,
                                              bool twoTerminal, uint64_t& traceCounter, uint64_t traceTotal) {
  Placeholders device("device", device_);
  device.set("vDemod", std::to_string(voltageDemod_));
  device.set("cDemod", std::to_string(currentDemod_));
  const ReferencePair reference = referenceFor(step_);
  const double amplitude = applyRangeEntry(entry, reference.first);
  sleepMs(rangeSettlingMs);
  askSweeper([&] { sweeper_->execute(); }, [&] { return !sweeper_->finished(); });
  const uint64_t k = traceCounter++;
  const double total = static_cast<double>(std::max<uint64_t>(traceTotal, 1));
  const double base = static_cast<double>(k) / total;
  double lastShown = 0.0;
  for (uint64_t polls = 0; !sweeper_->finished(); ++polls) {
    if (interruptRequested_) QV_THROW(QVInterruptException());
    sleepMs(sweepPollMs);
    const double p = sweeper_->progress();
    const double value = p / total + base;
    progressValue_ = value;
    if (polls % 128 == 0) {
      char line[96];
      std::snprintf(line, sizeof line, "Calibration progress %0.0f%% (%0.0f%%)", value * 100.0, p * 100.0);
      QV_LOG(debug) << line;
    }
    if (value - lastShown > 0.01) {
      publishProgress(value);
      lastShown = value;
    }
  }
  if (sweeper_->hasThrown()) {
    // Its thread ended on an error and left no trace: most often the server went away, which a
    // read of our own then names.
    nodes_->getInt(device.expand("/$device$/imps/0/mode"));
    QV_THROW(QVException("The internal sweep stopped after an error on its thread."));
  }

  CoreNodeTree results;
  askSweeper([&] {
    results.clear();
    sweeper_->read(results);
  });
  const auto [impedance, voltage, current] = requireTraceWaves(results, device);
  const std::vector<double> realz = impedance->getSignal("realz");
  const std::vector<double> imagz = impedance->getSignal("imagz");
  const std::vector<double> grid = impedance->getSignal("grid");
  const std::vector<uint64_t> rawFlags = impedance->getIntegerSignal("flags");
  const std::vector<double> ix = current->getSignal("x");
  const std::vector<double> iy = current->getSignal("y");
  const std::vector<double> vx = voltage->getSignal("x");
  const std::vector<double> vy = voltage->getSignal("y");

  if (entryIndex >= compensationData_.traces.size()) {
    // Spare rows that the trace list does not hold are skipped rather than written past.
    QV_LOG(warning) << "Impedance module: no trace " << entryIndex << " for the measured range.";
  } else {
    CalibTrace& trace = compensationData_.traces[entryIndex];
    trace.frequency = grid;
    const auto z = [&](size_t i) {
      return i < realz.size() && i < imagz.size() ? Complex(realz[i], imagz[i]) : Complex(NAN, NAN);
    };
    const auto pair = [](const std::vector<double>& a, const std::vector<double>& b, size_t i) {
      return i < a.size() && i < b.size() ? Complex(a[i], b[i]) : Complex(NAN, NAN);
    };
    const auto illegal = [&] {
      QV_LOG(error) << "Illegal impedance calibration step.";
      addMessage(2, "Illegal impedance calibration step.");
    };
    if (twoTerminal && effectiveMode_ == kInternal) {
      if (step == 0) {
        for (size_t i = 0; i < trace.short2Pt.size(); ++i) trace.short2Pt[i] = z(i) - shortResistance_;
        trace.short2TRL = reference;
      } else if (step == 2 || step == 3) {
        for (size_t i = 0; i < trace.load2Pt.size(); ++i) trace.load2Pt[i] = z(i);
        trace.load2TRC = reference;
      } else if (step != 1) {
        illegal();
      }
    } else {
      double g = amplitude * static_cast<double>(entry.currentGain * entry.voltageGain);
      if (currentInverted_) g = -g;
      const auto gain = [&](size_t i) { return Complex(g, 0.0) / pair(ix, iy, i); };
      if (step == 0) {
        const double offset = effectiveMode_ == kInternal ? shortResistance_ : 0.0;
        for (size_t i = 0; i < trace.shortData.size(); ++i) trace.shortData[i] = z(i) - offset;
        for (size_t i = 0; i < trace.commonMode.size(); ++i) {
          trace.commonMode[i] = voltageInverted_ ? -pair(vx, vy, i) : pair(vx, vy, i);
        }
        trace.shortRL = reference;
        trace.short2TRL = reference;
        for (size_t i = 0; i < trace.short2Pt.size(); ++i) trace.short2Pt[i] = gain(i);
      } else if (step == 1) {
        for (size_t i = 0; i < trace.openData.size(); ++i) trace.openData[i] = z(i);
        trace.openRC = reference;
      } else if (step == 2 || step == 3) {
        for (size_t i = 0; i < trace.loadData.size(); ++i) trace.loadData[i] = z(i);
        trace.loadRC = reference;
        trace.load2TRC = reference;
        for (size_t i = 0; i < trace.load2Pt.size(); ++i) trace.load2Pt[i] = gain(i);
      } else {
        illegal();
      }
    }
  }
  std::vector<int64_t> flags(rawFlags.begin(), rawFlags.end());
  const TraceValidationContext context{effectiveMode_, step, appliedCurrentRange_, appliedVoltageRange_};
  validateTrace(context, *this, grid, realz, imagz, reference, flags, twoTerminal,
                validationEnabled_ && !currentInputAux_ && !voltageInputAux_);
}

double ImpedanceModule::applyRangeEntry(const RangeEntry& entry, double R) {
  Placeholders device("device", device_);
  device.set("sigout", std::to_string(outputSelect_));
  device.set("amplitude", std::to_string(outputDemod_));
  ClientSession& s = session();
  const auto path = [&](const char* p) { return NodePath(device.expand(p)); };
  double amplitude = s.getDouble(path("/$device$/sigouts/$sigout$/amplitudes/$amplitude$"));
  if (effectiveMode_ == kInternal) amplitude = 0.3;
  double writtenCurrentRange = entry.currentRange;
  switch (deviceFamily_) {
    case DeviceFamily::Dornik:
      s.setDouble(path("/$device$/currins/0/range"), entry.currentRange);
      s.setDouble(path("/$device$/sigins/0/range"), entry.voltageRange);
      break;
    case DeviceFamily::Brixo: {
      if (s.getInt(path("/$device$/zctrls/0/tamp/0/currentgain")) != entry.currentGain) {
        s.setInt(path("/$device$/zctrls/0/tamp/0/currentgain"), entry.currentGain);
        sleepMs(rangeSettlingMs);
      }
      if (s.getInt(path("/$device$/zctrls/0/tamp/0/voltagegain")) != entry.voltageGain) {
        s.setInt(path("/$device$/zctrls/0/tamp/0/voltagegain"), entry.voltageGain);
        sleepMs(rangeSettlingMs);
      }
      const double offset = s.getDouble(path("/$device$/zctrls/0/tamp/0/offset"));
      if (std::abs(offset - entry.amplifierOffset) > 1e-7) {
        s.setDouble(path("/$device$/zctrls/0/tamp/0/offset"), entry.amplifierOffset);
        QV_LOG(status) << "Changed TA offset from " << offset << " to " << entry.amplifierOffset;
        sleepMs(rangeSettlingMs);
      }
      s.setDouble(path("/$device$/sigins/0/range"), entry.currentInputRange);
      s.setDouble(path("/$device$/sigins/1/range"), entry.voltageRange);
      writtenCurrentRange = entry.currentInputRange;
      break;
    }
    case DeviceFamily::Catrel:
      QV_LOG(warning) << "Impedance Analyzer not implemented for CATREL device family.";
      return amplitude;
    default:
      QV_LOG(error) << "Illegal device type.";
      return amplitude;
  }
  appliedCurrentRange_ = entry.currentInputRange;
  appliedVoltageRange_ = entry.voltageRange;
  if (effectiveMode_ == kInternal) {
    QV_LOG(status) << "Current input range set to " << writtenCurrentRange << ", voltage input range set to "
                   << entry.voltageRange << ".";
  }
  const bool dornik = deviceFamily_ == DeviceFamily::Dornik;
  const double r0 = dornik ? 100.0 : 50.0;
  const double factor = dornik ? 0.9 : 0.5;
  const double currentLimit = entry.currentRange * factor * (r0 + R);
  double limited = std::min(currentLimit, amplitude);
  if (R != 0.0) limited = std::min(limited, factor * entry.voltageRange * (r0 + R) / R);
  s.setDouble(path("/$device$/sigouts/$sigout$/amplitudes/$amplitude$"), limited);
  if (dornik) s.setDouble(path("/$device$/sigouts/$sigout$/range"), limited / 0.9);
  return limited;
}

}  // namespace quvane::impedance
