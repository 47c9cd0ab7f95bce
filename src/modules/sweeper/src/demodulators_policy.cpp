#include "quvane/module_sweeper/demodulators_policy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <numeric>
#include <string>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/module_support/demodulator_filter.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/module_sweeper/fenvik_paths.hpp"
#include "quvane/module_sweeper/sweeper_parameters.hpp"

namespace quvane::detail {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

using Demodulators = std::set<DemodulatorKey>;

std::string demodPath(const DemodulatorKey& key, const char* leaf) {
  return "/" + key.first.toLowerString() + "/demods/" + std::to_string(*key.second) + "/" + leaf;
}

std::string devicePath(const DeviceSerial& serial, const std::string& relative) {
  return "/" + serial.toLowerString() + "/" + relative;
}

double readDouble(ClientSession& session, const std::string& path) { return session.getDouble(NodePath(path)); }
int64_t readInt(ClientSession& session, const std::string& path) { return session.getInt(NodePath(path)); }

/// The settings' order written to the device, or the device's own when the settings say 0.
uint64_t resolveOrder(ClientSession& session, const DemodulatorKey& key, uint64_t order) {
  if (order != 0) {
    session.setInt(NodePath(demodPath(key, "order")), static_cast<int64_t>(order));
    return order;
  }
  return static_cast<uint64_t>(readInt(session, demodPath(key, "order")));
}

}  // namespace

class DemodulatorsPolicy::Impl {
 public:
  virtual ~Impl() = default;
  virtual void demodulatorsChanged() {}
  virtual void gridPointChanged() {}
  virtual bool bandwidthChanged() { return false; }
  virtual bool orderChanged() { return false; }
  virtual bool omegaSuppressionChanged() { return false; }
  virtual bool bandwidthOverlapChanged() { return false; }
  virtual bool maxBandwidthChanged() { return false; }
};

namespace {

using Impl = DemodulatorsPolicy::Impl;

class ManualModeImpl final : public Impl {
 public:
  ManualModeImpl(FenvikSweeperParameters& parameters, const Demodulators& demodulators, ClientSession& session)
      : parameters_(parameters), demodulators_(demodulators), session_(session) {}

  void gridPointChanged() override {
    if (parameters_.gridPointIndex.get() != 0) {
      return;
    }
    DemodulatorPropertiesMap map;
    for (const DemodulatorKey& key : demodulators_) {
      const double timeConstant = readDouble(session_, demodPath(key, "timeconstant"));
      const auto order = static_cast<uint64_t>(readInt(session_, demodPath(key, "order")));
      map[key] = {timeConstant, DemodulatorFilter(order).timeConstantToNepBandwidth(timeConstant), order};
    }
    parameters_.demodulatorProperties.set(map);
  }

 private:
  FenvikSweeperParameters& parameters_;
  const Demodulators& demodulators_;
  ClientSession& session_;
};

class FixedModeImpl final : public Impl {
 public:
  FixedModeImpl(FenvikSweeperParameters& parameters, const DemodulatorSettings& settings,
                const Demodulators& demodulators, ClientSession& session)
      : parameters_(parameters), settings_(settings), demodulators_(demodulators), session_(session) {}

  void apply() {
    DemodulatorPropertiesMap map;
    for (const DemodulatorKey& key : demodulators_) {
      const uint64_t order = resolveOrder(session_, key, settings_.order);
      const double timeConstant = DemodulatorFilter(order).nepBandwidthToTimeConstant(settings_.bandwidth);
      session_.setDouble(NodePath(demodPath(key, "timeconstant")), timeConstant);
      map[key] = {timeConstant, settings_.bandwidth, order};
    }
    parameters_.demodulatorProperties.set(map);
  }

  void demodulatorsChanged() override { apply(); }
  void gridPointChanged() override {
    if (parameters_.gridPointIndex.get() == 0) {
      apply();
    }
  }
  bool bandwidthChanged() override {
    apply();
    return true;
  }
  bool orderChanged() override {
    apply();
    return true;
  }

 private:
  FenvikSweeperParameters& parameters_;
  const DemodulatorSettings& settings_;
  const Demodulators& demodulators_;
  ClientSession& session_;
};

struct AutoDemodulatorPlan {
  /// Per grid point: (oscillator frequency, demodulation frequency).
  std::vector<std::pair<double, double>> frequencies;
  std::vector<double> bandwidths;
  uint64_t order = 1;
  double minTimeConstant = 0;
  double maxTimeConstant = 0;
};

class AutoModeImpl final : public Impl {
 public:
  AutoModeImpl(const ConstFenvikSweeperParameters& constParameters, FenvikSweeperParameters& parameters,
               const DemodulatorSettings& settings, const Demodulators& demodulators, ClientSession& session)
      : constParameters_(constParameters),
        parameters_(parameters),
        settings_(settings),
        demodulators_(demodulators),
        session_(session) {}

