#pragma once

// The parameter side of the Fenvik sweeper: the same parameter tree as the general sweeper, whose
// callbacks validate the device, derive the grid and its node settings, forward filter and
// settling settings to the policies and ask the sweeper to restart. Owns the sweep state and
// the policies, keeps the subscribed paths and estimates the remaining time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "quvane/module_base/module_param.hpp"
#include "quvane/module_sweeper/demodulators_policy.hpp"
#include "quvane/module_sweeper/fenvik_sweeper_state.hpp"
#include "quvane/module_sweeper/settling_time_policy.hpp"

namespace quvane {

class ClientSession;
class ModuleParamFactory;
class NodePath;

namespace detail {

class FenvikSweeperNodes {
 public:
  /// Registers the parameters and runs the grid update once (which calls `onChange`).
  FenvikSweeperNodes(const ModuleParamFactory& factory, std::string moduleName, ClientSession& session,
                     std::function<void()> onChange);
  ~FenvikSweeperNodes();

  FenvikSweeperParameters& parameters() noexcept { return parameters_; }
  ConstFenvikSweeperParameters& constParameters() noexcept { return constParameters_; }
  DemodulatorsPolicy& demodulatorsPolicy() noexcept { return demodulatorsPolicy_; }
  const std::string& gridNode() const noexcept { return gridNode_; }

  uint64_t loopCount() const noexcept { return loopCount_; }
  bool endless() const noexcept { return endless_; }
  uint64_t historyLength() const noexcept { return historyLength_; }

  /// When "clearhistory" is set: resets it (its callback runs) and answers true.
  bool takeClearHistory();

  void subscribePath(const NodePath& path);
  void unsubscribePath(const NodePath& path);
  void unsubscribeAll();

 private:
  void notify();
  void onDeviceChange();
  void onGridNodeChange();
  void updateGrid();
  std::vector<double> makeGridPoints() const;
  void onSettlingTcChange();
  void onSettlingInaccuracyChange();
  void onOrderChange();
  void updateRemainingTime(uint64_t index);

  FenvikSweeperParameters parameters_;
  ConstFenvikSweeperParameters constParameters_;
  ClientSession& session_;
  std::function<void()> onChange_;
  std::string moduleName_;
  std::string gridNode_;
  std::chrono::steady_clock::time_point startTime_;
  uint64_t loopCount_;
  uint64_t historyLength_;
  bool endless_;
  DemodulatorsPolicy demodulatorsPolicy_;
  SettlingTimePolicy settlingTimePolicy_;
  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamString> gridNodeParam_;
  std::shared_ptr<ModuleParamDouble> startParam_;
  std::shared_ptr<ModuleParamDouble> stopParam_;
  std::shared_ptr<ModuleParamInt> sampleCountParam_;
  std::shared_ptr<ModuleParamDouble> settlingTimeParam_;
  std::shared_ptr<ModuleParamDouble> settlingTcParam_;
  std::shared_ptr<ModuleParamDouble> settlingInaccuracyParam_;
  std::shared_ptr<ModuleParamInt> xMappingParam_;
  std::shared_ptr<ModuleParamInt> phaseUnwrapParam_;
  std::shared_ptr<ModuleParamInt> scanParam_;
  std::shared_ptr<ModuleParamInt> bandwidthControlParam_;
  std::shared_ptr<ModuleParamInt> orderParam_;
  std::shared_ptr<ModuleParamDouble> bandwidthParam_;
  std::shared_ptr<ModuleParamDouble> maxBandwidthParam_;
  std::shared_ptr<ModuleParamInt> bandwidthOverlapParam_;
  std::shared_ptr<ModuleParamDouble> omegaSuppressionParam_;
  std::shared_ptr<ModuleParamInt> clearHistoryParam_;
  std::shared_ptr<ModuleParamDouble> remainingTimeParam_;
  /// Parameters that no callback reads; kept here as well as in the registry.
  std::vector<std::shared_ptr<ModuleParam>> others_;
  boost::signals2::scoped_connection remainingTimeConnection_;
};

}  // namespace detail
}  // namespace quvane
