#pragma once

// The scope module ("scopeModule"): polls the scope records of its subscribed paths, hands each
// to the processor of its path and keeps the results as a history per path, which a read takes
// over from the module thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/shared_maker.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_save/module_save.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/module_scope/scope_intake.hpp"
#include "quvane/module_scope/scope_settings.hpp"

namespace quvane {

class ScopeModule final : public BasicCoreModule, public SharedMaker<ScopeModule> {
 public:
  static constexpr const char* kName = "scopeModule";

  ScopeModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
              const std::string& saveText);
  ~ScopeModule() override;

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override;
  bool doHasNewResults(uint64_t& lastSeen) override;
  void readSpecifics(CoreNodeTree& tree) override;
  void onFinish() override;
  SubscriptionAcceptance acceptSubscription(const PathSignalPair& signal, bool byModule) override;
  void onUnsubscribe(const PathSignalPair&, std::shared_ptr<ModuleSigInfo>&, bool) override {}
  void resetState() override;
  void onSave(const std::string& fileName) override;
  void onSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                  const DeviceType& deviceType) override;

 private:
  void registerParameters();
  void onClearHistory();
  /// The rule of the three parameters that keep their value (their limits keep out the values
  /// that are no option): a change resets.
  void takeChoice(const ModuleParamInt& param, int32_t& member);
  void processRecord(NodeData& data);
  void serveRead();
  void subscribeStatusTimes();

  std::shared_ptr<ModuleParamInt> historyLengthParam_, clearHistoryParam_, recordsParam_, errorParam_, modeParam_,
      lastReplaceParam_, weightParam_, restartParam_, resamplingParam_, windowParam_, powerParam_, densityParam_;
  std::shared_ptr<ModuleParamDouble> externalScalingParam_;

  ScopeModuleSettings settings_;
  std::shared_ptr<TimeTracker> timeTracker_;
  std::unordered_map<std::string, std::unique_ptr<detail::NodeDataProcessor>> processors_;
  std::atomic<double> progress_{0.0};
  CoreNodeTree history_;
  ExecLockedRequest readRequest_{"read"};
  /// The caller's tree while its read waits; cleared by the caller when it stops waiting.
  CoreNodeTree* readTarget_ = nullptr;
  std::atomic<uint64_t> resultTimestamp_{0};
  StatusTimes statusTimes_;
  /// Devices whose status time is to be subscribed once the subscription walk is over.
  std::vector<std::string> pendingStatusDevices_;
  ModuleSave save_;
  DeviceType deviceType_;
};

}  // namespace quvane