  void gridPointChanged() override {
    const uint64_t index = parameters_.gridPointIndex.get();
    if (index >= constParameters_.grid.size()) {
      return;
    }
    if (index == 0) {
      plan();
      timeConstantCache_.clear();
    }
    apply(index);
  }
  bool orderChanged() override { return true; }
  bool omegaSuppressionChanged() override { return true; }
  bool bandwidthOverlapChanged() override { return true; }
  bool maxBandwidthChanged() override { return true; }

 private:
  void plan() {
    std::map<DeviceSerial, std::pair<double, double>> limits;
    for (const DemodulatorKey& key : demodulators_) {
      if (!limits.contains(key.first)) {
        limits[key.first] = {readDouble(session_, devicePath(key.first, "system/properties/mintimeconstant")),
                             readDouble(session_, devicePath(key.first, "system/properties/maxtimeconstant"))};
      }
    }
    plans_.clear();
    for (const DemodulatorKey& key : demodulators_) {
      AutoDemodulatorPlan& plan = plans_[key];
      plan.frequencies = gridFrequencies(key);
      if (settings_.bandwidthOverlap) {
        plan.bandwidths.assign(plan.frequencies.size(), settings_.maxBandwidth);
      } else {
        plan.bandwidths = spacingWidths(plan.frequencies);
        for (double& width : plan.bandwidths) {
          width = std::min(width, settings_.maxBandwidth);
        }
      }
      plan.order = resolveOrder(session_, key, settings_.order);
      plan.minTimeConstant = limits[key.first].first;
      plan.maxTimeConstant = limits[key.first].second;
    }
  }

  std::vector<std::pair<double, double>> gridFrequencies(const DemodulatorKey& key) {
    const int64_t harmonic = readInt(session_, demodPath(key, "harmonic"));
    const int64_t oscSelect = readInt(session_, demodPath(key, "oscselect"));
    const int64_t adcSelect = readInt(session_, demodPath(key, "adcselect"));
    double oscFrequency = readDouble(session_, devicePath(key.first, oscFrequencyPath(std::to_string(oscSelect))));
    double centerFrequency = 0;
    const bool hasCenter =
        (adcSelect == 0 || adcSelect == 1) && constParameters_.deviceType.type() == DeviceTypeEnum::FenvikLi;
    if (hasCenter) {
      centerFrequency =
          readDouble(session_, devicePath(key.first, synthesizerCenterFrequencyPath(std::to_string(adcSelect))));
    }
    std::vector<std::pair<double, double>> frequencies;
    frequencies.reserve(constParameters_.gridNodeSettings.size());
    for (const auto& point : constParameters_.gridNodeSettings) {
      for (const GridNodeSetting& setting : point) {
        if (const auto osc = parseOscFrequencyPath(setting.path); osc && static_cast<int64_t>(*osc) == oscSelect) {
          oscFrequency = std::get<double>(setting.value);
        } else if (const auto synth = parseSynthesizerCenterFrequencyPath(setting.path);
                   synth && static_cast<int64_t>(*synth) == adcSelect) {
          centerFrequency = std::get<double>(setting.value);
        }
      }
      frequencies.emplace_back(oscFrequency, oscFrequency * static_cast<double>(harmonic) + centerFrequency);
    }
    return frequencies;
  }

  void apply(uint64_t index) {
    DemodulatorPropertiesMap map;
    for (const DemodulatorKey& key : demodulators_) {
      // A demodulator subscribed after grid point 0 has no plan: it keeps its settings until the
      // next start plans it.
      const auto found = plans_.find(key);
      if (found == plans_.end() || index >= found->second.frequencies.size()) {
        continue;
      }
      const AutoDemodulatorPlan& plan = found->second;
      const DemodulatorFilter filter(plan.order);
      const double frequency = plan.frequencies[index].first;
      double omegaTimeConstant = 0;
      if (almostEqual(frequency, 0.0)) {
        omegaTimeConstant = readDouble(session_, demodPath(key, "timeconstant"));
        timeConstantCache_[key] = omegaTimeConstant;
      } else {
        omegaTimeConstant =
            std::sqrt(std::pow(10.0, settings_.omegaSuppression / (10.0 * static_cast<double>(plan.order))) - 1.0) /
            (2.0 * std::numbers::pi * frequency);
        omegaTimeConstant = std::clamp(omegaTimeConstant, plan.minTimeConstant, plan.maxTimeConstant);
      }
      const double bandwidth = std::min(plan.bandwidths[index], filter.timeConstantToNepBandwidth(omegaTimeConstant));
      const double timeConstant = filter.nepBandwidthToTimeConstant(bandwidth);
      const auto cached = timeConstantCache_.find(key);
      if (cached == timeConstantCache_.end() || !almostEqual(cached->second, timeConstant)) {
        timeConstantCache_[key] = timeConstant;
        session_.setDouble(NodePath(demodPath(key, "timeconstant")), timeConstant);
      }
      map[key] = {timeConstant, bandwidth, plan.order};
    }
    parameters_.demodulatorProperties.set(map);
  }

