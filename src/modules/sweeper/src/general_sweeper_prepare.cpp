#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <boost/algorithm/string/split.hpp>

#include "quvane/module_fft/event_statistics.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/hw_time_constant.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/module_base/channel_bounds.hpp"
#include "quvane/module_support/demodulator_filter.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/session/client_session.hpp"
#include "quvane/module_sweeper/general_sweeper.hpp"
#include "quvane/module_sweeper/sweeper_paths.hpp"

// The sweep preparation: checks, the channel records and the fast-mode decision, the filter order
// and bandwidth control with the demodulator readout, the per-point tables and the sweep start;
// the visiting order and one-period points; the writers that reach every device.

namespace quvane::detail {

struct PrepareValues {
  bool anyDemodUsed = false;
  double settlingFactor = 0;
  bool anySinc = false;
  uint64_t minHarmonic = 4294967295u;
  bool harmonicFound = false;
  double minRate = 1e6;
  /// Index 1 to 8: the largest bandwidth of that order the hardware allows.
  std::array<double, 9> bandwidthCeiling{};
};

namespace {

bool isUsed(const DemodInfo& d) { return d.subscribed || d.usedByImpedance; }

NodePath demodNode(const SweepDevice& device, std::size_t d, const char* leaf) {
  return NodePath("/" + device.serial + "/demods/" + std::to_string(d) + "/" + leaf);
}

double suppressionFactor(double omegaSuppression, uint64_t order) {
  return omegaSuppression > 0
             ? 1.0 / std::sqrt(std::pow(10.0, omegaSuppression / (10.0 * static_cast<double>(order))) - 1.0)
             : 1e9;
}

}  // namespace

// --- Device control ---------------------------------------------------------------------------------------

std::string GeneralSweeper::devicePath(const SweepDevice& device, const std::string& relative) const {
  return "/" + device.serial + "/" + relative;
}

void GeneralSweeper::setDoubleAll(const std::string& relative, double value) {
  for (const SweepDevice& d : devices_) session().setDouble(NodePath(devicePath(d, relative)), value);
}
void GeneralSweeper::asyncSetDoubleAll(const std::string& relative, double value) {
  for (const SweepDevice& d : devices_) session().asyncSetDouble(NodePath(devicePath(d, relative)), value);
}
void GeneralSweeper::setIntAll(const std::string& relative, int64_t value) {
  for (const SweepDevice& d : devices_) session().setInt(NodePath(devicePath(d, relative)), value);
}
void GeneralSweeper::asyncSetIntAll(const std::string& relative, int64_t value) {
  for (const SweepDevice& d : devices_) session().asyncSetInt(NodePath(devicePath(d, relative)), value);
}

void GeneralSweeper::setConfirmed(const SweepDevice& device, const std::string& path, double value) {
  if (device.echoAfterSet) {
    session().setDouble(NodePath(path), value);
    session().echoDevice(device.serial);
  } else {
    session().syncSetDouble(NodePath(path), value);
  }
}

void GeneralSweeper::setDoubleAllConfirmed(const std::string& relative, double value) {
  for (const SweepDevice& d : devices_) {
    const NodePath path(devicePath(d, relative));
    if (d.echoAfterSet) {
      session().setDouble(path, value);
      session().echoDevice(d.serial);
      session().getAsEvent(path);
    } else {
      session().syncSetDouble(path, value);
    }
  }
}

void GeneralSweeper::echoAll() {
  for (const SweepDevice& d : devices_) session().echoDevice(d.serial);
}

void GeneralSweeper::forUsedDemods(const std::function<void(SweepDevice&, std::size_t)>& f) {
  for (SweepDevice& device : devices_) {
    for (std::size_t d = 0; d < device.demods.size(); ++d) {
      if (isUsed(device.demods[d])) f(device, d);
    }
  }
}

void GeneralSweeper::renewImpedanceAutoSuppress(SweepDevice& device, uint64_t timestamp) {
  for (std::size_t i = 0; i < device.impedances.size(); ++i) {
    if (device.impedances[i].enabled) {
      session().asyncSetInt(NodePath(devicePath(device, "imps/" + std::to_string(i) + "/auto/suppress")), 1);
    }
  }
  device.autoSuppressDeadline = timestamp + static_cast<uint64_t>(10.0 / device.timeBase);
}

void GeneralSweeper::restartImpedanceRanging() {
  for (const SweepDevice& device : devices_) {
    if (device.family == static_cast<int32_t>(DeviceFamily::Brixo)) continue;
    if (stepIndex_ == 0) {
      if (device.family == static_cast<int32_t>(DeviceFamily::Dornik)) {
        session().setDouble(NodePath(devicePath(device, "currins/0/range")), 1e-6);
      }
      session().setInt(NodePath(devicePath(device, "raw/impedance/minmaxreset")), 1);
    }
    if (currentInputsInternal_) session().setInt(NodePath(devicePath(device, "currins/0/autorange")), 1);
    if (voltageInputsInternal_) session().setInt(NodePath(devicePath(device, "sigins/0/autorange")), 1);
  }
}

void GeneralSweeper::restartAwgSweep() {
  try {
    setIntAll("raw/awgs/0/sweeps/0/enable", 0);
    setDoubleAll("raw/awgs/0/sweeps/0/duration", 0);
    setIntAll("raw/awgs/0/sweeps/0/mode", gridNodeIsAwgTrigger_ ? 0 : 1);
    if (!gridNodeIsAwgTrigger_) {
      setIntAll("raw/awgs/0/sweeps/0/count", 1);
      for (const SweepDevice& d : devices_) {
        session().setString(NodePath(devicePath(d, "raw/awgs/0/sweeps/0/node")), devicePath(d, gridNode_));
      }
    } else {
      setIntAll("raw/awgs/0/sweeps/0/count", static_cast<int64_t>(sampleCount_));
    }
    setIntAll("raw/awgs/0/sweeps/0/enable", 1);
  } catch (const QVException&) {
    QV_LOG(warning) << "Could not restart AWG. Is the AWG available on the specified device?";
  }
}

// --- Preparation ------------------------------------------------------------------------------------------

void GeneralSweeper::resetState() {
  QV_LOG(debug) << "Sweep execute, averaging " << averagingSamples_ << " samples " << averagingTime_ << " s or "
                << averagingTc_ << " x tc, settling " << settlingTime_ << "s or " << settlingTc_ << " x tc ("
                << settlingInaccuracy_ << ")";
  if (deviceParam_->getString().empty()) {
    QV_THROW(QVAPIException(
        "Device has not been set. The parameter 'device' must be set to a device ID in order for the sweeper module "
        "to work."));
  }
  if (start_ >= stop_) {
    QV_THROW(QVAPIException("Sweep start value " + std::to_string(start_) + " must be below the stop value " +
                            std::to_string(stop_) + "."));
  }
  if (sampleCount_ < 2) QV_THROW(QVAPIException("At least two samples must be recorded in a sweep."));
  if (settlingTime_ < 0) QV_THROW(QVAPIException("Sweep settling time must be equal or larger zero."));

  std::lock_guard lock(resultMutex_);
  prepareChannels();
  PrepareValues values;
  prepareFilters(values);
  preparePoints(values);
}

void GeneralSweeper::prepareChannels() {
  for (SweepDevice& device : devices_) {
    const auto count = [&](const char* branch) {
      return countChildNodes(session(), "/" + device.serial + "/" + branch + "/");
    };
    device.demods.resize(count("demods"));
    device.impedances.resize(count("imps"));
    device.boxcars.resize(count("boxcars"));
    for (DemodInfo& d : device.demods) d.resetToDefault();
    for (ImpedanceInfo& i : device.impedances) i = ImpedanceInfo{false, false, i.subscribed};
    for (BoxcarInfo& b : device.boxcars) b.enabled = false;
  }
  for (SweepDevice& device : devices_) {
    if (gridNodeIsOscFrequency_ && device.family == static_cast<int32_t>(DeviceFamily::Evrano)) {
      QV_LOG(status) << "Device is an EVRANO.";
    } else if (!sincFilter_) {
      continue;
    }
    if (gridNode_.empty()) {
      QV_LOG(warning) << "Tried to subscribe to an empty grid node.";
      break;
    }
    device.gridNodePath = devicePath(device, gridNode_);
    subscribeDeviceNodes(device.gridNodePath, true);
  }
  fastSweep_ = oscFrequencyGridNodeRegex().matchesWhole(gridNode_);
  for (SweepDevice& device : devices_) {
    device.active = false;
    if (fastSweep_) {
      std::vector<std::string> parts;
      boost::algorithm::split(parts, gridNode_, [](char c) { return c == '/'; });
      if (parts.size() >= 3 && !parts[1].empty() &&
          parts[1].find_first_not_of("0123456789") == std::string::npos) {
        oscillatorIndex_ = std::stoull(parts[1]);
        QV_LOG(debug) << "Oscillator index " << oscillatorIndex_ << " for path " << gridNode_;
      } else {
        QV_LOG(warning) << "Oscillator index not found for path " << gridNode_;
      }
    }
    const auto mark = [&](DemodInfo& d) {
      d.controlled = fastSweep_ && static_cast<uint64_t>(d.oscSelect) == oscillatorIndex_;
      if (d.controlled && d.subscribed) device.active = true;
    };
    try {
      for (std::size_t d = 0; d < device.demods.size(); ++d) {
        device.demods[d].oscSelect =
            session().getInt(NodePath(devicePath(device, "demods/" + std::to_string(d) + "/oscselect")));
        mark(device.demods[d]);
      }
    } catch (const QVAPIException&) {
      const bool brixo = device.family == static_cast<int32_t>(DeviceFamily::Brixo);
      if (!brixo) {
        QV_LOG(error) << "All newer devices should have a valid oscselect node for the demodulators.";
      }
      static constexpr std::array<int64_t, 8> kBrixo{0, 0, 0, 1, 1, 1, 0, 1};
      static constexpr std::array<int64_t, 8> kOthers{0, 0, 0, 0, 1, 1, 1, 1};
      for (std::size_t d = 0; d < device.demods.size(); ++d) {
        // Beyond the eighth demodulator the table is continued with its last entry.
        device.demods[d].oscSelect = (brixo ? kBrixo : kOthers)[std::min<std::size_t>(d, 7)];
        mark(device.demods[d]);
      }
    }
    impedanceTwoTerminal_ = false;
    try {
      for (std::size_t i = 0; i < device.impedances.size(); ++i) {
        ImpedanceInfo& imp = device.impedances[i];
        const std::string base = "imps/" + std::to_string(i) + "/";
        const auto readInt = [&](const std::string& rel) { return session().getInt(NodePath(devicePath(device, base + rel))); };
        imp.enabled = readInt("enable") == 1;
        if (!imp.subscribed) continue;
        const int64_t osc = readInt("demod/oscselect");
        const int64_t v = readInt("voltage/demodselect");
        const int64_t c = readInt("current/demodselect");
        const int64_t m = readInt("mode");
        if (m == 1) impedanceTwoTerminal_ = true;
        const auto valid = [&](int64_t index) {
          return index >= 0 && static_cast<std::size_t>(index) < device.demods.size();
        };
        bool cv = false;
        bool cc = false;
        if (m == 0 && valid(v)) {
          DemodInfo& d = device.demods[static_cast<std::size_t>(v)];
          cv = fastSweep_ && osc == d.oscSelect;
          d.controlled = d.controlled || cv;
          d.usedByImpedance = true;
          device.active = true;
        }
        if (valid(c)) {
          DemodInfo& d = device.demods[static_cast<std::size_t>(c)];
          cc = fastSweep_ && osc == d.oscSelect;
          d.controlled = d.controlled || cc;
          d.usedByImpedance = true;
          device.active = true;
        }
        imp.controlled = cc && (m != 0 || cv);
        imp.demodRate = session().getDouble(NodePath(devicePath(device, base + "demod/rate")));
        imp.currentDemod = static_cast<uint64_t>(c);
      }
    } catch (const QVAPIException&) {
      QV_LOG(warning) << "Cannot access impedance registers.";
    }
  }
  if (!fastSweep_) {
    QV_LOG(status) << "Sweeper will run in slower synchronous set mode as sweep parameter is not a oscillator "
                      "frequency.";
  } else if (std::none_of(devices_.begin(), devices_.end(), [](const SweepDevice& d) { return d.active; })) {
    fastSweep_ = false;
    QV_LOG(warning) << "Sweeper will run in slower synchronous set mode. Enable controlled demodulators to get fast "
                       "mode.";
  }
}

double GeneralSweeper::probeMinTimeConstant(uint64_t demod) {
  double result = 0;
  for (const SweepDevice& device : devices_) {
    const std::string path = devicePath(device, "demods/" + std::to_string(demod) + "/timeconstant");
    const double saved = order_ != 0
                             ? DemodulatorFilter(static_cast<uint64_t>(order_)).nepBandwidthToTimeConstant(bandwidth_)
                             : session().getDouble(NodePath(path));
    setConfirmed(device, path, 1e-12);
    result = std::max(result, session().getDouble(NodePath(path)));
    setConfirmed(device, path, saved);
  }
  return result;
}

void GeneralSweeper::prepareFilters(PrepareValues& v) {
  for (SweepDevice& device : devices_) {
    const auto used = std::find_if(device.demods.begin(), device.demods.end(), isUsed);
    if (used == device.demods.end()) continue;
    v.anyDemodUsed = true;
    if (minTimeConstant_ == 0 && bandwidthControl_ != 0) {
      minTimeConstant_ = probeMinTimeConstant(static_cast<uint64_t>(used - device.demods.begin()));
    }
  }
  const int64_t order = chooseFilterOrder();
  if (fastSweep_) {
    for (SweepDevice& device : devices_) {
      if (!device.impedances.empty()) renewImpedanceAutoSuppress(device, 0);
    }
  }
  effectiveOrder_ = static_cast<uint64_t>(order);
  v.settlingFactor = DemodulatorFilter(effectiveOrder_).settlingTimeFactor(settlingInaccuracy_);

  if (fastSweep_ && bandwidthControl_ != 0) {
    prepareFastDemodRates();
  } else if (bandwidthControl_ == 0) {
    adoptManualFilters(v);
  } else {
    applyControlledBandwidth();
  }
  QV_LOG(debug) << "Sweep fast: " << fastSweep_ << ", bandwidth control: " << bandwidthControl_
                << ", bw: " << bandwidth_;
  readDemodFilters(v);
  for (uint64_t k = 1; k <= 8; ++k) {
    const double ceiling = DemodulatorFilter(k).timeConstantToNepBandwidth(minTimeConstant_);
    v.bandwidthCeiling[k] = bandwidthControl_ == 2 ? std::min(ceiling, maxBandwidth_) : ceiling;
  }
}

int64_t GeneralSweeper::chooseFilterOrder() {
  if (order_ != 0) {
    if (order_ < 1) QV_THROW(QVAPIException("Order must be larger than zero."));
    return order_;
  }
  // Without a set order the first used demodulator's own order rules.
  for (SweepDevice& device : devices_) {
    for (std::size_t d = 0; d < device.demods.size(); ++d) {
      if (!isUsed(device.demods[d])) continue;
      const int64_t read = session().getInt(demodNode(device, d, "order"));
      if (read < 0) QV_THROW(QVAPIException("Order must be larger than zero."));
      return read > 0 ? read : 4;
    }
  }
  return 4;
}

void GeneralSweeper::prepareFastDemodRates() {
  bool anyFast = false;
  for (SweepDevice& device : devices_) {
    for (std::size_t d = 0; d < device.demods.size(); ++d) {
      DemodInfo& info = device.demods[d];
      if (isUsed(info)) session().setInt(demodNode(device, d, "order"), static_cast<int64_t>(effectiveOrder_));
      info.rate = session().getDouble(demodNode(device, d, "rate"));
      info.order = static_cast<int64_t>(effectiveOrder_);
      if (isUsed(info) && info.rate > 0.01) anyFast = true;
    }
  }
  if (!anyFast) {
    QV_LOG(warning) << "All subscribed demodulator sampling rates are smaller than 10mHz. Will force higher value.";
    forUsedDemods([&](SweepDevice& device, std::size_t d) {
      session().setDouble(demodNode(device, d, "rate"), 200);
      device.demods[d].rate = 200;
    });
  }
}

void GeneralSweeper::adoptManualFilters(PrepareValues& v) {
  double longest = minTimeConstant_;
  uint64_t longestOrder = effectiveOrder_;
  double largestSettling = 0;
  for (SweepDevice& device : devices_) {
    for (std::size_t d = 0; d < device.demods.size(); ++d) {
      DemodInfo& info = device.demods[d];
      if (isUsed(info)) {
        const double t = session().getDouble(demodNode(device, d, "timeconstant"));
        info.rate = session().getDouble(demodNode(device, d, "rate"));
        const auto o = static_cast<uint64_t>(session().getInt(demodNode(device, d, "order")));
        const double f = DemodulatorFilter(o).settlingTimeFactor(settlingInaccuracy_);
        if (t > longest) longestOrder = o;
        if (f * t > largestSettling) v.settlingFactor = f;
        largestSettling = std::max(largestSettling, f * t);
        longest = std::max(longest, t);
      }
      if (settlingTc_ != v.settlingFactor) {
        settlingTc_ = v.settlingFactor;
        settlingTcParam_->setDouble(settlingTc_);
      }
    }
  }
  if (longest == 0) {
    QV_LOG(error) << "Timeconstant is zero. This condition is illegal and could only be triggered if no "
                     "demodulator is subscribed.";
  }
  bandwidth_ = DemodulatorFilter(longestOrder).timeConstantToNepBandwidth(longest);
}

void GeneralSweeper::applyControlledBandwidth() {
  const uint64_t n = effectiveOrder_;
  const DemodulatorFilter filter(n);
  const double s = suppressionFactor(omegaSuppression_, n);
  const bool automatic = bandwidthControl_ == 2 || !(bandwidth_ > 0);
  if (automatic) bandwidth_ = 2000;
  for (SweepDevice& device : devices_) {
    for (std::size_t d = 0; d < device.demods.size(); ++d) {
      DemodInfo& info = device.demods[d];
      if (!isUsed(info)) continue;
      const double f =
          session().getDouble(NodePath(devicePath(device, "oscs/" + std::to_string(info.oscSelect) + "/freq")));
      if (!(f > 0)) continue;
      const double limit = filter.bandwidth3dBToNepBandwidth(s * f * filter.bandwidth3dBFactor());
      if (info.usedByImpedance) {
        info.sinc = session().getInt(demodNode(device, d, "sinc")) == 1;
      } else {
        info.sinc = automatic ? (f < 50 && sincFilter_) : (sincFilter_ && bandwidth_ > limit);
        session().setInt(demodNode(device, d, "sinc"), info.sinc ? 1 : 0);
      }
      if (automatic) {
        const double b = info.sinc ? std::min(50.0, f) : limit;
        bandwidth_ = std::min(b, bandwidth_);
      }
    }
  }
  const double tc = filter.nepBandwidthToTimeConstant(bandwidth_);
  for (SweepDevice& device : devices_) {
    for (std::size_t d = 0; d < device.demods.size(); ++d) {
      DemodInfo& info = device.demods[d];
      if (isUsed(info)) {
        session().setInt(demodNode(device, d, "order"), static_cast<int64_t>(n));
        session().setDouble(demodNode(device, d, "timeconstant"), tc);
      }
      info.rate = session().getDouble(demodNode(device, d, "rate"));
      info.order = static_cast<int64_t>(n);
    }
  }
}

void GeneralSweeper::readDemodFilters(PrepareValues& v) {
  fastSincFilter_ = false;
  for (SweepDevice& device : devices_) {
    for (std::size_t d = 0; d < device.demods.size(); ++d) {
      DemodInfo& info = device.demods[d];
      if (isUsed(info)) {
        info.timeConstant = session().getDouble(demodNode(device, d, "timeconstant"));
        info.order = session().getInt(demodNode(device, d, "order"));
        info.harmonic = session().getInt(demodNode(device, d, "harmonic"));
        const int64_t sinc = session().getInt(demodNode(device, d, "sinc"));
        info.sinc = sinc == 1;
        info.bandwidth = DemodulatorFilter(static_cast<uint64_t>(info.order)).timeConstantToNepBandwidth(info.timeConstant);
        if (bandwidthControl_ != 0 && fastSweep_) {
          session().setInt(demodNode(device, d, "sinc"), 0);
          info.sinc = false;
        } else {
          if (sinc != 0) v.anySinc = true;
          if (info.controlled) fastSincFilter_ = fastSincFilter_ || v.anySinc;
        }
        if (static_cast<uint64_t>(info.harmonic) < v.minHarmonic) {
          v.minHarmonic = static_cast<uint64_t>(info.harmonic);
          v.harmonicFound = true;
        }
        v.minRate = std::min(v.minRate, info.rate);
      }
      QV_LOG(debug) << "D" << d << " " << device.serial << ": subscribed=" << info.subscribed
                    << ", active=" << info.controlled << ", sinc=" << info.sinc << ", harm=" << info.harmonic
                    << ", order=" << info.order << ", rate=" << info.rate << ", tc=" << info.timeConstant;
    }
  }
}

// What the per-point rules read besides the grid; fixed for one sweep.
struct PointInputs {
  DemodulatorFilter filter;
  HwTimeConstant hw;
  double suppression = 0;
  bool boxcarControlled = false;
  int64_t controlledPeriods = 0;
  double boxcarSettling = 0;
  double sincPeriod = 0;
};

// One sweep point as its column rules make it.
struct SweepPointPlan {
  double bandwidth = 0;
  double timeConstant = 0;
  double settling = 0;
  double averagingBase = 0;
  bool sinc = false;
};

void GeneralSweeper::preparePoints(PrepareValues& v) {
  buildGrid();
  PointInputs in{DemodulatorFilter(effectiveOrder_),
                 HwTimeConstant(devices_.empty() ? DeviceFamily::Catrel : static_cast<DeviceFamily>(devices_[0].family)),
                 suppressionFactor(omegaSuppression_, effectiveOrder_)};
  readBoxcarTiming(in);
  sweepTimeEstimate_ = 0;
  if (v.anyDemodUsed) {
    pointOverhead_ = static_cast<double>(averagingSamples_) / v.minRate;
  } else {
    pointOverhead_ = (fastSweep_ ? 0.015 : 0.1) + 0.005 + 0.001 * static_cast<double>(bandwidthControl_);
  }
  in.sincPeriod = fastSweep_ ? 0 : slowSincPeriod();

  for (uint64_t i = 0; i < sampleCount_; ++i) {
    const SweepPointPlan p = planPoint(i, v, in);
    pointBandwidths_.push_back(p.bandwidth);
    pointTimeConstants_.push_back(p.timeConstant);
    pointAveragingBase_.push_back(p.averagingBase);
    pointSettlingTimes_.push_back(p.settling);
    pointSincFilter_.push_back(p.sinc ? 1 : 0);
    pointOnePeriod_.push_back(0);
    sweepTimeEstimate_ += averagingTc_ * p.averagingBase + p.settling;
  }

  prepareImpedanceRanging();
  if (impedanceRangeControl_ && !devices_.empty()) readFrequencyLimits();
  QV_LOG(debug) << "Used settlingTimeFactor " << v.settlingFactor;
  applyScanMode();
  const std::size_t count = gridValues_.size();
  resetRunStep(count);
  startSweep(count);
}

void GeneralSweeper::buildGrid() {
  gridValues_.clear();
  pointBandwidths_.clear();
  pointTimeConstants_.clear();
  pointSettlingTimes_.clear();
  pointSincFilter_.clear();
  pointOnePeriod_.clear();
  pointAveragingBase_.clear();
  double a = start_;
  double b = stop_;
  logAutoBandwidth_ = false;
  if (xMapping_ == 1) {
    a = std::log10(std::max(start_, 1e-15));
    b = std::log10(std::max(stop_, 1e-12));
    logAutoBandwidth_ = bandwidthControl_ == 2;
  }
  const double step = (b - a) / static_cast<double>(sampleCount_ - 1);
  for (uint64_t i = 0; i < sampleCount_; ++i) {
    const double x = a + static_cast<double>(i) * step;
    gridValues_.push_back(xMapping_ == 1 ? std::pow(10.0, x) : x);
  }
}

void GeneralSweeper::readBoxcarTiming(PointInputs& in) {
  try {
    for (SweepDevice& device : devices_) {
      for (std::size_t i = 0; i < device.boxcars.size(); ++i) {
        BoxcarInfo& box = device.boxcars[i];
        if (!box.subscribed) continue;
        const std::string base = "boxcars/" + std::to_string(i) + "/";
        box.enabled = session().getInt(NodePath(devicePath(device, base + "enable"))) == 1;
        const int64_t p = session().getInt(NodePath(devicePath(device, base + "periods")));
        const int64_t o = session().getInt(NodePath(devicePath(device, base + "oscselect")));
        const double f = session().getDouble(NodePath(devicePath(device, "oscs/" + std::to_string(o) + "/freq")));
        if (fastSweep_ && static_cast<uint64_t>(o) == oscillatorIndex_) {
          in.boxcarControlled = true;
          in.controlledPeriods = p;
        } else if (f > 0) {
          in.boxcarSettling = std::max(in.boxcarSettling, 2.0 * static_cast<double>(p) / f);
        }
        if (!box.enabled) {
          QV_LOG(warning) << "Boxcar " << i << " is subscribed but not enabled.";
        }
      }
    }
  } catch (const QVAPIException&) {
    QV_LOG(warning) << "Cannot access boxcar registers.";
  }
}

double GeneralSweeper::slowSincPeriod() {
  double sincPeriod = 0;
  for (SweepDevice& device : devices_) {
    for (std::size_t d = 0; d < device.demods.size(); ++d) {
      const DemodInfo& info = device.demods[d];
      if (!info.subscribed || !info.sinc) continue;
      const std::string base = "demods/" + std::to_string(d) + "/";
      const int64_t o = session().getInt(NodePath(devicePath(device, base + "oscselect")));
      const int64_t h = session().getInt(NodePath(devicePath(device, base + "harmonic")));
      const double f = session().getDouble(NodePath(devicePath(device, "oscs/" + std::to_string(o) + "/freq")));
      if (f > 0) sincPeriod = std::max(sincPeriod, 1.0 / (f * static_cast<double>(h)));
    }
  }
  return sincPeriod;
}

SweepPointPlan GeneralSweeper::planPoint(uint64_t i, const PrepareValues& v, const PointInputs& in) const {
  SweepPointPlan p;
  double f = gridValues_[i];
  if (v.harmonicFound) f *= static_cast<double>(v.minHarmonic);
  // Filter: the sinc flag and the bandwidth the point asks for.
  p.sinc = fastSweep_ && v.anySinc;
  double bw = bandwidth_;
  const double limit = in.filter.bandwidth3dBToNepBandwidth(in.suppression * f * in.filter.bandwidth3dBFactor());
  if (fastSweep_ && bandwidthControl_ == 1) {
    if (sincFilter_ && f != 0 && bw > limit) p.sinc = true;
  } else if (fastSweep_ && bandwidthControl_ == 2) {
    bw = limit;
    if (f < 50 && sincFilter_) {
      bw = std::min(50.0, f);
      p.sinc = true;
    } else if (!bandwidthOverlap_) {
      const double d = i == 0 ? gridValues_[1] - gridValues_[0] : gridValues_[i] - gridValues_[i - 1];
      bw = std::min(bw, d * 0.5 * static_cast<double>(v.minHarmonic));
    }
  }
  // Time constant: the ceiling, then what the register can hold.
  const double tc = in.filter.nepBandwidthToTimeConstant(std::min(v.bandwidthCeiling.at(effectiveOrder_), bw));
  p.timeConstant = in.hw.toTimeConstant(in.hw.toRegisterValue(tc));
  p.bandwidth = in.filter.timeConstantToNepBandwidth(p.timeConstant);
  // Averaging base and settling.
  const double period = f == 0 ? 0 : 1.0 / f;
  const double w = p.sinc ? period : in.sincPeriod;
  p.averagingBase = v.anyDemodUsed ? std::max(w, p.timeConstant) : 0;
  const double x = std::max(
      {in.boxcarControlled ? 2.0 * static_cast<double>(in.controlledPeriods) * period : 0, in.boxcarSettling, settlingTime_});
  p.settling = x;
  if (v.anyDemodUsed) {
    const double y = p.timeConstant * v.settlingFactor + 2 * w;
    p.settling = x > y ? x : y;
  }
  return p;
}

void GeneralSweeper::prepareImpedanceRanging() {
  impedanceAutoRange_ = false;
  currentInputsInternal_ = true;
  voltageInputsInternal_ = true;
  impedanceRangeControl_ = false;
  impedanceOnePeriod_ = false;
  double minImpedanceRate = 860000;
  try {
    for (SweepDevice& device : devices_) {
      for (std::size_t i = 0; i < device.impedances.size(); ++i) {
        const ImpedanceInfo& imp = device.impedances[i];
        if (!imp.enabled || !imp.subscribed) continue;
        const std::string base = "imps/" + std::to_string(i) + "/";
        const auto readInt = [&](const std::string& rel) { return session().getInt(NodePath(devicePath(device, base + rel))); };
        const int64_t r = readInt("auto/inputrange");
        const int64_t ci = readInt("current/inputselect");
        const int64_t vi = readInt("voltage/inputselect");
        if (r == 1) impedanceAutoRange_ = true;
        if (r != 0) impedanceRangeControl_ = true;
        currentInputsInternal_ = currentInputsInternal_ && ci < 8;
        voltageInputsInternal_ = voltageInputsInternal_ && vi < 8;
        if (readInt("oneperiod/enable") == 1) {
          impedanceOnePeriod_ = true;
          if (imp.currentDemod < device.demods.size()) {
            minImpedanceRate = std::min(minImpedanceRate, device.demods[imp.currentDemod].rate);
          }
        }
      }
      if (fastSweep_ && impedanceAutoRange_) {
        QV_LOG(status) << "Found impedance in auto range mode. Will set invalidation time to " << 0.08 << "s.";
        for (const char* rel : {"raw/sigins/0/rangestep/invalidatetime", "raw/currins/0/rangestep/invalidatetime",
                                "raw/sigins/0/rangestep/minacquisitiontime",
                                "raw/currins/0/rangestep/minacquisitiontime"}) {
          session().setDouble(NodePath(devicePath(device, rel)), 0.08);
        }
      }
    }
    if (impedanceOnePeriod_) applyOnePeriodPoints(minImpedanceRate);
  } catch (const QVAPIException&) {
    QV_LOG(warning) << "Cannot access impedance registers.";
  }
}

void GeneralSweeper::readFrequencyLimits() {
  frequencyLimits_.clear();
  const std::string terminals = impedanceTwoTerminal_ ? "freqlimit2T" : "freqlimit4T";
  try {
    for (int k = 0; k < 8; ++k) {
      const std::string base = "system/impedance/" + terminals + "/" + std::to_string(k) + "/";
      frequencyLimits_.emplace_back(session().getDouble(NodePath(devicePath(devices_[0], base + "range"))),
                                    session().getDouble(NodePath(devicePath(devices_[0], base + "freq"))));
    }
  } catch (const QVAPIException&) {
    QV_LOG(warning) << "Cannot access frequency limit registers. Use Fallback values.";
    if (impedanceTwoTerminal_) {
      frequencyLimits_ = {{0.01, 1e7}, {0.001, 1e6}, {1e-4, 5e4}, {1e-5, 1000}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    } else {
      frequencyLimits_ = {{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1000}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    }
    QV_LOG(status) << "Sweeper: wrote standard frequency limits.";
  }
}

void GeneralSweeper::applyScanMode() {
  const auto forEachTable = [this](auto f) {
    f(gridValues_);
    f(pointBandwidths_);
    f(pointTimeConstants_);
    f(pointSettlingTimes_);
    f(pointSincFilter_);
    f(pointOnePeriod_);
    f(pointAveragingBase_);
  };
  if (scan_ == 3) {
    forEachTable([](auto& t) { std::reverse(t.begin(), t.end()); });
  } else if (scan_ == 2) {
    forEachTable([](auto& t) { t.insert(t.end(), t.rbegin(), t.rend()); });
    sweepTimeEstimate_ *= 2;
  }
}

void GeneralSweeper::resetRunStep(std::size_t count) {
  buildPointOrder();
  pointSetTimestamps_.assign(count, 0);
  pointNextTimestamps_.assign(count, 0);
  pointSkipped_.assign(count, 0);
  loopsDone_ = 0;
  runState_ = kNextPoint;
  stepIndex_ = 0;
  gridPointCount_ = count;
  pointsStarted_ = 0;
  lastTriggerBits_ = 0;
  lastAwgTimestamp_ = 0;
  currentPoint_ = pointOrder_.front();
  lastTimeConstant_ = std::numeric_limits<double>::quiet_NaN();
}

void GeneralSweeper::startSweep(std::size_t count) {
  if (fastSweep_) {
    for (SweepDevice& device : devices_) {
      if (!device.impedances.empty()) renewImpedanceAutoSuppress(device, 0);
    }
    for (SweepDevice& device : devices_) {
      const NodePath path(devicePath(device, gridNode_));
      gridNodeValue_ = session().getDouble(path);
      if (std::fabs(gridValues_[currentPoint_] - gridNodeValue_) < device.frequencyResolution) {
        session().setDouble(path, 1.01 * gridValues_[currentPoint_]);
      }
    }
  }
  echoAll();

  if (results_.anyNodeEmpty() || results_.allLastHeadersValid()) results_.addEmptyChunk();
  results_.trimHistory(historyLengthSetting_);
  statistics_.clear();
  streamLoss_.clear();

  // Priming poll of a slow sweep.
  if (!fastSweep_) {
    for (int i = 0; i < 10; ++i) {
      session().pollEvent(*pollEvent_, std::chrono::milliseconds(500));
      if (pollEvent_->valueType == 0 || pollEvent_->count == 0) break;
      std::string path = pollEvent_->path;
      std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
      StatisticsMap::iterator entry;
      if (statistics_.find(path) == statistics_.end()) updateStatsList(path, entry);
    }
  }

  if (awgControl_) restartAwgSweep();
  std::lock_guard lock(estimateMutex_);
  sweepTimeEstimate_ += static_cast<double>(count) * pointOverhead_;
  remainingTime_ = sweepTimeEstimate_;
  if (!awgControl_) {
    timeScale_ = 1.0;
    sweepStartTime_ = lastEstimateTime_ = std::chrono::steady_clock::now();
  }
}

// --- Point order and one-period points --------------------------------------------------------------------

std::vector<uint64_t> GeneralSweeper::pointOrderFor(int64_t scan, uint64_t n) {
  std::vector<uint64_t> order;
  order.reserve(n);
  if (scan != 1) {
    for (uint64_t i = 0; i < n; ++i) order.push_back(i);
    return order;
  }
  uint64_t m = 0;
  for (int k = 1; k <= 64; ++k) {
    const uint64_t candidate = k == 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1;
    if (candidate / 2 <= n) m = candidate;
  }
  std::vector<uint8_t> taken(n, 0);
  while (order.size() < n) {
    for (uint64_t i = 0; i < n; ++i) {
      if (!taken[i] && (i & m) == m) {
        taken[i] = 1;
        order.push_back(i);
      }
    }
    m /= 2;
  }
  return order;
}

void GeneralSweeper::buildPointOrder() { pointOrder_ = pointOrderFor(scan_, gridValues_.size()); }

void GeneralSweeper::makeOnePeriodPoint(uint64_t p) {
  const DemodulatorFilter filter(effectiveOrder_);
  pointSincFilter_.at(p) = 0;
  pointOnePeriod_.at(p) = 1;
  if (bandwidthControl_ == 2) {
    const double b = std::isnan(maxBandwidth_) ? 100.0 : std::min(maxBandwidth_, 100.0);
    pointBandwidths_.at(p) = filter.bandwidth3dBToNepBandwidth(b);
    pointTimeConstants_.at(p) = filter.bandwidth3dBToTimeConstant(b);
  }
  if (filterMode_ != 0) {
    const double s = std::max(0.2, settlingTime_);
    pointSettlingTimes_.at(p) = std::max(filter.settlingTimeFactor(settlingInaccuracy_) * pointTimeConstants_.at(p), s);
    pointAveragingBase_.at(p) = pointTimeConstants_.at(p);
  } else {
    pointSettlingTimes_.at(p) = 0.2;
    pointAveragingBase_.at(p) = 0;
  }
}

void GeneralSweeper::applyOnePeriodPoints(double minRate) {
  if (!impedanceOnePeriod_) return;
  for (uint64_t i = 0; i < gridValues_.size(); ++i) {
    if (!isAtLeastThousandfold(gridValues_[i], minRate)) continue;
    sweepTimeEstimate_ -= averagingTc_ * pointAveragingBase_[i];
    sweepTimeEstimate_ -= pointSettlingTimes_[i];
    makeOnePeriodPoint(i);
    sweepTimeEstimate_ += averagingTc_ * pointAveragingBase_[i] + pointSettlingTimes_[i];
    if (gridValues_[i] > 2e-7) sweepTimeEstimate_ += 1.0 / gridValues_[i];
  }
}

}  // namespace quvane::detail
