#pragma once

// The zoom FFT module ("zoomFFT"): spectra of subscribed demodulator samples around the
// demodulation frequency, one transform per demodulator of the module's device, previews while
// the buffer fills and then full-length spectra in loops; results handed to a reader through the
// base's transfer hand-over.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/placeholders.hpp"
#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_save/module_save.hpp"
#include "quvane/module_support/demod_info.hpp"
#include "quvane/nodes/core_node_tree.hpp"

struct QVEvent;

namespace quvane {

namespace detail {
class BinaryFFT;
}

class ZoomFFTModule final : public BasicCoreModule, public SharedMaker<ZoomFFTModule> {
 public:
  static constexpr const char* kName = "zoomFFT";
  /// How long one wait of a read for the module thread lasts.
  static constexpr std::chrono::seconds kReadTimeout{8};

  ZoomFFTModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
                const std::string& saveText);
  ~ZoomFFTModule() override;

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override;
  bool doHasNewResults(uint64_t& lastSeen) override;
  void readSpecifics(CoreNodeTree& tree) override;
  void onSubscribe(const std::string& path, bool byModule) override;
  SubscriptionAcceptance acceptSubscription(const PathSignalPair& signal, bool byModule) override;
  void onUnsubscribe(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>& sigInfo, bool byModule) override;
  void resetState() override;
  void onSave(const std::string& fileName) override;

 private:
  void registerParameters();
  void onChangeDevice();
  void processEvent(const std::string& path);
  void processSetting(const std::string& path);
  void publish(const std::string& path, detail::BinaryFFT& fft);
  void answerTransfer();
  /// The demodulator's two setting nodes, subscribed or unsubscribed after the framework's walk
  /// over its subscription table (which a nested change would invalidate).
  void queueSettingNodes(uint64_t demod, bool subscribe);
  void runQueuedInternal();

  std::atomic<double> progress_{0.0};
  bool chunkCompleted_ = true;
  std::unique_ptr<QVEvent> event_;
  double timeBase_ = 1.0 / 210e6;
  CoreNodeTree results_;
  CoreNodeTree transfer_;
  uint64_t loopCounter_ = 0;
  std::string demodPathPrefix_;
  std::map<std::string, std::shared_ptr<detail::BinaryFFT>> ffts_;
  std::string device_;
  uint64_t bit_ = 15;
  uint64_t mode_ = 0;
  uint64_t loopcount_ = 1;
  bool endless_ = false;
  bool absolute_ = false;
  double overlap_ = 0.0;
  double settlingTime_ = 0.0;
  double settlingTc_ = 0.0;
  int32_t window_ = 1;
  std::vector<DemodInfo> demods_;
  std::atomic<uint64_t> resultTimestamp_{0};
  DeviceType deviceType_;
  Placeholders placeholders_;
  std::vector<std::pair<std::string, bool>> queuedInternal_;
  std::recursive_mutex resultMutex_;

  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> bitParam_, modeParam_, loopcountParam_, endlessParam_, absoluteParam_, windowParam_;
  std::shared_ptr<ModuleParamDouble> overlapParam_, settlingTimeParam_, settlingTcParam_;

  ModuleSave save_;
};

}  // namespace quvane