  const ConstFenvikSweeperParameters& constParameters_;
  FenvikSweeperParameters& parameters_;
  const DemodulatorSettings& settings_;
  const Demodulators& demodulators_;
  ClientSession& session_;
  std::map<DemodulatorKey, AutoDemodulatorPlan> plans_;
  std::map<DemodulatorKey, double> timeConstantCache_;
};

}  // namespace

std::vector<double> spacingWidths(const std::vector<std::pair<double, double>>& frequencies) {
  if (frequencies.empty()) {
    return {};
  }
  if (frequencies.size() == 1) {
    return {kLargest};
  }
  std::vector<size_t> order(frequencies.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return frequencies[a].second < frequencies[b].second; });
  struct Group {
    double frequency;
    double low = kLargest;
    double high = kLargest;
  };
  std::vector<Group> groups;
  std::vector<size_t> groupOf(frequencies.size());
  for (const size_t point : order) {
    const double frequency = frequencies[point].second;
    if (groups.empty() || !almostEqual(groups.back().frequency, frequency)) {
      groups.push_back(Group{frequency});
    }
    groupOf[point] = groups.size() - 1;
  }
  std::vector<size_t> gaps(groups.size() > 0 ? groups.size() - 1 : 0);
  std::iota(gaps.begin(), gaps.end(), size_t{0});
  const auto gapOf = [&](size_t k) { return groups[k + 1].frequency - groups[k].frequency; };
  std::stable_sort(gaps.begin(), gaps.end(), [&](size_t a, size_t b) { return gapOf(a) < gapOf(b); });
  for (const size_t k : gaps) {
    const double gap = gapOf(k);
    groups[k].high = std::max(gap / 2, gap - groups[k + 1].high);
    groups[k + 1].low = std::max(gap / 2, gap - groups[k].low);
  }
  std::vector<double> widths(frequencies.size());
  for (size_t point = 0; point < frequencies.size(); ++point) {
    const Group& group = groups[groupOf[point]];
    widths[point] = std::min(group.low, group.high);
  }
  return widths;
}

DemodulatorsPolicy::DemodulatorsPolicy(ClientSession& session,
                                               const ConstFenvikSweeperParameters& constParameters,
                                               FenvikSweeperParameters& parameters)
    : session_(session),
      constParameters_(constParameters),
      parameters_(parameters),
      settings_{sweeper::bandwidth.defaultValue, static_cast<uint64_t>(sweeper::order.defaultValue),
                sweeper::omegaSuppression.defaultValue, sweeper::maxBandwidth.defaultValue,
                sweeper::bandwidthOverlap.defaultValue != 0} {
  gridPointConnection_ = parameters_.gridPointIndex.connect(0, [this](uint64_t) { impl_->gridPointChanged(); });
  setMode(sweeper::bandwidthControl.defaultValue);
  parameters_.demodulatorProperties.set({});
}

DemodulatorsPolicy::~DemodulatorsPolicy() = default;

void DemodulatorsPolicy::setMode(int64_t mode) {
  std::unique_ptr<Impl> next;
  switch (mode) {
    case 0: next = std::make_unique<ManualModeImpl>(parameters_, demodulators_, session_); break;
    case 1: {
      auto fixed = std::make_unique<FixedModeImpl>(parameters_, settings_, demodulators_, session_);
      fixed->apply();
      next = std::move(fixed);
      break;
    }
    case 2:
      next = std::make_unique<AutoModeImpl>(constParameters_, parameters_, settings_, demodulators_, session_);
      break;
    default: QV_THROW(QVException("Unsupported bandwidth mode."));
  }
  std::swap(impl_, next);
}

bool DemodulatorsPolicy::setBandwidth(double bandwidth) {
  settings_.bandwidth = bandwidth;
  return impl_->bandwidthChanged();
}

bool DemodulatorsPolicy::setOrder(uint64_t order) {
  settings_.order = order;
  return impl_->orderChanged();
}

bool DemodulatorsPolicy::setOmegaSuppression(double omegaSuppression) {
  settings_.omegaSuppression = omegaSuppression;
  return impl_->omegaSuppressionChanged();
}

bool DemodulatorsPolicy::setBandwidthOverlap(bool overlap) {
  settings_.bandwidthOverlap = overlap;
  return impl_->bandwidthOverlapChanged();
}

bool DemodulatorsPolicy::setMaxBandwidth(double maxBandwidth) {
  settings_.maxBandwidth = maxBandwidth;
  return impl_->maxBandwidthChanged();
}

void DemodulatorsPolicy::addDemodulator(const DeviceSerial& serial, uint64_t index) {
  if (demodulators_.emplace(serial, DemodulatorIndex(index)).second) {
    impl_->demodulatorsChanged();
  }
}

void DemodulatorsPolicy::removeDemodulator(const DeviceSerial& serial, uint64_t index) {
  if (demodulators_.erase(DemodulatorKey(serial, DemodulatorIndex(index))) > 0) {
    impl_->demodulatorsChanged();
  }
}

void DemodulatorsPolicy::clearDemodulators() {
  if (!demodulators_.empty()) {
    demodulators_.clear();
    impl_->demodulatorsChanged();
  }
}

}  // namespace quvane::detail
