#pragma once

// The quantum analyser module ("quantumAnalyzerModule"): keeps the newest readout vector of every
// subscribed path and publishes it, shifted, rotated and scaled, into a per-path history in which
// every new measurement opens a chunk and every change of the correction appends a re-corrected
// copy to the open one; "historylength" bounds the records a path keeps. The module read takes the
// finished measurements and a copy of the open one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/shared_maker.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_save/module_save.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/module_quantum_analyzer/iq_transform.hpp"

namespace quvane {

template <typename T>
class qvData;

class QuantumAnalyzerModule final : public BasicCoreModule, public SharedMaker<QuantumAnalyzerModule> {
 public:
  static constexpr const char* kName = "quantumAnalyzerModule";

  QuantumAnalyzerModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                        const std::string& saveDirectory, const std::string& saveText);
  ~QuantumAnalyzerModule() override;

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override { return 0.0; }
  bool doHasNewResults(uint64_t& lastSeen) override;
  void readSpecifics(CoreNodeTree& tree) override;
  void onSubscribe(const std::string& path, bool byModule) override;
  SubscriptionAcceptance acceptSubscription(const PathSignalPair& signal, bool byModule) override;
  void onUnsubscribe(const PathSignalPair&, std::shared_ptr<ModuleSigInfo>&, bool) override {}
  void resetState() override;
  void onSave(const std::string& fileName) override;
  void onSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                  const DeviceType& deviceType) override;

 private:
  void onChangeClearHistory();
  void intake();
  void publish();
  /// At most "historylength" records per path, the oldest dropped first, and all paths together
  /// within the module's bytes.
  void keepHistoryBounds();
  void serveRead();
  std::shared_ptr<qvData<CoreVectorData>> getOrCreateNode(CoreNodeTree& tree, const std::string& path);
  std::shared_ptr<ChunkHeader> makeChunkHeader();

  uint64_t keptHistoryLength_ = 10;
  bool clearHistoryRequested_ = false;
  IqTransform transform_;
  std::shared_ptr<ModuleParamInt> historyLengthParam_, clearHistoryParam_;
  std::shared_ptr<ModuleParamDouble> shiftIParam_, shiftQParam_, rotationParam_, scalingIParam_, scalingQParam_;
  std::shared_ptr<TimeTracker> timeTracker_;
  std::unique_ptr<QVEvent> event_;
  CoreNodeTree latest_;
  CoreNodeTree results_;
  uint64_t dataCounter_ = 0;
  uint64_t publishedCounter_ = 0;
  std::atomic<bool> publishedFlag_{false};
  ExecLockedRequest readRequest_{"read"};
  /// The caller's tree while its read waits; cleared by the caller when it stops waiting.
  CoreNodeTree* readTarget_ = nullptr;
  std::atomic<uint64_t> lastTimestamp_{0};
  ChunkHeader headerTemplate_;
  std::vector<std::string> pendingPaths_;
  bool firstRunPending_ = true;
  DeviceType deviceType_;
  ModuleSave save_;
};

}  // namespace quvane
