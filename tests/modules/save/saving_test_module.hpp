#pragma once

// A saving module of the tests (never in the factory): module saving with its seven parameters,
// results with a device node that grows one chunk per step on request and a node of its own,
// the read handshake with save on read (a read copies the results, or hands them over as the
// measuring modules do), and hooks that record what device subscriptions call. Work can be run
// on its thread, its steps can be held, and a step can fail.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quvane/api_session/module_maker.hpp"
#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_save/module_save.hpp"
#include "quvane/test/extra_module_maker.hpp"

namespace quvane::test {

class SavingTestModule final : public BasicCoreModule, public SharedMaker<SavingTestModule> {
 public:
  static constexpr const char* kName = "savingTestModule";
  static constexpr const char* kDevicePath = "/dev2345/demods/0/sample";

  struct HookCall {
    std::string hook;
    std::string path;
    bool byModule = false;
    bool hasSigInfo = false;

    bool operator==(const HookCall&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const HookCall& h) {
      return out << h.hook << "(" << h.path << ", " << h.byModule << ", " << h.hasSigInfo << ")";
    }
  };

  SavingTestModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory);
  ~SavingTestModule() override;

  /// Runs `work` on the module thread between two steps and waits for it (bounded).
  void onModuleThread(const std::function<void()>& work);
  /// Steps wait at their start until released.
  void holdSteps();
  void releaseSteps();
  /// Completed run steps.
  uint64_t steps();
  /// The next step adds a chunk (created at `created`) to the device node of the results, with
  /// one sample or, as a measurement that has just begun its next chunk, none.
  void addResultChunk(uint64_t created, bool withSample = true);
  /// Chunks added from now on lie on a grid of one row and one column (for image formats).
  void setGriddedResults(bool gridded);
  /// Reads from now on move the results' chunks to the reader instead of copying them.
  void setHandOverOnRead(bool handOver);
  /// The next step throws `text`, as a lost server ends a measuring module's thread. What the
  /// thread gathered stays readable, as those modules keep it.
  void failNextStep(std::string text);

  // Module thread only (through `onModuleThread`).
  void subscribeByModule(const std::string& path) { subscribeDeviceNodes(path, true); }
  void unsubscribeByModule(const std::string& path) { unsubscribeDeviceNodes(path, true); }
  const std::unordered_map<std::string, ModuleSubscription>& subscriptions() const { return subscriptions_; }
  std::vector<HookCall> takeHookCalls();
  uint64_t resets() const { return resets_; }
  /// Signals refused by `acceptSubscription`.
  std::string refusedSignal;
  /// A node whose signals `acceptSubscription` refuses by throwing, as a module's bound does.
  std::string failingNode;
  /// Pending count of the saving thread.
  uint64_t pendingSaves() const { return save_.pendingCount(); }
  /// Saves asked for through the module's save operation.
  uint64_t savesAsked() const { return save_.savesAsked(); }

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override { return 0.0; }
  void readSpecifics(CoreNodeTree& tree) override;
  void onSave(const std::string& fileName) override;
  void onSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                  const DeviceType& deviceType) override;
  void onSubscribe(const std::string& path, bool byModule) override;
  SubscriptionAcceptance acceptSubscription(const PathSignalPair& signal, bool byModule) override;
  void onUnsubscribe(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>& sigInfo, bool byModule) override;
  void resetState() override { ++resets_; }

 private:
  ModuleSave save_;
  CoreNodeTree results_;
  CoreNodeTree* reader_ = nullptr;
  std::mutex controlMutex_;
  std::condition_variable control_;
  bool held_ = false;
  bool parked_ = false;
  uint64_t steps_ = 0;
  std::vector<std::pair<uint64_t, bool>> chunksToAdd_;
  bool griddedResults_ = false;
  bool handOverOnRead_ = false;
  std::string stepFailure_;
  std::vector<std::packaged_task<void()>> work_;
  std::vector<HookCall> hookCalls_;
  uint64_t resets_ = 0;
};

/// Knows the saving test module besides the factory's names.
class SavingTestModuleMaker final : public ExtraModuleMaker {
 public:
  static constexpr uint32_t kType = 1001;

  explicit SavingTestModuleMaker(std::string saveDirectory);
};

}  // namespace quvane::test
